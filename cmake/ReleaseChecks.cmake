# TOLLIVO_RELEASE=ON is the build that is shipped: it refuses to configure
# without the pieces that keep whoever sits between the user and the
# package server from choosing what runs as administrator. Other builds (the
# demo, the tests) keep their local defaults and say which ones they use.
option(TOLLIVO_RELEASE "a build to ship: needs signing keys, an https package server and an Authenticode certificate" OFF)

function(tollivo_release_checks)
  set(_missing)
  string(STRIP "${TOLLIVO_SIGNING_KEYS}" _keys)
  string(REPLACE ";" "" _keys "${_keys}")
  string(STRIP "${_keys}" _keys)
  if(_keys STREQUAL "")
    list(APPEND _missing "signing keys (TOLLIVO_SIGNING_KEYS: the public keys of the package signatures)")
  endif()
  if(NOT TOLLIVO_PACKAGE_SERVER MATCHES "^https://[^/:]+(:[0-9]+)?$")
    list(APPEND _missing
         "an https package server (TOLLIVO_PACKAGE_SERVER is '${TOLLIVO_PACKAGE_SERVER}', want https://HOST)")
  endif()
  if(TOLLIVO_AUTHENTICODE_PKCS12 STREQUAL "" OR NOT EXISTS "${TOLLIVO_AUTHENTICODE_PKCS12}")
    list(APPEND _missing
         "an Authenticode certificate (TOLLIVO_AUTHENTICODE_PKCS12: a PKCS#12 file, now '${TOLLIVO_AUTHENTICODE_PKCS12}')")
  endif()
  if(NOT TOLLIVO_OSSLSIGNCODE)
    list(APPEND _missing "osslsigncode (apt-get install osslsigncode)")
  endif()
  if(TOLLIVO_RELEASE)
    if(_missing)
      list(JOIN _missing "\n  - " _text)
      message(FATAL_ERROR "TOLLIVO_RELEASE=ON refuses to configure without:\n  - ${_text}")
    endif()
    message(STATUS "Release build: signed packages, ${TOLLIVO_PACKAGE_SERVER}, Authenticode with ${TOLLIVO_AUTHENTICODE_PKCS12}")
    return()
  endif()
  if(_missing)
    list(JOIN _missing "\n  - " _text)
    message(WARNING "Not a release build (TOLLIVO_RELEASE=OFF): local defaults instead of\n  - ${_text}\n"
                    "Fine for the demo and the tests; never ship it (see README, \"Shipping a release\").")
  endif()
endfunction()
