# The Windows Installer package for managed machines (Group Policy, Intune, Configuration
# Manager, msiexec in a script): a per-machine .msi made by cpack beside the ZIP and the NSIS
# installer, from the same staged files, with msitools' wixl (cmake/windows/msi-package.cmake).
# Included by WindowsPackage.cmake before CPack.
find_program(WIXL wixl)
find_program(MSIBUILD msibuild)
# One upgrade code for every version: what ties the versions together, so that a newer one
# replaces an older one. Never change it. The NSIS installer looks for it too, packed as Windows
# Installer keeps it in the registry (the first three groups reversed, then each byte's digits
# swapped), and installs nothing over the MSI's install.
set(CPACK_CADDELOW_MSI_UPGRADE_CODE 6F1C2A4E-93B0-4C8E-9D2F-5B7A1E3C8D40)
string(REPLACE "-" ";" groups ${CPACK_CADDELOW_MSI_UPGRADE_CODE})
set(packed "")
set(index 0)
foreach(group ${groups})
    string(LENGTH ${group} length)
    set(position 0)
    set(swapped "")
    while(position LESS length)
        string(SUBSTRING ${group} ${position} 2 pair)
        string(SUBSTRING ${pair} 1 1 second)
        string(SUBSTRING ${pair} 0 1 first)
        if(index LESS 3)
            string(PREPEND swapped "${second}${first}")
        else()
            string(APPEND swapped "${second}${first}")
        endif()
        math(EXPR position "${position} + 2")
    endwhile()
    string(APPEND packed ${swapped})
    math(EXPR index "${index} + 1")
endforeach()
set(CPACK_CADDELOW_MSI_UPGRADE_CODE_PACKED ${packed})
set(CPACK_CADDELOW_REFUSE_OVER_MSI_NSH ${CMAKE_CURRENT_LIST_DIR}/refuse-over-msi.nsh)

# libfaketime holds the clock still while wixl writes the package's times (msi-package.cmake):
# preloaded directly, as its wrapper's semaphore can meet a stale one of an earlier process.
file(GLOB LIBFAKETIME /usr/lib/*/faketime/libfaketime.so.1 /usr/lib/faketime/libfaketime.so.1)
if(LIBFAKETIME)
    list(GET LIBFAKETIME 0 LIBFAKETIME)
endif()
if(NOT WIXL OR NOT MSIBUILD OR NOT LIBFAKETIME)
    message(NOTICE "No MSI: it needs wixl and msibuild (Debian's wixl and msitools) and libfaketime")
    return()
endif()
list(APPEND CPACK_GENERATOR External)
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/msi-package.cmake)
set(CPACK_CADDELOW_WIXL ${WIXL})
set(CPACK_CADDELOW_MSIBUILD ${MSIBUILD})
set(CPACK_CADDELOW_LIBFAKETIME ${LIBFAKETIME})
set(CPACK_CADDELOW_MSI_ICON ${PROJECT_SOURCE_DIR}/resources/appicon.ico)

# The commit the package is built from names the package (its package code), so that two builds
# of one commit are the same file and builds of two commits are not. A copy of the checkout
# without its history is given the commit (scripts/check-reproducible.sh does).
set(CADDELOW_SOURCE_COMMIT "" CACHE STRING "The commit the packages are built from (default: git's)")
set(CPACK_CADDELOW_SOURCE_COMMIT ${CADDELOW_SOURCE_COMMIT})
if(NOT CPACK_CADDELOW_SOURCE_COMMIT)
    find_package(Git QUIET)
    if(GIT_FOUND)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE CPACK_CADDELOW_SOURCE_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
            ERROR_QUIET)
    endif()
endif()
if(NOT CPACK_CADDELOW_SOURCE_COMMIT)
    message(NOTICE "Neither CADDELOW_SOURCE_COMMIT nor a git commit: the MSI's package code "
        "comes from the version and the build's date alone")
endif()
