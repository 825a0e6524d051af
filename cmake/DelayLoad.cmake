# Delay-loaded system libraries.
#
# The installer runs elevated from a downloads folder, where a planted DLL of
# a name it imports at load time would be loaded before any of our code
# runs. Load-time imports are therefore limited to KnownDLLs (which the
# loader takes from the system folder whatever the search order); every
# other system library is imported through a delay-load import library made
# here from mingw's own import library. The delay-load helper asks
# tessar's hook first, which loads the library from System32 only
# (platform/sys/system_info.cpp). tests/imports/check_imports.py checks the
# result.
#
# tollivo_delay_import(dll...) defines deps::delay_<dll> for each name.
find_program(TOLLIVO_DLLTOOL ${TOLLIVO_TRIPLE}-dlltool REQUIRED)
find_program(TOLLIVO_NM ${TOLLIVO_TRIPLE}-nm REQUIRED)
find_program(TOLLIVO_OBJDUMP ${TOLLIVO_TRIPLE}-objdump REQUIRED)

function(tollivo_delay_import)
  foreach(dll ${ARGN})
    set(_import "/usr/${TOLLIVO_TRIPLE}/lib/lib${dll}.a")
    set(_dir "${CMAKE_BINARY_DIR}/delayload")
    set(_lib "${_dir}/lib${dll}_delay.a")
    if(NOT EXISTS "${_lib}" OR "${_import}" IS_NEWER_THAN "${_lib}")
      file(MAKE_DIRECTORY "${_dir}")
      execute_process(COMMAND ${TOLLIVO_NM} -g --defined-only "${_import}"
                      OUTPUT_VARIABLE _symbols RESULTS_VARIABLE _nm_result)
      if(NOT _nm_result EQUAL 0)
        message(FATAL_ERROR "cannot list ${_import}")
      endif()
      # "__imp__Name@8" names the export Name (stdcall decoration kept for
      # the symbol, dropped from the import name by dlltool -k).
      string(REGEX MATCHALL "__imp__[A-Za-z0-9_@?$]+" _imports "${_symbols}")
      list(REMOVE_DUPLICATES _imports)
      # GNU ld resolves a `__imp_` reference (every call declared dllimport,
      # as the SDK headers do) to the library's first slot without pulling the
      # function's stub, so such a call jumps to 0. Naming every stub's thunk
      # ("_Name@8") as undefined pulls them all; a few bytes per export.
      set(_def "LIBRARY ${dll}.dll\nEXPORTS\n")
      set(_undefs "")
      foreach(s ${_imports})
        string(SUBSTRING "${s}" 7 -1 _name)
        string(SUBSTRING "${s}" 6 -1 _thunk)
        string(APPEND _def "${_name}\n")
        string(APPEND _undefs "-u ${_thunk}\n")
      endforeach()
      file(WRITE "${_dir}/${dll}.def" "${_def}")
      file(WRITE "${_dir}/${dll}.undefs" "${_undefs}")
      execute_process(COMMAND ${TOLLIVO_DLLTOOL} -k --input-def "${_dir}/${dll}.def"
                              --dllname ${dll}.dll --output-delaylib "${_lib}"
                      RESULT_VARIABLE _result)
      if(NOT _result EQUAL 0)
        message(FATAL_ERROR "dlltool could not make ${_lib}")
      endif()
    endif()
    add_library(deps::delay_${dll} INTERFACE IMPORTED GLOBAL)
    set_target_properties(deps::delay_${dll} PROPERTIES INTERFACE_LINK_LIBRARIES "${_lib}"
                          INTERFACE_LINK_OPTIONS "-Wl,@${_dir}/${dll}.undefs")
  endforeach()
endfunction()

# Not KnownDLLs on every supported Windows (7 to 11), so never imported at
# load time. A new one (say winhttp) is added here and linked as
# deps::delay_<name>.
tollivo_delay_import(version bcrypt crypt32 secur32 iphlpapi msimg32 dbghelp winhttp dwmapi uxtheme oleacc)
