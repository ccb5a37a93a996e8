# Run by cpack after it has staged the files of a Windows package and before it makes it: the
# programs signed when signing is on, then every file dated at the build's date, which the ZIP's
# entries and the installer's files carry.
include(${CMAKE_CURRENT_LIST_DIR}/sign.cmake)

# The setup helper that the installer carries: a copy of its own, so that the built one is never
# signed twice.
get_filename_component(helper_dir ${CPACK_CADDELOW_SETUP_HELPER} DIRECTORY)
file(MAKE_DIRECTORY ${helper_dir})
file(COPY_FILE ${CPACK_CADDELOW_SETUP_HELPER_BUILT} ${CPACK_CADDELOW_SETUP_HELPER})
caddelow_sign(${CPACK_CADDELOW_SETUP_HELPER})
file(GLOB_RECURSE staged_notifier ${CPACK_TEMPORARY_DIRECTORY}/CaddelowNotifier.exe)
if(NOT staged_notifier)
    message(FATAL_ERROR "No CaddelowNotifier.exe was staged in ${CPACK_TEMPORARY_DIRECTORY}")
endif()
caddelow_sign(${staged_notifier})

if(CPACK_CADDELOW_SOURCE_DATE_EPOCH)
    execute_process(COMMAND find ${CPACK_TEMPORARY_DIRECTORY} ${CPACK_CADDELOW_SETUP_HELPER}
            -exec touch -h -d @${CPACK_CADDELOW_SOURCE_DATE_EPOCH} {} +
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Could not date the staged files")
    endif()
endif()
