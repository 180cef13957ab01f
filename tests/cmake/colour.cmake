if(NOT QL_DIO_ONLY)
  ql_test(colour_test SOURCES unit/colour_test.cc unit/colour_paths_test.cc LIBS ql_colour)
endif()
