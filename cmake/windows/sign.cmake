# caddelow_sign(<file>): signs the file in place when signing is on (cmake/windows/Signing.cmake);
# for the scripts that cpack runs.
function(caddelow_sign file)
    if(NOT CPACK_CADDELOW_SIGN_PKCS12)
        return()
    endif()
    execute_process(COMMAND /bin/sh ${CPACK_CADDELOW_SIGN_SCRIPT} ${CPACK_CADDELOW_SIGN_PKCS12}
            ${CPACK_CADDELOW_SIGN_PASSWORD_FILE} ${file} ${CPACK_CADDELOW_SIGN_TIMESTAMP_URL}
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Could not sign ${file}")
    endif()
endfunction()
