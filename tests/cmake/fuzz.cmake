# Fuzz corpus replay: each harness of fuzz/ over its committed corpus
# (fuzz/corpus/<harness>, regression files included) and over the fixtures it
# reads. The DIO harnesses run in every configuration.
set(QL_FUZZ_CORPUS ${PROJECT_SOURCE_DIR}/fuzz/corpus)

function(ql_fuzz_replay name)
  add_test(NAME fuzz_replay.${name} COMMAND ${name}_replay ${QL_FUZZ_CORPUS}/${name} ${ARGN})
  set_tests_properties(fuzz_replay.${name} PROPERTIES TIMEOUT 600)
endfunction()

ql_fuzz_replay(dio_cfg)
ql_fuzz_replay(dio_reply)
ql_fuzz_replay(dio_serial)

if(NOT QL_DIO_ONLY)
  file(GLOB QL_FUZZ_H264_FIXTURES ${QL_TEST_DATA_DIR}/video/*.h264)
  file(GLOB QL_FUZZ_MPEG4_FIXTURES ${QL_TEST_DATA_DIR}/video/*.m4v)
  file(GLOB QL_FUZZ_JPEG_FIXTURES ${QL_TEST_DATA_DIR}/jpeg/*.jpg)
  ql_fuzz_replay(h264 ${QL_FUZZ_H264_FIXTURES})
  ql_fuzz_replay(mpeg4 ${QL_FUZZ_MPEG4_FIXTURES})
  ql_fuzz_replay(jpeg ${QL_FUZZ_JPEG_FIXTURES})
  ql_fuzz_replay(nal_listing ${QL_FUZZ_H264_FIXTURES})
  ql_fuzz_replay(ini)
  ql_fuzz_replay(server_request)
endif()
