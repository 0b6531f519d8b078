# Authenticode signatures (SHA-256, osslsigncode) of the Windows binaries.
#
# A release build (TRAVIN_RELEASE) signs with the certificate and key from
# the files named by TRAVIN_SIGNING_CERTIFICATE_FILE (the certificate and its
# issuers, PEM) and TRAVIN_SIGNING_KEY_FILE, and refuses to configure without
# them. A development build signs with a throwaway certificate made once in
# the build folder (signing/: ca.pem, the CA that verifies it; chain.pem,
# key.pem), unless given files.

set(TRAVIN_SIGNING_CERTIFICATE_FILE "" CACHE FILEPATH
    "Code-signing certificate followed by its issuers (PEM); required by a release build")
set(TRAVIN_SIGNING_KEY_FILE "" CACHE FILEPATH "Private key of the code-signing certificate (PEM)")

find_program(TRAVIN_OSSLSIGNCODE osslsigncode DOC "osslsigncode (Debian: osslsigncode)")
if(NOT TRAVIN_OSSLSIGNCODE)
    message(FATAL_ERROR "Signing the Windows binaries needs osslsigncode: run scripts/windows/setup-wine.sh")
endif()

set(_sign_script ${CMAKE_SOURCE_DIR}/scripts/windows/sign.sh)
if(NOT TRAVIN_SIGNING_CERTIFICATE_FILE STREQUAL "" OR NOT TRAVIN_SIGNING_KEY_FILE STREQUAL "")
    foreach(_f IN ITEMS TRAVIN_SIGNING_CERTIFICATE_FILE TRAVIN_SIGNING_KEY_FILE)
        if(NOT EXISTS "${${_f}}" OR IS_DIRECTORY "${${_f}}")
            message(FATAL_ERROR "${_f}: no file '${${_f}}'")
        endif()
    endforeach()
    set(TRAVIN_SIGNING_CHAIN ${TRAVIN_SIGNING_CERTIFICATE_FILE})
    set(TRAVIN_SIGNING_KEY ${TRAVIN_SIGNING_KEY_FILE})
    add_custom_target(travin_signing_certificate)
elseif(TRAVIN_RELEASE)
    message(FATAL_ERROR "A release build signs with a certificate from files: configure with "
            "-DTRAVIN_SIGNING_CERTIFICATE_FILE=<certificate and issuers, PEM> "
            "-DTRAVIN_SIGNING_KEY_FILE=<its key, PEM>")
else()
    find_program(TRAVIN_OPENSSL openssl DOC "openssl (Debian: openssl)")
    if(NOT TRAVIN_OPENSSL)
        message(FATAL_ERROR "The throwaway signing certificate needs openssl (Debian: openssl)")
    endif()
    set(_dir ${CMAKE_BINARY_DIR}/signing)
    set(TRAVIN_SIGNING_CHAIN ${_dir}/chain.pem)
    set(TRAVIN_SIGNING_KEY ${_dir}/key.pem)
    add_custom_command(
        OUTPUT ${_dir}/ca.pem ${_dir}/chain.pem ${_dir}/key.pem
        COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/windows/make-test-certificate.sh ${_dir}
        DEPENDS ${CMAKE_SOURCE_DIR}/scripts/windows/make-test-certificate.sh
        COMMENT "Making a throwaway code-signing certificate"
        VERBATIM)
    add_custom_target(travin_signing_certificate DEPENDS ${_dir}/ca.pem ${_dir}/chain.pem ${_dir}/key.pem)
endif()

# travin_sign(TARGET...): each target's file is signed in place once it is
# linked (a stamp per file records the signature; a relink signs again).
function(travin_sign)
    foreach(_target IN LISTS ARGN)
        set(_stamp ${CMAKE_BINARY_DIR}/signing/${_target}.signed)
        add_custom_command(
            OUTPUT ${_stamp}
            COMMAND bash ${_sign_script} ${TRAVIN_SIGNING_CHAIN} ${TRAVIN_SIGNING_KEY}
                    $<TARGET_FILE:${_target}>
            COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
            DEPENDS ${_target} ${_sign_script} ${TRAVIN_SIGNING_CHAIN} ${TRAVIN_SIGNING_KEY}
            COMMENT "Signing ${_target}"
            VERBATIM)
        add_custom_target(${_target}_signature ALL DEPENDS ${_stamp})
        add_dependencies(${_target}_signature travin_signing_certificate)
    endforeach()
endfunction()
