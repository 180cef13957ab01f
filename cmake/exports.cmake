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
endfunction()
