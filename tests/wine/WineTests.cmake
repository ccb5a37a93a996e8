# Included by tests/CMakeLists.txt in a Windows build made on Linux: the tests run under Wine.
find_program(WINE_PROGRAM wine REQUIRED)
# The Qt for Windows this build links, and MinGW's runtime, on the programs' DLL search path.
get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT qt_core_dll)
    get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(qt_bin_dir ${qt_core_dll} DIRECTORY)
set(mingw_runtime_dirs)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
        OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(dll_dir ${dll_path} REALPATH)
    get_filename_component(dll_dir ${dll_dir} DIRECTORY)
    list(APPEND mingw_runtime_dirs ${dll_dir})
endforeach()
list(REMOVE_DUPLICATES mingw_runtime_dirs)
set(wine_path)
foreach(dir ${qt_bin_dir} ${mingw_runtime_dirs})
    string(REPLACE "/" "\\" windows_dir "Z:${dir}")
    list(APPEND wine_path ${windows_dir})
endforeach()
list(JOIN wine_path ";" wine_path)
set(wine_prefix ${CMAKE_CURRENT_BINARY_DIR}/wine-prefix)
# Wine's home and XDG folders, for every test of the run (tests/CMakeLists.txt) and wine-run.sh:
# what Wine writes there (font caches, and the menu entries that its menu builder, disabled in
# each script's WINEDLLOVERRIDES, would make) stays in the build tree.
set(wine_home ${CMAKE_CURRENT_BINARY_DIR}/wine-home)
file(MAKE_DIRECTORY ${wine_home})
set(wine_home_environment HOME=${wine_home} XDG_DATA_HOME=${wine_home}/.local/share
    XDG_CONFIG_HOME=${wine_home}/.config XDG_CACHE_HOME=${wine_home}/.cache)
set(CADDELOW_WINE_RUN ${CMAKE_CURRENT_BINARY_DIR}/wine-run.sh)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CADDELOW_WINE_RUN} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                     WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CADDELOW_WINE_RUN})

add_test(NAME wine_prefix COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/make-prefix.sh ${wine_prefix})
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 120)
# Ends what a test left running in the prefix; nothing running is fine too.
add_test(NAME wine_shutdown
    COMMAND sh -c "WINEPREFIX=\"$1\" wineserver -k || true" sh ${wine_prefix})
set_tests_properties(wine_shutdown PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 30)
