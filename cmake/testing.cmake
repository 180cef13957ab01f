include(GoogleTest)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # Debian ships GoogleTest as 64-bit libraries and as source; a 32-bit build
  # compiles the source itself.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Its CMake project already defines the GTest:: aliases (googletest 1.12).
  foreach(lib gtest gtest_main gmock)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
  find_program(QL_QEMU_I386 qemu-i386 REQUIRED)
  set(QL_TEST_EMULATOR ${QL_QEMU_I386})
else()
  find_package(GTest REQUIRED)
  set(QL_TEST_EMULATOR "")
endif()

# ql_test(name SOURCES ... LIBS ...): one GoogleTest executable, its cases
# registered with ctest. 32-bit test programs run under qemu-i386, since the
# kernels we run on cannot execute i386 programs directly.
function(ql_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  ql_warnings(${name})
  if(QL_TEST_EMULATOR)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${QL_TEST_EMULATOR})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# Where the tests' stand-ins for outside libraries land: fake back ends, one
# directory per variant, and the test Media SDK runtime (tests/cmake).
set(QL_FAKE_DIR ${CMAKE_BINARY_DIR}/lib/fakes)
set(QL_FAKE_MFX_DIR ${QL_FAKE_DIR}/mfx_runtime)

# ql_use_fake_mfx_runtime(target): the program's dispatcher finds the test
# runtime through the program's RPATH (DT_RPATH, which dlopen calls from
# libraries honour, unlike DT_RUNPATH).
function(ql_use_fake_mfx_runtime target)
  set_property(TARGET ${target} APPEND PROPERTY BUILD_RPATH ${QL_FAKE_MFX_DIR})
  target_link_options(${target} PRIVATE -Wl,--disable-new-dtags)
  add_dependencies(${target} fake_mfx_runtime)
endfunction()
