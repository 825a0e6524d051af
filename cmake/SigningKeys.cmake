# tollivo_signing_header(KEYS DIR): checks a signing keys setting (a list of
# 64-hex-digit public keys) and writes DIR/tollivo_signing.h, the one header
# that carries the keys. Only installer/signing_keys.cpp includes it, so a
# change of keys rebuilds one file.
function(tollivo_signing_header keys dir)
  set(_normal)
  foreach(_key IN LISTS keys)
    string(STRIP "${_key}" _key)
    if(_key STREQUAL "")
      continue()
    endif()
    string(LENGTH "${_key}" _length)
    if(NOT _key MATCHES "^[0-9a-fA-F]+$" OR NOT _length EQUAL 64)
      message(FATAL_ERROR "TOLLIVO_SIGNING_KEYS: '${_key}' is not 64 hex digits")
    endif()
    string(TOLOWER "${_key}" _key)
    list(APPEND _normal "${_key}")
  endforeach()
  string(JOIN ";" TOLLIVO_SIGNING_KEYS_TEXT ${_normal})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/tollivo_signing.h.in ${dir}/tollivo_signing.h @ONLY)
endfunction()
