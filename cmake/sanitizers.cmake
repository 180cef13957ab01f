if(QL_SANITIZE)
  add_compile_options(-fsanitize=${QL_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QL_SANITIZE})
  # Bounds and precondition checks in the standard library: an out-of-range
  # operator[] or front() on an empty container stops the run like the
  # sanitizers do.
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
endif()

# ThreadSanitizer builds: ctest hands every test (and every process a test
# starts) the project's suppression file, ahead of any TSAN_OPTIONS of the
# caller's own.
if(QL_SANITIZE MATCHES "thread")
  set(QL_TSAN_ENV_SCRIPT ${CMAKE_BINARY_DIR}/tsan_environment.cmake)
  file(WRITE ${QL_TSAN_ENV_SCRIPT}
    "set(ENV{TSAN_OPTIONS} \"suppressions='${PROJECT_SOURCE_DIR}/tests/tsan_suppressions.txt' \$ENV{TSAN_OPTIONS}\")\n")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES
    ${QL_TSAN_ENV_SCRIPT})
endif()
