# The same commit builds to the same bytes, whatever the folder and the time of the build.
#
# The one date the build writes anywhere: the cache variable CADDELOW_SOURCE_DATE_EPOCH when set,
# else SOURCE_DATE_EPOCH (the reproducible-builds convention) from the environment of the
# configure, else the time of the checkout's commit then. It goes into the PE header's link time of the Windows
# programs (Debian's MinGW-w64 linker reads it) and the times of every file in the packages.
# Without either, the build says so in one line and the packages carry the build's dates. The
# resources carry no file times at all (src/CMakeLists.txt).
set(CADDELOW_SOURCE_DATE_EPOCH "" CACHE STRING
    "The date the build writes, in seconds since 1970 (default: SOURCE_DATE_EPOCH, else the commit's)")
set(source_date_epoch ${CADDELOW_SOURCE_DATE_EPOCH})
if(NOT source_date_epoch AND DEFINED ENV{SOURCE_DATE_EPOCH})
    set(source_date_epoch $ENV{SOURCE_DATE_EPOCH})
endif()
if(NOT source_date_epoch)
    find_package(Git QUIET)
    if(GIT_FOUND)
        execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE source_date_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
endif()
if(NOT source_date_epoch MATCHES "^[0-9]+$")
    message(STATUS "Neither SOURCE_DATE_EPOCH nor a git commit: the packages carry the build's dates")
    set(source_date_epoch "")
endif()
# CPack reads it at packaging time (cmake/CPackProjectConfig.cmake).
set(CPACK_CADDELOW_SOURCE_DATE_EPOCH ${source_date_epoch})

# Directories that the install makes have the same mode whatever the umask (files have theirs
# from the install rules).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The build's folders leave no trace in what is compiled (file names in debug information and in
# __FILE__): both read as ".". The build folder comes last, so that it is matched first when it
# lies inside the source folder. Debug builds keep the real paths, for the debugger.
add_compile_options(
    "$<$<AND:$<NOT:$<CONFIG:Debug>>,$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.;-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>")

# The linker of each Windows program sees the date, as it reads it from its environment only.
if(WIN32 AND source_date_epoch)
    set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env
        SOURCE_DATE_EPOCH=${source_date_epoch})
endif()
