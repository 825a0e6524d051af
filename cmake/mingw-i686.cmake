# Cross toolchain: 32-bit Windows with mingw-w64 (posix threads), static.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TOLLIVO_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TOLLIVO_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLLIVO_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TOLLIVO_TRIPLE}-windres)
set(CMAKE_AR ${TOLLIVO_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TOLLIVO_TRIPLE}-ranlib CACHE FILEPATH "")

# The dependency prefix built by scripts/build-deps.sh, keyed by its hash.
get_filename_component(_tollivo_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
file(READ "${_tollivo_root}/scripts/build-deps.sh" _tollivo_deps_a)
file(READ "${_tollivo_root}/cmake/deps-versions.txt" _tollivo_deps_b)
string(SHA256 _tollivo_deps_hash "${_tollivo_deps_a}${_tollivo_deps_b}")
string(SUBSTRING "${_tollivo_deps_hash}" 0 16 _tollivo_deps_key)
if(DEFINED ENV{TOLLIVO_CACHE})
  set(_tollivo_cache "$ENV{TOLLIVO_CACHE}")
else()
  set(_tollivo_cache "$ENV{HOME}/.cache/tollivo")
endif()
# Forced: a changed build script or version list must lead to its new prefix.
set(TOLLIVO_DEPS_PREFIX "${_tollivo_cache}/deps-${_tollivo_deps_key}" CACHE PATH "cross-built dependencies" FORCE)

set(CMAKE_FIND_ROOT_PATH /usr/${TOLLIVO_TRIPLE} ${TOLLIVO_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Unit tests run under Wine through a wrapper with a project-local prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR "${_tollivo_root}/scripts/wine-run.sh")

# ccache, where installed, makes rebuilds in several work trees cheap.
find_program(TOLLIVO_CCACHE ccache)
if(TOLLIVO_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${TOLLIVO_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${TOLLIVO_CCACHE})
endif()
