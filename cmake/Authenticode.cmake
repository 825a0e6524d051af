# Authenticode for TollivoSetup.exe (and so for the uninstaller copy, which
# is the same file): osslsigncode signs it after every link, SHA-256, with
# an RFC 3161 timestamp when a timestamp server is set.
#
#   TOLLIVO_AUTHENTICODE_PKCS12         certificate and private key (PKCS#12 file,
#                                       kept outside the repository)
#   TOLLIVO_AUTHENTICODE_PASSWORD       its password: an environment variable at
#                                       build time, never a CMake setting
#   TOLLIVO_AUTHENTICODE_TIMESTAMP_URL  RFC 3161 timestamp server (optional)
#
# Without a certificate a build that is not a release makes a throw-away
# code-signing certificate of its own (a test authority and a signer issued
# by it, in <build>/test-authenticode, no password), so the demo and the
# tests run a signed installer; tests trust the test authority explicitly.
set(TOLLIVO_AUTHENTICODE_PKCS12 "" CACHE FILEPATH
    "PKCS#12 file that signs TollivoSetup.exe (password: environment variable TOLLIVO_AUTHENTICODE_PASSWORD at build time)")
set(TOLLIVO_AUTHENTICODE_TIMESTAMP_URL "" CACHE STRING "RFC 3161 timestamp server for the Authenticode signature")
find_program(TOLLIVO_OSSLSIGNCODE osslsigncode)

# tollivo_test_authenticode(DIR OUT_P12): the throw-away certificate, made
# once per build folder (again when it has less than a month left).
function(tollivo_test_authenticode dir out_p12)
  set(_p12 ${dir}/signer.p12)
  set(${out_p12} ${_p12} PARENT_SCOPE)
  find_program(TOLLIVO_OPENSSL openssl)
  if(EXISTS ${_p12} AND TOLLIVO_OPENSSL)
    execute_process(COMMAND ${TOLLIVO_OPENSSL} x509 -checkend 2592000 -noout -in ${dir}/signer.pem
                    RESULT_VARIABLE _valid OUTPUT_QUIET ERROR_QUIET)
    if(_valid EQUAL 0)
      return()
    endif()
  endif()
  if(NOT TOLLIVO_OPENSSL)
    message(FATAL_ERROR "openssl not found: it makes the test build's code-signing certificate")
  endif()
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/signer.ext
       "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
  set(_quiet WORKING_DIRECTORY ${dir} RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND ${TOLLIVO_OPENSSL} req -x509 -newkey rsa:2048 -nodes -keyout ca.key
      -out ca.pem -days 400 -subj "/CN=Tollivo Test Code Signing Authority"
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
      ${_quiet})
  if(_rc EQUAL 0)
    execute_process(COMMAND ${TOLLIVO_OPENSSL} req -newkey rsa:2048 -nodes -keyout signer.key
        -out signer.csr -subj "/CN=${TOLLIVO_PUBLISHER} (test)/O=${TOLLIVO_PUBLISHER}" ${_quiet})
  endif()
  if(_rc EQUAL 0)
    execute_process(COMMAND ${TOLLIVO_OPENSSL} x509 -req -in signer.csr -CA ca.pem -CAkey ca.key
        -CAcreateserial -out signer.pem -days 400 -extfile signer.ext ${_quiet})
  endif()
  if(_rc EQUAL 0)
    execute_process(COMMAND ${TOLLIVO_OPENSSL} pkcs12 -export -out signer.p12 -inkey signer.key
        -in signer.pem -certfile ca.pem -passout pass: ${_quiet})
  endif()
  if(NOT _rc EQUAL 0)
    file(REMOVE ${_p12})
    message(FATAL_ERROR "openssl could not make the test code-signing certificate in ${dir}")
  endif()
endfunction()

# tollivo_authenticode(TARGET): signs TARGET's file after every link with the
# certificate in TOLLIVO_AUTHENTICODE_PKCS12 (the throw-away one when empty
# in a build that is not a release). Without osslsigncode a build that is not
# a release stays unsigned and says so.
function(tollivo_authenticode target)
  set(_p12 "${TOLLIVO_AUTHENTICODE_PKCS12}")
  if(NOT TOLLIVO_OSSLSIGNCODE)
    message(WARNING "osslsigncode not found (apt-get install osslsigncode): ${target} is not signed")
    return()
  endif()
  if(_p12 STREQUAL "")
    tollivo_test_authenticode(${CMAKE_BINARY_DIR}/test-authenticode _p12)
    message(STATUS "Authenticode: ${target} is signed with a throw-away test certificate (${CMAKE_BINARY_DIR}/test-authenticode), not a publisher's")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/authenticode_sign.sh ${TOLLIVO_OSSLSIGNCODE} ${_p12}
            "Tollivo Manager Setup" "${TOLLIVO_HOME_URL}" "${TOLLIVO_AUTHENTICODE_TIMESTAMP_URL}"
            $<TARGET_FILE:${target}>
    COMMENT "Authenticode: signing ${target}" VERBATIM)
endfunction()
