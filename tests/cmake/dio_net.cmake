# Network side of the DIO library: the TCP client and thread layers, the fake
# network module, and the DIO tests over real loopback TCP.
add_library(ql_fake_net_module STATIC ${CMAKE_CURRENT_LIST_DIR}/../fakes/fake_net_module.cc)
target_include_directories(ql_fake_net_module PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(ql_fake_net_module PUBLIC ql_platform)
ql_warnings(ql_fake_net_module)

ql_test(platform_net_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/tcp_client_test.cc
  LIBS ql_platform)

# The library's own code in process, on a shortened clock.
ql_test(dio_net_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/dio_net_test.cc
          ${PROJECT_SOURCE_DIR}/src/dio/exports.cc
  LIBS ql_dio_core ql_fake_net_module)

# The shipped library in a test host, on its real times.
ql_test(dio_net_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../integration/dio_net_e2e_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/../integration/dio_host_session.cc
  LIBS ql_dio_fakes ql_fake_net_module)
target_compile_definitions(dio_net_e2e_test PRIVATE
  DIO_HOST_PATH="$<TARGET_FILE:dio_host>"
  KESTRO_LIBRARY_DIR="$<TARGET_FILE_DIR:Kestro>"
  DIO_HOST_EMULATOR="${QL_TEST_EMULATOR}")
add_dependencies(dio_net_e2e_test dio_host Kestro)
target_include_directories(dio_net_e2e_test PRIVATE
  ${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_LIST_DIR}/../integration)
