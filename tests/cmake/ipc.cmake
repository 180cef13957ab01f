# Named blocks and mutexes, the out-of-process names and channel, and the
# server link, with real processes on both sides.
if(NOT QL_DIO_ONLY)
  add_library(ql_peer_process STATIC support/peer_process.cc)
  target_include_directories(ql_peer_process PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
  target_link_libraries(ql_peer_process PUBLIC ql_platform_ipc GTest::gtest)
  ql_warnings(ql_peer_process)

  add_executable(ipc_peer fakes/ipc_peer.cc)
  target_link_libraries(ipc_peer PRIVATE ql_oop)
  ql_warnings(ipc_peer)
  add_executable(link_host fakes/link_host.cc)
  target_link_libraries(link_host PRIVATE ql_front_rpc)
  ql_warnings(link_host)
  add_executable(fake_decoding_server fakes/fake_decoding_server.cc)
  target_link_libraries(fake_decoding_server PRIVATE ql_oop)
  ql_warnings(fake_decoding_server)

  ql_test(object_names_test SOURCES unit/object_names_test.cc LIBS ql_oop)

  ql_test(block_guard_test SOURCES unit/block_guard_test.cc LIBS ql_platform_ipc)

  ql_test(named_objects_test SOURCES integration/named_objects_test.cc
    LIBS ql_platform_ipc ql_peer_process)
  ql_test(shared_channel_test SOURCES integration/shared_channel_test.cc
    LIBS ql_oop ql_peer_process)
  ql_test(server_link_test SOURCES integration/server_link_test.cc
    LIBS ql_oop ql_peer_process)
  foreach(test named_objects_test shared_channel_test server_link_test)
    target_compile_definitions(${test} PRIVATE
      QL_IPC_PEER="$<TARGET_FILE:ipc_peer>"
      QL_LINK_HOST="$<TARGET_FILE:link_host>"
      QL_FAKE_SERVER="$<TARGET_FILE:fake_decoding_server>")
    add_dependencies(${test} ipc_peer link_host fake_decoding_server)
  endforeach()
endif()
