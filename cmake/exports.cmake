# ql_shared_library(target OUTPUT name MAP file SOURCES ...)
# A shared library that exports exactly the names in its linker version
# script. Hidden visibility is the default; exports are marked in the public
# headers. -Bsymbolic-functions keeps calls inside a library bound to its own
# functions even though every video library exports the same names.
function(ql_shared_library target)
  cmake_parse_arguments(ARG "" "OUTPUT;MAP" "SOURCES" ${ARGN})
  add_library(${target} SHARED ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT}
    LINK_DEPENDS ${ARG_MAP})
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${ARG_MAP} -Wl,-Bsymbolic-functions)
  # clang puts the sanitizer runtimes of a fuzzing build into programs only,
  # which leaves their names undefined in libraries.
  if(NOT QL_BUILD_FUZZERS)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  ql_warnings(${target})
  # The library's own translation units (its exports and load-time code) and
  # its version script, for the exception check of scripts/check_tidy.sh.
  foreach(source ${ARG_SOURCES})
    get_filename_component(source ${source} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY QL_EXPORT_SOURCES ${source})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QL_EXPORT_MAPS ${ARG_MAP})
endfunction()

# Writes build/<preset>/export_units.txt once every library is declared:
# "map FILE" and "source FILE" lines.
function(ql_write_export_units)
  get_property(maps GLOBAL PROPERTY QL_EXPORT_MAPS)
  get_property(sources GLOBAL PROPERTY QL_EXPORT_SOURCES)
  set(lines "")
  foreach(map ${maps})
    string(APPEND lines "map ${map}\n")
  endforeach()
  foreach(source ${sources})
    string(APPEND lines "source ${source}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/export_units.txt "${lines}")
endfunction()
cmake_language(DEFER CALL ql_write_export_units)
