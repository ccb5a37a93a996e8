# Installing on Windows: the notifier in one folder (the manager's) with exactly what it needs
# beside it: Qt's four libraries, the Windows platform plugin, the image formats a poster may be
# in (PNG is built into Qt), the native style, MinGW's C++ runtime and the third-party notices. CPack makes a ZIP of that
# folder and an NSIS installer whose uninstaller also removes the notifier's logon link.
install(TARGETS CaddelowNotifier RUNTIME DESTINATION .)
# The icon the shell shows with the notifier's notifications (registered with its application
# user-model id at every start): beside the executable, installed and in the build tree alike.
set(notification_icon ${PROJECT_SOURCE_DIR}/resources/icons/hicolor/256x256/apps/Caddelow.Notifier.png)
install(FILES ${notification_icon} DESTINATION . RENAME CaddelowNotifier.png)
configure_file(${notification_icon} ${PROJECT_BINARY_DIR}/CaddelowNotifier.png COPYONLY)

function(caddelow_install_imported target destination)
    get_target_property(location ${target} IMPORTED_LOCATION_RELEASE)
    if(NOT location)
        get_target_property(location ${target} IMPORTED_LOCATION)
    endif()
    install(FILES ${location} DESTINATION ${destination})
endfunction()

foreach(module Core Gui Widgets Network)
    caddelow_install_imported(Qt6::${module} .)
endforeach()
caddelow_install_imported(Qt6::QWindowsIntegrationPlugin platforms)
set(caddelow_windows_style_plugin Qt6::QModernWindowsStylePlugin)
caddelow_install_imported(${caddelow_windows_style_plugin} styles)
foreach(format QJpeg QGif QICO)
    caddelow_install_imported(Qt6::${format}Plugin imageformats)
endforeach()

# The pinned Qt for Windows carries the runtime of the MinGW that built it and the notices of all
# it holds: both ship as they are, whatever MinGW builds the notifier (the runtime is backward
# compatible, so a notifier from an older GCC runs with it).
get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT qt_core_dll)
    get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(caddelow_qt_bin_dir ${qt_core_dll} DIRECTORY)
get_filename_component(caddelow_qt_root ${caddelow_qt_bin_dir} DIRECTORY)
if(MINGW)
    foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        if(NOT EXISTS ${caddelow_qt_bin_dir}/${dll})
            message(FATAL_ERROR "The Qt for Windows has no ${dll} beside its DLLs: it is not the"
                " pinned archive (scripts/windows-qt.sh)")
        endif()
        install(FILES ${caddelow_qt_bin_dir}/${dll} DESTINATION .)
    endforeach()
endif()
if(EXISTS ${caddelow_qt_root}/THIRD-PARTY-NOTICES.txt)
    install(FILES ${caddelow_qt_root}/THIRD-PARTY-NOTICES.txt DESTINATION .)
    set(CPACK_CADDELOW_NOTICES THIRD-PARTY-NOTICES.txt)
else()
    message(WARNING "The Qt for Windows has no THIRD-PARTY-NOTICES.txt: the packages will carry"
        " no notices")
endif()

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME CaddelowNotifier)
set(CPACK_PACKAGE_VENDOR Caddelow)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tray notifier for the Caddelow countdown manager")
set(CPACK_PACKAGE_FILE_NAME CaddelowNotifier-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Caddelow)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY CaddelowNotifier)
set(CPACK_STRIP_FILES ON)
# The template is CMake's with "Target amd64-unicode" first: a 64-bit installer.
list(PREPEND CMAKE_MODULE_PATH ${PROJECT_SOURCE_DIR}/cmake/windows)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_DISPLAY_NAME "Caddelow Notifier")
set(CPACK_NSIS_PACKAGE_NAME "Caddelow Notifier")
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/resources/appicon.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/resources/appicon.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME CaddelowNotifier.exe)
# The notifier puts its logon link into the Startup folder of the user who ran it, while the
# uninstaller of an administrator works on the folders of all users: look in the user's, then
# go back to what the uninstaller chose.
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS [=[
  SetShellVarContext current
  Delete "$SMSTARTUP\CaddelowNotifier.lnk"
  DeleteRegKey HKCU "Software\Classes\AppUserModelId\Caddelow.Notifier"
  UserInfo::GetAccountType
  Pop $0
  StrCmp $0 "Admin" 0 +2
    SetShellVarContext all
  StrCmp $0 "Power" 0 +2
    SetShellVarContext all
]=])
# A Start-menu entry that starts the notifier by hand (after "Quit", or before the manager has
# started it), in the Start-menu folder the user chose, with the notifier's application
# user-model id; the uninstaller removes it with the folder.
set(CPACK_NSIS_CREATE_ICONS_EXTRA
    "!include \"${PROJECT_SOURCE_DIR}/cmake/windows/create-start-menu-entry.nsh\"")
set(CPACK_NSIS_DELETE_ICONS_EXTRA [=[
  Delete "$SMPROGRAMS\$MUI_TEMP\Caddelow Notifier.lnk"
]=])
# The installer and the uninstaller close a running notifier first; an upgrade starts it again.
# Their helper for that travels inside them, never installed: a plain Win32 program that needs
# no DLL beside it, in a folder of its own whatever the generator.
add_executable(CaddelowSetupHelper ${PROJECT_SOURCE_DIR}/src/setup/setuphelper.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/windows/kernelobjects.h)
target_include_directories(CaddelowSetupHelper PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(CaddelowSetupHelper PRIVATE shell32 ole32 oleaut32 uuid)
set_target_properties(CaddelowSetupHelper PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/setup$<0:>
    MSVC_RUNTIME_LIBRARY MultiThreaded)
if(MINGW)
    target_link_options(CaddelowSetupHelper PRIVATE -static)
endif()
target_compile_options(CaddelowSetupHelper PRIVATE $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra>)
set(CPACK_CADDELOW_SETUP_HELPER_BUILT ${PROJECT_BINARY_DIR}/setup/CaddelowSetupHelper.exe)
# The copy the installer carries, made (and signed) anew for each package.
set(CPACK_CADDELOW_SETUP_HELPER ${PROJECT_BINARY_DIR}/setup-packaged/CaddelowSetupHelper.exe)
set(CPACK_CADDELOW_RUNNING_NOTIFIER_NSH ${PROJECT_SOURCE_DIR}/cmake/windows/running-notifier.nsh)
# Signed when signing is on; dated at the build's date; the ZIP without the extra fields that
# would make two builds differ.
include(${PROJECT_SOURCE_DIR}/cmake/windows/Signing.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/windows/stage-package.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/windows/finish-package.cmake)
# The MSI for managed machines, from the same staged files.
include(${PROJECT_SOURCE_DIR}/cmake/windows/Msi.cmake)
include(CPack)
