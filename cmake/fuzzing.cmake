# QL_BUILD_FUZZERS: the whole build gets libFuzzer's coverage instrumentation
# and AddressSanitizer + UndefinedBehaviorSanitizer; the harnesses in fuzz/
# link libFuzzer's driver. Only clang ships libFuzzer.
if(QL_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QL_BUILD_FUZZERS needs clang: configure with CC=clang CXX=clang++")
  endif()
  if(QL_SANITIZE)
    message(FATAL_ERROR "QL_BUILD_FUZZERS brings its own sanitizers; leave QL_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
