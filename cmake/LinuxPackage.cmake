# Installing on Linux: the notifier in bin/, its menu entry (named as the desktop file name the
# program sets, so that desktops match its windows and notifications to it) and its icon in the
# hicolor theme. CPack turns that into a .deb whose dependencies come from the binary.
install(TARGETS CaddelowNotifier RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/resources/Caddelow.Notifier.desktop
    DESTINATION share/applications)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/icons/hicolor DESTINATION share/icons)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME caddelow-notifier)
set(CPACK_PACKAGE_VENDOR Caddelow)
set(CPACK_PACKAGE_CONTACT "Caddelow <notifier@caddelow.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Tray notifier for the Caddelow countdown manager")
set(CPACK_PACKAGE_DESCRIPTION
    "Sits in the system tray beside the Caddelow manager and announces each countdown tile in a \
desktop notification with its poster when it comes due.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries the binary links, as dpkg-shlibdeps finds them: nothing more, nothing less.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
