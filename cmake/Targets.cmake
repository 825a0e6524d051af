# tollivo_library(NAME DIR [EXCLUDE files...] [LIBS targets...])
# A static library of every .cpp/.c below DIR (recursively). A directory
# without sources yet gives an interface target so dependents still link.
function(tollivo_library name dir)
  cmake_parse_arguments(L "" "" "EXCLUDE;LIBS" ${ARGN})
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
  foreach(x ${L_EXCLUDE})
    list(FILTER _src EXCLUDE REGEX "/${dir}/${x}$")
  endforeach()
  if(_src)
    add_library(${name} STATIC ${_src})
    target_link_libraries(${name} PUBLIC ${L_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${L_LIBS})
  endif()
endfunction()

# tollivo_test(NAME DIR [LIBS ...]): one googletest executable of DIR/*.cpp,
# run by ctest under Wine as one entry (a Wine process per case is slow).
function(tollivo_test name dir)
  cmake_parse_arguments(T "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT _src)
    return()
  endif()
  add_executable(${name} ${_src})
  target_link_libraries(${name} PRIVATE ${T_LIBS} deps::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
