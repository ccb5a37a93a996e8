# Installing on Windows: the notifier goes into the manager's folder, which it shares with the
# manager's own files, so that nothing it puts there has a name another program there may ship:
#   CaddelowNotifier.exe, its notification icon CaddelowNotifier.png and its uninstaller;
#   Qt's four libraries under the names of the pinned Qt's infix (Qt6Core<infix>.dll), which the
#   executable needs beside it, with MinGW's C/C++ runtime linked into them and into the
#   executable, so no libstdc++-6.dll and the like;
#   CaddelowNotifier/ for the rest: Qt's plugins (the Windows platform, the native style, the image
#   formats a poster may be in; PNG is built into Qt), found through the qt.conf built into the
#   executable, never a platforms/ or styles/ folder beside it; and the third-party notices.
# CPack makes a ZIP of that folder and an NSIS installer whose uninstaller also removes the
# notifier's logon link.
install(TARGETS CaddelowNotifier RUNTIME DESTINATION .)
# Every file of the package, by its path in the folder, for the list that it installs too: the
# next setup takes what the list names for the notifier's, and nothing else.
set_property(GLOBAL PROPERTY caddelow_installed_files CaddelowNotifier.exe)
function(caddelow_installed path)
    set_property(GLOBAL APPEND PROPERTY caddelow_installed_files ${path})
endfunction()
# The icon the shell shows with the notifier's notifications (registered with its application
# user-model id at every start): beside the executable, installed and in the build tree alike.
set(notification_icon ${PROJECT_SOURCE_DIR}/resources/icons/hicolor/256x256/apps/Caddelow.Notifier.png)
install(FILES ${notification_icon} DESTINATION . RENAME CaddelowNotifier.png)
caddelow_installed(CaddelowNotifier.png)
configure_file(${notification_icon} ${PROJECT_BINARY_DIR}/CaddelowNotifier.png COPYONLY)

set(caddelow_private_folder CaddelowNotifier)
function(caddelow_imported_location target out)
    get_target_property(location ${target} IMPORTED_LOCATION_RELEASE)
    if(NOT location)
        get_target_property(location ${target} IMPORTED_LOCATION)
    endif()
    set(${out} ${location} PARENT_SCOPE)
endfunction()
function(caddelow_install_imported target destination)
    caddelow_imported_location(${target} location)
    install(FILES ${location} DESTINATION ${destination})
    get_filename_component(name ${location} NAME)
    caddelow_installed(${name})
endfunction()
# A plugin goes into the notifier's own plugin folder, installed and in the build tree alike, so
# that the notifier built here runs as the installed one does.
function(caddelow_install_plugin target type)
    caddelow_imported_location(${target} location)
    install(FILES ${location} DESTINATION ${caddelow_private_folder}/plugins/${type})
    get_filename_component(name ${location} NAME)
    caddelow_installed(${caddelow_private_folder}/plugins/${type}/${name})
    configure_file(${location} ${PROJECT_BINARY_DIR}/${caddelow_private_folder}/plugins/${type}/${name}
        COPYONLY)
endfunction()

# A Qt whose DLLs have their usual names would overwrite the manager's Qt, or be taken by it.
caddelow_imported_location(Qt6::Core qt_core_dll)
get_filename_component(qt_core_name ${qt_core_dll} NAME)
if(qt_core_name MATCHES "^Qt6Core(d)?\\.dll$")
    set(message_kind WARNING)
    if(MINGW)
        set(message_kind FATAL_ERROR)
    endif()
    message(${message_kind} "${qt_core_dll} has the name every Qt's DLL has: the package would"
        " replace the manager's Qt or load it. Build against a Qt with a library infix, as the"
        " pinned one (scripts/windows-qt.sh)")
endif()
foreach(module Core Gui Widgets Network)
    caddelow_install_imported(Qt6::${module} .)
endforeach()
caddelow_install_plugin(Qt6::QWindowsIntegrationPlugin platforms)
set(caddelow_windows_style_plugin Qt6::QModernWindowsStylePlugin)
caddelow_install_plugin(${caddelow_windows_style_plugin} styles)
foreach(format QJpeg QGif QICO)
    caddelow_install_plugin(Qt6::${format}Plugin imageformats)
endforeach()

# The pinned Qt for Windows carries the notices of all it holds, the MinGW runtime linked into
# its DLLs among them.
get_filename_component(caddelow_qt_bin_dir ${qt_core_dll} DIRECTORY)
get_filename_component(caddelow_qt_root ${caddelow_qt_bin_dir} DIRECTORY)
if(EXISTS ${caddelow_qt_root}/THIRD-PARTY-NOTICES.txt)
    install(FILES ${caddelow_qt_root}/THIRD-PARTY-NOTICES.txt DESTINATION ${caddelow_private_folder})
    caddelow_installed(${caddelow_private_folder}/THIRD-PARTY-NOTICES.txt)
    set(CPACK_CADDELOW_NOTICES [=[CaddelowNotifier\THIRD-PARTY-NOTICES.txt]=])
else()
    message(WARNING "The Qt for Windows has no THIRD-PARTY-NOTICES.txt: the packages will carry"
        " no notices")
endif()

# The list itself, and what the installer writes: the uninstaller, and the log of what an upgrade
# removed and left.
set(caddelow_file_list ${caddelow_private_folder}/installed-files.txt)
caddelow_installed(${caddelow_file_list})
set(CPACK_NSIS_UNINSTALL_NAME CaddelowNotifier-Uninstall)
caddelow_installed(${CPACK_NSIS_UNINSTALL_NAME}.exe)
caddelow_installed(${caddelow_private_folder}/upgrade.log)
get_property(installed_files GLOBAL PROPERTY caddelow_installed_files)
list(SORT installed_files)
string(REPLACE ";" "\n" installed_files "${installed_files}")
string(REPLACE "/" "\\" installed_files "${installed_files}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/${caddelow_file_list} CONTENT "${installed_files}\n"
    NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/${caddelow_file_list} DESTINATION ${caddelow_private_folder})
set(CPACK_CADDELOW_FILE_LIST ${PROJECT_BINARY_DIR}/${caddelow_file_list})
# The files of the release before the list, which had names other programs' files have: removed
# at an upgrade only where each is byte for byte the one that release installed.
set(CPACK_CADDELOW_EARLIER_FILES ${PROJECT_SOURCE_DIR}/cmake/windows/earlier-release-files.txt)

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
  Delete "$INSTDIR\CaddelowNotifier\upgrade.log"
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
target_link_libraries(CaddelowSetupHelper PRIVATE shell32 ole32 oleaut32 uuid bcrypt)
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
set(CPACK_CADDELOW_OWN_FILES_NSH ${PROJECT_SOURCE_DIR}/cmake/windows/own-files.nsh)
# Signed when signing is on; dated at the build's date; the ZIP without the extra fields that
# would make two builds differ.
include(${PROJECT_SOURCE_DIR}/cmake/windows/Signing.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/windows/stage-package.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/windows/finish-package.cmake)
# The MSI for managed machines, from the same staged files.
include(${PROJECT_SOURCE_DIR}/cmake/windows/Msi.cmake)
include(CPack)
