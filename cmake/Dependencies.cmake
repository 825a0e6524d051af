include(${CMAKE_CURRENT_LIST_DIR}/DelayLoad.cmake)
# Imported targets over the prefix built by scripts/build-deps.sh.
set(_P "${TOLLIVO_DEPS_PREFIX}")
if(NOT EXISTS "${_P}/.complete")
  message(FATAL_ERROR "Dependencies not found in ${_P}: run scripts/bootstrap.sh first")
endif()

function(_tollivo_dep name)
  cmake_parse_arguments(D "" "" "LIBS;INCLUDES;DEFS;LINK" ${ARGN})
  add_library(deps::${name} INTERFACE IMPORTED GLOBAL)
  set(_libs)
  foreach(l ${D_LIBS})
    list(APPEND _libs "${_P}/lib/lib${l}.a")
  endforeach()
  set_target_properties(deps::${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${D_INCLUDES}"
    INTERFACE_COMPILE_DEFINITIONS "${D_DEFS}"
    INTERFACE_LINK_LIBRARIES "${_libs};${D_LINK}")
endfunction()

_tollivo_dep(zlib LINK z)
_tollivo_dep(curl LIBS curl cares INCLUDES "${_P}/include" DEFS "CURL_STATICLIB;CARES_STATICLIB"
  LINK "z;ws2_32;deps::delay_crypt32;deps::delay_bcrypt;deps::delay_secur32;deps::delay_iphlpapi;advapi32;normaliz;wldap32")
_tollivo_dep(jansson LIBS jansson INCLUDES "${_P}/include")
_tollivo_dep(sodium LIBS sodium INCLUDES "${_P}/include" DEFS SODIUM_STATIC)
_tollivo_dep(xdelta3 LIBS xdelta3 INCLUDES "${_P}/include/xdelta3"
  DEFS "XD3_ENCODER=0;SECONDARY_DJW=0;SECONDARY_FGK=0;SECONDARY_LZMA=0;XD3_MAIN=0;SIZEOF_SIZE_T=4;SIZEOF_UNSIGNED_LONG_LONG=8;XD3_USE_LARGEFILE64=1")
_tollivo_dep(lzma LIBS lzmasdk INCLUDES "${_P}/include/lzma" DEFS "Z7_ST")
_tollivo_dep(cairo LIBS cairo pixman-1 png16 INCLUDES "${_P}/include/cairo;${_P}/include" DEFS "CAIRO_WIN32_STATIC_BUILD"
  LINK "z;gdi32;deps::delay_msimg32;ssp")
_tollivo_dep(gtest LIBS gmock gtest INCLUDES "${_P}/include")
_tollivo_dep(gtest_main LIBS gtest_main gmock gtest INCLUDES "${_P}/include")
