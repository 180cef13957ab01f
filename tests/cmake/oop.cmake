# Out-of-process mode: the decoding server's request handling, the decoder
# proxy of a real host against a server played by the test, and real hosts
# with the real server.
if(NOT QL_DIO_ONLY)
  add_executable(stress_host fakes/stress_host.cc)
  target_link_libraries(stress_host PRIVATE ql_decoder_exports)
  ql_warnings(stress_host)
  add_executable(schedule_host fakes/schedule_host.cc)
  target_link_libraries(schedule_host PRIVATE ql_decoder_exports)
  ql_warnings(schedule_host)
  add_executable(fork_host fakes/fork_host.cc)
  target_link_libraries(fork_host PRIVATE ql_decoder_exports)
  ql_warnings(fork_host)

  ql_test(oop_unit_test SOURCES unit/oop_request_test.cc LIBS ql_server_core ql_front_rpc)

  foreach(test oop_proxy_test oop_server_test oop_fork_test stream_schedule_test)
    ql_test(${test} SOURCES integration/${test}.cc integration/oop_support.cc
      integration/host_scenario.cc LIBS ql_oop ql_peer_process)
    target_include_directories(${test} PRIVATE ${PROJECT_SOURCE_DIR}/include)
    target_compile_definitions(${test} PRIVATE
      QL_FRONT_LIB="$<TARGET_FILE:QelLumo2_64>"
      QL_REAL_DEFAULT_LIB="$<TARGET_FILE:QelLumo2Default_64>"
      QL_SERVER="$<TARGET_FILE:QelLumo2RPCServer_64>"
      QL_TEST_HOST="$<TARGET_FILE:ql_test_host>"
      QL_SAMPLE_HOST="$<TARGET_FILE:qellumo2_decode>"
      QL_STRESS_HOST="$<TARGET_FILE:stress_host>"
      QL_FORK_HOST="$<TARGET_FILE:fork_host>"
      QL_SCHEDULE_HOST="$<TARGET_FILE:schedule_host>"
      QL_FAKE_SERVER="$<TARGET_FILE:fake_decoding_server>"
      QL_FAKE_DIR="${QL_FAKE_DIR}"
      QL_TEST_DATA_DIR="${QL_TEST_DATA_DIR}")
    add_dependencies(${test} QelLumo2_64 QelLumo2Default_64 QelLumo2RPCServer_64 ql_test_host
      qellumo2_decode stress_host fork_host schedule_host fake_decoding_server)
  endforeach()
  # Schedules of blocks, compared with a plain libavcodec decode.
  target_link_libraries(stream_schedule_test PRIVATE ql_reference_decode)
endif()
