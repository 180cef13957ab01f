# DIO library tests; built in every configuration (32-bit ones run under
# qemu-i386).
ql_export_check(Kestro
  _DIO_Init _DIO_Open _DIO_Close _DIO_State _DIO_GetIns _DIO_GetOuts _DIO_ReadIn
  _DIO_ReadOut _DIO_WriteOut _DIO_ReadInName _DIO_ReadOutName _DIO_ReadInSets
  _DIO_ReadNorm _DIO_ReadLUTs)

add_library(ql_dio_fakes STATIC fakes/dio_cfg_writer.cc fakes/serial_module_fake.cc)
target_include_directories(ql_dio_fakes PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/fakes)
ql_warnings(ql_dio_fakes)

add_executable(dio_cfg_tool fakes/dio_cfg_tool.cc)
target_link_libraries(dio_cfg_tool PRIVATE ql_dio_fakes)
ql_warnings(dio_cfg_tool)

# The test host loads libKestro.so by name; the tests copy it beside a
# Configs/DIO.cfg of their own.
add_executable(dio_host fakes/dio_host.cc)
target_link_libraries(dio_host PRIVATE ${CMAKE_DL_LIBS})
ql_warnings(dio_host)

ql_test(dio_unit_test
  SOURCES unit/dio_config_test.cc unit/dio_serial_test.cc unit/dio_points_test.cc
  LIBS ql_dio_core ql_dio_fakes)

ql_test(dio_exports_test
  SOURCES integration/dio_exports_test.cc integration/dio_host_session.cc
  LIBS ql_dio_fakes)
target_compile_definitions(dio_exports_test PRIVATE
  DIO_HOST_PATH="$<TARGET_FILE:dio_host>"
  KESTRO_LIBRARY_DIR="$<TARGET_FILE_DIR:Kestro>"
  DIO_HOST_EMULATOR="${QL_TEST_EMULATOR}")
add_dependencies(dio_exports_test dio_host Kestro)
target_include_directories(dio_exports_test PRIVATE ${PROJECT_SOURCE_DIR}/include)
