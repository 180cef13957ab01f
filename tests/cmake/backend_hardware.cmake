# Hardware back end: the real library loaded by name in host processes, the
# real Media SDK dispatcher, and our software runtime in place of the GPU one.
if(NOT QL_DIO_ONLY)
  # The test runtime: named as the runtime the dispatcher looks for when the
  # machine has no Intel GPU (or INTEL_MEDIA_RUNTIME=ONEVPL), in a directory
  # that test programs put in their RPATH (QL_FAKE_MFX_DIR). Never installed,
  # never preloaded.
  find_package(Threads REQUIRED)
  pkg_check_modules(FAKE_MFX_LIBAV REQUIRED IMPORTED_TARGET libavcodec libavutil)
  pkg_check_modules(FAKE_MFX_HEADERS REQUIRED libmfx)
  add_library(fake_mfx_runtime SHARED
    fakes/mfx_runtime/avc_syntax.cc
    fakes/mfx_runtime/decoder.cc
    fakes/mfx_runtime/mfx_runtime.cc)
  set_target_properties(fake_mfx_runtime PROPERTIES
    OUTPUT_NAME mfx-gen SUFFIX ".so.1.2"
    LIBRARY_OUTPUT_DIRECTORY ${QL_FAKE_MFX_DIR}
    CXX_VISIBILITY_PRESET default
    LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fakes/mfx_runtime/mfx_runtime.map)
  # Only the headers of the dispatcher: the runtime must not link it.
  target_include_directories(fake_mfx_runtime PRIVATE ${FAKE_MFX_HEADERS_INCLUDE_DIRS})
  target_link_libraries(fake_mfx_runtime PRIVATE PkgConfig::FAKE_MFX_LIBAV Threads::Threads
    ${CMAKE_DL_LIBS})
  # -Bsymbolic: the runtime's own MFX* calls must not bind to the dispatcher's
  # exports. -z nodelete: the dispatcher unloads a runtime whose MFXInit
  # failed; the counters of the failure switches must survive that.
  target_link_options(fake_mfx_runtime PRIVATE -Wl,-Bsymbolic -Wl,-z,nodelete
    -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/fakes/mfx_runtime/mfx_runtime.map)
  if(NOT QL_BUILD_FUZZERS)
    target_link_options(fake_mfx_runtime PRIVATE -Wl,--no-undefined)
  endif()
  ql_warnings(fake_mfx_runtime)

  # Streams made at build time rather than committed: a 1080p High profile
  # stream larger than the 3 MiB input buffer, and a monochrome stream with an
  # odd crop width.
  set(QL_HW_MEDIA_DIR ${CMAKE_BINARY_DIR}/test_media/backend_hardware)
  set(QL_HW_FF "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi")
  set(QL_HW_X264 "x264 --quiet --threads 4 --demuxer y4m")
  add_custom_command(
    OUTPUT ${QL_HW_MEDIA_DIR}/high_1920x1080_10f.h264 ${QL_HW_MEDIA_DIR}/mono_crop_1279x720_3f.h264
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QL_HW_MEDIA_DIR}
    COMMAND bash -c "${QL_HW_FF} -i 'testsrc2=size=1920x1080:rate=25,noise=alls=16:allf=t' -frames:v 10 -pix_fmt yuv420p -f yuv4mpegpipe - | ${QL_HW_X264} --profile high --preset veryfast --bframes 2 --crf 20 -o ${QL_HW_MEDIA_DIR}/high_1920x1080_10f.h264 - 2>/dev/null"
    COMMAND bash -c "${QL_HW_FF} -i 'testsrc2=size=1280x720:rate=25,format=yuv444p,crop=1279:720:0:0' -frames:v 3 -pix_fmt yuv444p -strict -1 -f yuv4mpegpipe - | ${QL_HW_X264} --output-csp i400 --profile high --crf 30 -o ${QL_HW_MEDIA_DIR}/mono_crop_1279x720_3f.h264 - 2>/dev/null"
    VERBATIM)
  add_custom_target(backend_hardware_media
    DEPENDS ${QL_HW_MEDIA_DIR}/high_1920x1080_10f.h264 ${QL_HW_MEDIA_DIR}/mono_crop_1279x720_3f.h264)

  # Each test runs in a host process of its own: the test program copies
  # itself into a directory with the library, its QelLumo2.ini and the
  # runtime's switches, and runs the matching Child_ test there.
  ql_test(backend_hardware_test
    SOURCES integration/backend_hardware_test.cc integration/host_scenario.cc
    LIBS ql_backend_hardware ql_decoder_exports ql_reference_decode)
  target_include_directories(backend_hardware_test PRIVATE ${PROJECT_SOURCE_DIR}/include
    ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(backend_hardware_test PRIVATE
    QL_IM_LIB="$<TARGET_FILE:QelLumo2IM_64>"
    QL_FRONT_LIB="$<TARGET_FILE:QelLumo2_64>"
    QL_REAL_DEFAULT_LIB="$<TARGET_FILE:QelLumo2Default_64>"
    QL_TEST_HOST="$<TARGET_FILE:ql_test_host>"
    QL_FAKE_DIR="${QL_FAKE_DIR}"
    QL_FAKE_MFX_RUNTIME="$<TARGET_FILE:fake_mfx_runtime>"
    QL_TEST_DATA_DIR="${QL_TEST_DATA_DIR}"
    QL_HW_MEDIA_DIR="${QL_HW_MEDIA_DIR}")
  ql_use_fake_mfx_runtime(backend_hardware_test)
  add_dependencies(backend_hardware_test QelLumo2IM_64 QelLumo2_64 QelLumo2Default_64
    backend_hardware_media)

  ql_test(platform_media_test SOURCES unit/platform_media_test.cc LIBS ql_platform_media)
endif()
