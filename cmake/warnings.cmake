# Project-wide warnings; applied to our own targets only through ql_warnings().
# CI builds turn them into errors (scripts/test.sh sets QL_WERROR); other
# builds keep them warnings, so that a newer compiler's new warning does not
# stop a host's build.
option(QL_WERROR "Treat warnings of our own targets as errors" OFF)

# A function with external linkage and no declaration before it is either a
# helper that belongs in an anonymous namespace or a definition that has
# drifted from its header: GCC reports it under -Wmissing-declarations, Clang
# under -Wmissing-prototypes.
function(ql_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wformat=2
    -Wimplicit-fallthrough -Wmissing-declarations
    $<$<CXX_COMPILER_ID:Clang>:-Wmissing-prototypes>
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> $<$<BOOL:${QL_WERROR}>:-Werror>)
endfunction()
