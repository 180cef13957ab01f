# Project-wide warnings; applied to our own targets only through ql_warnings().
# CI builds turn them into errors (scripts/test.sh sets QL_WERROR); other
# builds keep them warnings, so that a newer compiler's new warning does not
# stop a host's build.
option(QL_WERROR "Treat warnings of our own targets as errors" OFF)

function(ql_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> $<$<BOOL:${QL_WERROR}>:-Werror>)
endfunction()
