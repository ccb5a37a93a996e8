# Run by cpack after it has made a Windows package: the ZIP's entries keep only what the files
# hold (strip-nondeterminism sets their times to the build's date and drops the owners, access
# times and other extra fields that libarchive writes); the installer is signed when signing is on.
include(${CMAKE_CURRENT_LIST_DIR}/sign.cmake)

foreach(package ${CPACK_PACKAGE_FILES})
    if(package MATCHES "\\.zip$")
        find_program(STRIP_NONDETERMINISM strip-nondeterminism)
        if(NOT STRIP_NONDETERMINISM)
            message(WARNING "strip-nondeterminism is not installed: ${package} is not reproducible")
            continue()
        endif()
        set(timestamp)
        if(CPACK_CADDELOW_SOURCE_DATE_EPOCH)
            set(timestamp --timestamp ${CPACK_CADDELOW_SOURCE_DATE_EPOCH})
        endif()
        execute_process(COMMAND ${STRIP_NONDETERMINISM} --type zip ${timestamp} ${package}
            RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "strip-nondeterminism failed on ${package}")
        endif()
    elseif(package MATCHES "\\.exe$")
        caddelow_sign(${package})
    endif()
endforeach()
