# Tests of the front library's JPEG decoder and diagnostics.
if(NOT QL_DIO_ONLY)
  ql_test(front_diagnostics_test
    SOURCES unit/nal_unit_listing_test.cc unit/dump_files_test.cc
    LIBS ql_front_diagnostics)

  # The JPEG test decodes with TurboJPEG itself as the reference.
  pkg_check_modules(ql_test_turbojpeg REQUIRED IMPORTED_TARGET libturbojpeg)
  ql_test(front_jpeg_test
    SOURCES unit/decoder_jpeg_turbo_test.cc
    LIBS ql_front_jpeg PkgConfig::ql_test_turbojpeg)
  target_compile_definitions(front_jpeg_test PRIVATE QL_TEST_DATA_DIR="${QL_TEST_DATA_DIR}")
endif()
