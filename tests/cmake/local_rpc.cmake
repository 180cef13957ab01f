# Local RPC transport: a real server program, clients in the test process and
# in forked children. Not in the DIO-only build, which has no out-of-process
# services.
if(NOT QL_DIO_ONLY)
  add_executable(local_rpc_test_server fakes/local_rpc_test_server.cc)
  target_link_libraries(local_rpc_test_server PRIVATE ql_local_rpc ql_oop)
  ql_warnings(local_rpc_test_server)

  ql_test(local_rpc_test SOURCES integration/local_rpc_test.cc LIBS ql_local_rpc ql_oop ql_peer_process)
  target_compile_definitions(local_rpc_test PRIVATE
    LOCAL_RPC_TEST_SERVER="$<TARGET_FILE:local_rpc_test_server>")
  add_dependencies(local_rpc_test local_rpc_test_server)
endif()
