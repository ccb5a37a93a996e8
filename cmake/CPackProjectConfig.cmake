# Read by cpack for each package it makes, before it stages the files.
#
# The date of every file in the packages: CPack's archives and the tools it runs (makensis,
# strip-nondeterminism) take it from SOURCE_DATE_EPOCH, set here to the one the build was
# configured with (cmake/Reproducible.cmake), however cpack was started.
if(CPACK_CADDELOW_SOURCE_DATE_EPOCH)
    set(ENV{SOURCE_DATE_EPOCH} ${CPACK_CADDELOW_SOURCE_DATE_EPOCH})
endif()

# The uninstaller that the installer writes is signed as makensis writes it into the installer,
# so that the file installed is the file signed (cmake/windows/Signing.cmake).
set(CPACK_CADDELOW_UNINSTALLER_SIGNING "")
if(CPACK_GENERATOR STREQUAL "NSIS" AND CPACK_CADDELOW_SIGN_PKCS12)
    set(CPACK_CADDELOW_UNINSTALLER_SIGNING
        "!uninstfinalize '/bin/sh \"${CPACK_CADDELOW_SIGN_SCRIPT}\" \"${CPACK_CADDELOW_SIGN_PKCS12}\" \"${CPACK_CADDELOW_SIGN_PASSWORD_FILE}\" \"%1\" ${CPACK_CADDELOW_SIGN_TIMESTAMP_URL}' = 0")
endif()
