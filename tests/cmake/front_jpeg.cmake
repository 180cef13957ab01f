# Tests of the front library's JPEG decoder and diagnostics.
if(NOT QL_DIO_ONLY)
  ql_test(front_diagnostics_test
    SOURCES unit/nal_unit_listing_test.cc unit/dump_files_test.cc
    LIBS ql_front_diagnostics)
endif()
