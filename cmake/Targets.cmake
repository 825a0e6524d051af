# tollivo_library(NAME [SIZE] DIRS dir... [EXCLUDE files...] [LIBS targets...])
# A static library of every .cpp/.c directly in the given folders (a new file
# needs no edit here; a subfolder is another library). SIZE: optimised for
# size, for code off the download and rebuild paths (windows, dialog, modes).
function(tollivo_library name)
  cmake_parse_arguments(L "SIZE" "" "DIRS;EXCLUDE;LIBS" ${ARGN})
  set(_src)
  foreach(dir ${L_DIRS})
    file(GLOB _found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
    list(APPEND _src ${_found})
  endforeach()
  foreach(x ${L_EXCLUDE})
    list(FILTER _src EXCLUDE REGEX "/${x}$")
  endforeach()
  add_library(${name} STATIC ${_src})
  target_link_libraries(${name} PUBLIC ${L_LIBS})
  if(L_SIZE)
    # Not in a Debug build, whose code stays unoptimised for the debugger.
    target_compile_options(${name} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Os>)
  endif()
endfunction()

# tollivo_test(NAME DIR [LIBS ...]): one googletest executable of DIR/*.cpp,
# run by ctest under Wine as one entry (a Wine process per case is slow).
function(tollivo_test name dir)
  cmake_parse_arguments(T "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT _src)
    message(FATAL_ERROR "tollivo_test(${name}): no test sources in ${dir}")
  endif()
  add_executable(${name} ${_src})
  target_link_libraries(${name} PRIVATE ${T_LIBS} deps::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
