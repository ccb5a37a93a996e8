# Authenticode signing of the Windows programs: the notifier's and the setup helper's exe, the
# installer, and the uninstaller that the installer writes. Off unless the environment of the
# configure names both files; then cpack signs each file as it makes the packages.
#   CADDELOW_SIGN_PKCS12         a PKCS#12 file with the code-signing key and its certificate
#   CADDELOW_SIGN_PASSWORD_FILE  a file that holds its password
#   CADDELOW_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping service (optional)
# Only the names of the two files travel through the build (CPackConfig.cmake, the command line
# of cmake/windows/sign.sh); osslsigncode reads the password from its file.
set(CPACK_CADDELOW_SIGN_PKCS12 "$ENV{CADDELOW_SIGN_PKCS12}")
set(CPACK_CADDELOW_SIGN_PASSWORD_FILE "$ENV{CADDELOW_SIGN_PASSWORD_FILE}")
set(CPACK_CADDELOW_SIGN_TIMESTAMP_URL "$ENV{CADDELOW_SIGN_TIMESTAMP_URL}")
set(CPACK_CADDELOW_SIGN_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/sign.sh)
if(NOT CPACK_CADDELOW_SIGN_PKCS12 AND NOT CPACK_CADDELOW_SIGN_PASSWORD_FILE)
    # On standard error: the build scripts keep the configure's other output to themselves.
    message(NOTICE "Not signing the Windows programs: CADDELOW_SIGN_PKCS12 and "
        "CADDELOW_SIGN_PASSWORD_FILE are not set")
else()
    foreach(variable CADDELOW_SIGN_PKCS12 CADDELOW_SIGN_PASSWORD_FILE)
        if(NOT CPACK_${variable})
            message(FATAL_ERROR "Signing needs both CADDELOW_SIGN_PKCS12 and "
                "CADDELOW_SIGN_PASSWORD_FILE; ${variable} is not set")
        endif()
        if(NOT EXISTS "${CPACK_${variable}}")
            message(FATAL_ERROR "${variable} names ${CPACK_${variable}}, which does not exist")
        endif()
    endforeach()
    find_program(OSSLSIGNCODE osslsigncode)
    if(NOT OSSLSIGNCODE)
        message(FATAL_ERROR "Signing needs osslsigncode (Debian's package of that name)")
    endif()
    message(NOTICE "Signing the Windows programs with ${CPACK_CADDELOW_SIGN_PKCS12}")
endif()
