# Front library: back-end binding, type choice, handles, dumps and exports,
# exercised through real host processes and real (fake) back-end libraries.
if(NOT QL_DIO_ONLY)
  # ql_fake_backend(variant library SECOND_GEN WITHOUT_GETFRAME REFUSES): one
  # build of the fake back end, named like the library it stands in for, in a
  # directory of its own so that variants of one name can coexist.
  set(QL_FAKE_TARGETS "")
  function(ql_fake_backend variant library second_gen without_getframe refuses)
    set(target fake_backend_${variant})
    add_library(${target} SHARED fakes/fake_backend.cc)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${library}
      LIBRARY_OUTPUT_DIRECTORY ${QL_FAKE_DIR}/${variant})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/include)
    target_compile_definitions(${target} PRIVATE FAKE_NAME="${variant}"
      FAKE_SECOND_GEN=${second_gen} FAKE_WITHOUT_GETFRAME=${without_getframe}
      FAKE_REFUSES=${refuses})
    ql_warnings(${target})
    set(QL_FAKE_TARGETS ${QL_FAKE_TARGETS} ${target} PARENT_SCOPE)
  endfunction()
  ql_fake_backend(default QelLumo2Default_64 0 0 0)
  ql_fake_backend(default_other QelLumo2Default_64 0 0 0)
  ql_fake_backend(intel QelLumo2IM_64 0 0 0)
  ql_fake_backend(intel_refuses QelLumo2IM_64 0 0 1)
  ql_fake_backend(ffmpeg QelLumo2FFmpeg_64 0 0 0)
  ql_fake_backend(ffmpeg_gen2 QelLumo2FFmpeg_64 1 0 0)
  ql_fake_backend(ffmpeg_incomplete QelLumo2FFmpeg_64 1 1 0)
  ql_fake_backend(ffmpeg_refuses QelLumo2FFmpeg_64 0 0 1)
  ql_fake_backend(nv QelLumo2Nv_64 1 0 0)
  ql_fake_backend(nv_refuses QelLumo2Nv_64 0 0 1)

  # The host finds the front library beside itself or in front/ below it.
  add_executable(ql_test_host fakes/test_host.cc)
  target_link_libraries(ql_test_host PRIVATE ql_decoder_exports)
  ql_warnings(ql_test_host)

  add_executable(ql_stub_probe fakes/stub_probe.cc)
  target_link_libraries(ql_stub_probe PRIVATE ql_front_core)
  ql_warnings(ql_stub_probe)

  ql_test(front_host_test SOURCES integration/front_host_test.cc integration/host_scenario.cc)
  target_include_directories(front_host_test PRIVATE ${PROJECT_SOURCE_DIR}/include)
  pkg_check_modules(front_test_turbojpeg REQUIRED IMPORTED_TARGET libturbojpeg)
  target_link_libraries(front_host_test PRIVATE PkgConfig::front_test_turbojpeg)
  target_compile_definitions(front_host_test PRIVATE
    QL_FRONT_LIB="$<TARGET_FILE:QelLumo2_64>"
    QL_REAL_DEFAULT_LIB="$<TARGET_FILE:QelLumo2Default_64>"
    QL_REAL_IM_LIB="$<TARGET_FILE:QelLumo2IM_64>"
    QL_TEST_HOST="$<TARGET_FILE:ql_test_host>"
    QL_STUB_PROBE="$<TARGET_FILE:ql_stub_probe>"
    QL_FAKE_DIR="${QL_FAKE_DIR}"
    QL_TEST_DATA_DIR="${QL_TEST_DATA_DIR}")
  add_dependencies(front_host_test QelLumo2_64 QelLumo2Default_64 QelLumo2IM_64 ql_test_host
    ql_stub_probe ${QL_FAKE_TARGETS})

  ql_test(front_unit_test SOURCES unit/front_handle_test.cc LIBS ql_front_core)

  # The sample host decodes the committed fixtures end to end.
  add_test(NAME sample_host.h264_frame_mode
    COMMAND qellumo2_decode --frame-mode ${QL_TEST_DATA_DIR}/video/baseline_320x240_10f.h264)
  set_tests_properties(sample_host.h264_frame_mode PROPERTIES
    PASS_REGULAR_EXPRESSION "size +320 x 240.*pictures +10\n")
  # --threads alone sends SetParams: each extra frame thread holds one more
  # picture back at the end of the stream, and the output format stays
  # automatic (grey for a grey stream).
  add_test(NAME sample_host.h264_threads_alone
    COMMAND qellumo2_decode --threads 4 ${QL_TEST_DATA_DIR}/video/baseline_320x240_10f.h264)
  set_tests_properties(sample_host.h264_threads_alone PROPERTIES
    PASS_REGULAR_EXPRESSION "output YUY2.*pictures +6\n")
  add_test(NAME sample_host.h264_grey_threads_alone
    COMMAND qellumo2_decode --threads 3 ${QL_TEST_DATA_DIR}/video/mono_320x240_8f.h264)
  set_tests_properties(sample_host.h264_grey_threads_alone PROPERTIES
    PASS_REGULAR_EXPRESSION "output grey.*pictures +3\n")
  add_test(NAME sample_host.jpeg
    COMMAND qellumo2_decode ${QL_TEST_DATA_DIR}/jpeg/yuv420_641x481.jpg)
  set_tests_properties(sample_host.jpeg PROPERTIES
    PASS_REGULAR_EXPRESSION "size +640 x 480.*frame format 10.*pictures +1\n")
endif()
