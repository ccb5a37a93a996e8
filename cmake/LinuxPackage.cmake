# Installing on Linux: the notifier in bin/, its menu entry (named as the desktop file name the
# program sets, so that desktops match its windows and notifications to it) and its icon in the
# hicolor theme. CPack turns that into a .deb whose dependencies come from the binary.
install(TARGETS CaddelowNotifier RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/resources/Caddelow.Notifier.desktop
    DESTINATION share/applications)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/icons/hicolor DESTINATION share/icons)

# What Debian asks of every package: the copyright file in its machine-readable form, the
# changelog, compressed as dpkg-dev compresses it (no name, no time in the gzip header), and the
# overrides of the checks that do not fit a tray program, each with its reason.
set(debian_dir ${PROJECT_SOURCE_DIR}/cmake/debian)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${debian_dir}/changelog)
file(STRINGS ${debian_dir}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^caddelow-notifier \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "cmake/debian/changelog does not begin with version ${PROJECT_VERSION}: "
        "${changelog_head}")
endif()
find_program(GZIP_PROGRAM gzip REQUIRED)
execute_process(COMMAND ${GZIP_PROGRAM} -9 -n -c ${debian_dir}/changelog
    OUTPUT_FILE ${PROJECT_BINARY_DIR}/changelog.gz RESULT_VARIABLE gzip_result)
if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip could not compress cmake/debian/changelog")
endif()
# The AppStream data, what software centres list: this version as its release, dated as the
# changelog's first entry. Its id is the project's domain reversed, as AppStream wants it (the
# menu entry's name is no such name), and names the file; it launches the menu entry.
file(STRINGS ${debian_dir}/changelog changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT changelog_trailer MATCHES ", ([0-9][0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    message(FATAL_ERROR "cmake/debian/changelog's first entry has no date: ${changelog_trailer}")
endif()
set(day ${CMAKE_MATCH_1})
set(month_name ${CMAKE_MATCH_2})
set(year ${CMAKE_MATCH_3})
set(months 01:Jan 02:Feb 03:Mar 04:Apr 05:May 06:Jun 07:Jul 08:Aug 09:Sep 10:Oct 11:Nov 12:Dec)
list(FILTER months INCLUDE REGEX ":${month_name}$")
string(REGEX REPLACE ":.*" "" month "${months}")
set(caddelow_release_date ${year}-${month}-${day})
set(metainfo invalid.caddelow.notifier.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/resources/${metainfo}.in ${PROJECT_BINARY_DIR}/${metainfo} @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${metainfo} DESTINATION share/metainfo)

set(doc_dir share/doc/caddelow-notifier)
install(FILES ${debian_dir}/copyright ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${doc_dir})
install(FILES ${debian_dir}/lintian-overrides DESTINATION share/lintian/overrides
    RENAME caddelow-notifier)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME caddelow-notifier)
set(CPACK_PACKAGE_VENDOR Caddelow)
set(CPACK_PACKAGE_CONTACT "Caddelow <notifier@caddelow.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Tray notifier for the Caddelow countdown manager")
# The long description below the summary, as the control file carries it: lines of at most 80
# characters.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[Sits in the system tray beside the Caddelow manager, which keeps countdown
tiles for films and series. When a tile comes due, the notifier announces it
in a desktop notification with the tile's poster (or in the tray's balloon
where the desktop has no notification service), retires one-shot tiles and
moves looped ones on to their next date. It wakes once a minute, and at once
when the clock is set or the machine resumes.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries the binary links, as dpkg-shlibdeps finds them: nothing more, nothing less.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
