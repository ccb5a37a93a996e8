# The Windows Installer package for managed machines (Group Policy, Intune, Configuration
# Manager, msiexec in a script): a per-machine .msi made by cpack beside the ZIP and the NSIS
# installer, from the same staged files, with msitools' wixl (cmake/windows/msi-package.cmake).
# Included by WindowsPackage.cmake before CPack.
find_program(WIXL wixl)
find_program(MSIBUILD msibuild)
find_program(FAKETIME faketime)
if(NOT WIXL OR NOT MSIBUILD OR NOT FAKETIME)
    message(NOTICE "No MSI: it needs wixl and msibuild (Debian's wixl and msitools) and faketime")
    return()
endif()
list(APPEND CPACK_GENERATOR External)
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/msi-package.cmake)
set(CPACK_CADDELOW_WIXL ${WIXL})
set(CPACK_CADDELOW_MSIBUILD ${MSIBUILD})
set(CPACK_CADDELOW_FAKETIME ${FAKETIME})
set(CPACK_CADDELOW_MSI_ICON ${PROJECT_SOURCE_DIR}/resources/appicon.ico)

# One upgrade code for every version: what ties the versions together, so that a newer one
# replaces an older one. Never change it.
set(CPACK_CADDELOW_MSI_UPGRADE_CODE 6F1C2A4E-93B0-4C8E-9D2F-5B7A1E3C8D40)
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
