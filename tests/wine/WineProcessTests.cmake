# Included by tests/CMakeLists.txt in a Windows build made on Linux, after the unit tests: the
# notifier for Windows as a process under Wine on a virtual desktop, installed by `cmake
# --install` and by its installer. They share the prefix's desktop and the pipe name, so they
# run one at a time, after the unit tests (whose Wine processes have no desktop).

# A Windows client: lines to the command server, shell links written and read back, and an
# executable's manifest.
add_executable(wintool wine/wintool.cpp)
target_link_libraries(wintool PRIVATE Qt6::Core Qt6::Network ole32 shell32 uuid)
add_dependencies(wintool CaddelowNotifier)

# A program named CaddelowNotifier.exe that is not the notifier: one that runs from another
# folder, one in the install folder that cannot be asked to close, and one that takes its time to
# close.
add_executable(standin wine/standin.cpp)
target_include_directories(standin PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_options(standin PRIVATE -static)

# The setup's helper ends the notifier it replaces by its file, however its path was written. It
# asks the session's notifier by its real names, so it runs alone, as the process tests do.
caddelow_add_test(tst_setuphelper SOURCES tst_setuphelper.cpp TIMEOUT 45)
target_compile_definitions(tst_setuphelper PRIVATE
    CADDELOW_STANDIN_EXE="$<TARGET_FILE:standin>"
    CADDELOW_SETUP_HELPER_EXE="$<TARGET_FILE:CaddelowSetupHelper>")
add_dependencies(tst_setuphelper standin CaddelowSetupHelper)
set_tests_properties(tst_setuphelper PROPERTIES RESOURCE_LOCK wine_desktop)

# The manager, in the install folder before the notifier: its Caddelow.exe with DLLs and a plugin
# under the names a Windows Qt program ships, each exporting what only it has.
set(standin_manager_dir ${CMAKE_CURRENT_BINARY_DIR}/standin-manager)
function(standin_manager_part target part output_name folder)
    add_library(${target} SHARED wine/standin-manager.cpp)
    target_compile_definitions(${target} PRIVATE ${part})
    # Its own runtime linked in, as the manager's exe needs no DLL but its own three.
    target_link_options(${target} PRIVATE -static)
    set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${output_name}
        RUNTIME_OUTPUT_DIRECTORY ${folder}$<0:>
        ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/standin-manager-lib$<0:>)
endfunction()
standin_manager_part(standin_manager_core MANAGER_CORE Qt6Core ${standin_manager_dir})
standin_manager_part(standin_manager_runtime MANAGER_RUNTIME libstdc++-6 ${standin_manager_dir})
standin_manager_part(standin_manager_plugin MANAGER_PLUGIN qwindows ${standin_manager_dir}/platforms)
add_executable(standin_manager wine/standin-manager.cpp)
target_link_libraries(standin_manager PRIVATE standin_manager_core standin_manager_runtime)
target_link_options(standin_manager PRIVATE -static)
set_target_properties(standin_manager PROPERTIES OUTPUT_NAME Caddelow
    RUNTIME_OUTPUT_DIRECTORY ${standin_manager_dir}$<0:>)
add_dependencies(standin_manager standin_manager_plugin)

set(unit_tests tst_tilestore tst_loopschedule tst_instancelock tst_heartbeat tst_trayapp
    tst_closerequests tst_wallclockalarm tst_setuphelper tst_posterpaths)
add_test(NAME tst_notifier_wine
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/wine/run-notifier-test.sh ${PROJECT_SOURCE_DIR}
            ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/notifier-wine ${wine_prefix}
            ${CADDELOW_WINE_RUN} $<TARGET_FILE:wintool>)
set_tests_properties(tst_notifier_wine PROPERTIES TIMEOUT 180 LABELS process
    FIXTURES_REQUIRED wine RESOURCE_LOCK wine_desktop DEPENDS "${unit_tests}")

add_test(NAME tst_installer_wine
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/wine/run-installer-test.sh ${PROJECT_SOURCE_DIR}
            ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/installer-wine ${wine_prefix}
            ${CADDELOW_WINE_RUN} $<TARGET_FILE:wintool>
            $<TARGET_FILE_NAME:${caddelow_windows_style_plugin}> $<TARGET_FILE:standin>
            $<TARGET_FILE_DIR:standin_manager>)
set_tests_properties(tst_installer_wine PROPERTIES TIMEOUT 420 LABELS process
    FIXTURES_REQUIRED wine RESOURCE_LOCK wine_desktop DEPENDS "${unit_tests};tst_notifier_wine")

# Killed, started twice at once, and at the session's end: in a script of its own.
add_test(NAME tst_restart_wine
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/wine/run-restart-test.sh ${PROJECT_SOURCE_DIR}
            ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/restart-wine ${wine_prefix}
            ${CADDELOW_WINE_RUN} $<TARGET_FILE:wintool>)
set_tests_properties(tst_restart_wine PROPERTIES TIMEOUT 300 LABELS process
    FIXTURES_REQUIRED wine RESOURCE_LOCK wine_desktop DEPENDS "${unit_tests};tst_notifier_wine")

# The packages signed with a throw-away certificate: the signatures verify, the signed installer
# installs and the signed notifier runs. After the installer test, whose install folder it uses.
add_test(NAME tst_signing_wine
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/wine/run-signing-test.sh ${PROJECT_SOURCE_DIR}
            ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/signing-wine ${wine_prefix})
set_tests_properties(tst_signing_wine PROPERTIES TIMEOUT 300 LABELS process
    FIXTURES_REQUIRED wine RESOURCE_LOCK wine_desktop
    DEPENDS "${unit_tests};tst_notifier_wine;tst_installer_wine")

# The Windows Installer package: tables, install, logon start, upgrade, a held exe, repair and
# removal under Wine's msiexec. Last: it installs into the folder the installer tests use.
if(CPACK_CADDELOW_WIXL)
    add_test(NAME tst_msi_wine
        COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/wine/run-msi-test.sh ${PROJECT_SOURCE_DIR}
                ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/msi-wine ${wine_prefix}
                ${CADDELOW_WINE_RUN} $<TARGET_FILE:wintool> $<TARGET_FILE:standin>)
    set_tests_properties(tst_msi_wine PROPERTIES TIMEOUT 420 LABELS process
        FIXTURES_REQUIRED wine RESOURCE_LOCK wine_desktop
        DEPENDS "${unit_tests};tst_notifier_wine;tst_installer_wine;tst_signing_wine")
endif()
