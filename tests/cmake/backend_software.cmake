# Software back end: decoding through the exports against a reference decode.
if(NOT QL_DIO_ONLY)
  pkg_check_modules(REF_LIBAV REQUIRED IMPORTED_TARGET libavcodec libavutil)
  add_library(ql_reference_decode STATIC support/reference_decode.cc)
  target_include_directories(ql_reference_decode PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(ql_reference_decode PUBLIC PkgConfig::REF_LIBAV)
  ql_warnings(ql_reference_decode)

  # Linked against the real library, which the dynamic linker loads by name.
  ql_test(backend_software_test
    SOURCES integration/backend_software_test.cc
    LIBS QelLumo2Default_64 ql_reference_decode)
  target_include_directories(backend_software_test PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(backend_software_test PRIVATE QL_TEST_DATA_DIR="${QL_TEST_DATA_DIR}")
endif()

if(NOT QL_DIO_ONLY)
  ql_test(backend_software_kit_test
    SOURCES unit/backend_software_kit_test.cc
    LIBS ql_backend_software ql_reference_decode)
  target_compile_definitions(backend_software_kit_test PRIVATE
    QL_TEST_DATA_DIR="${QL_TEST_DATA_DIR}")
endif()
