# Included by tests/CMakeLists.txt in a Windows build made on Linux: the tests run under Wine.
find_program(WINE_PROGRAM wine REQUIRED)
# The Qt for Windows this build links, with the MinGW runtime that ships beside its DLLs (the
# pinned archive's, not the compiler's), on the programs' DLL search path.
get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT qt_core_dll)
    get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(qt_bin_dir ${qt_core_dll} DIRECTORY)
string(REPLACE "/" "\\" wine_path "Z:${qt_bin_dir}")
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
