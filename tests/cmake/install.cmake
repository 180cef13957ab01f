# cmake --install as a host project meets it: the installed tree, and C hosts
# built against it alone. Not in sanitizer builds, whose libraries a plain
# host program cannot load.
if(NOT QL_SANITIZE)
  set(ql_emulator ${QL_TEST_EMULATOR})
  if(NOT ql_emulator)
    set(ql_emulator -)
  endif()
  separate_arguments(ql_host_cflags UNIX_COMMAND "${CMAKE_C_FLAGS}")
  add_test(NAME install.host
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/check_install.sh ${CMAKE_BINARY_DIR}
            ${PROJECT_SOURCE_DIR} ${CMAKE_C_COMPILER} ${ql_emulator} ${ql_host_cflags})
  set_tests_properties(install.host PROPERTIES TIMEOUT 300)
endif()
