# A test that runs longer than this (seconds) fails with its name, so that
# one that hangs stops neither the run nor the tests after it. The longest
# take a few minutes under ThreadSanitizer.
set(TV_TEST_TIMEOUT 900)

# A test that holds much memory under the sanitizers (1.1 GB and more of
# peak resident memory under AddressSanitizer: every engine test program
# starts at about 0.9 GB, the engine library's relocated sanitizer data)
# counts as this many processors, so that `ctest -j` runs fewer of them
# side by side and a run fits the machine on any core count.
set(TV_HEAVY_TEST_PROCESSORS 2)

# tv_add_test(<name> SOURCES <files...> [LIBS <targets...>] [NO_DISCOVERY]
#             [HEAVY <gtest filter>] [ALONE <gtest filter>])
# One GoogleTest executable, registered with CTest test by test (unless
# NO_DISCOVERY: the caller registers it, e.g. once per environment). The
# tests HEAVY's filter selects ("*" for all) count as
# TV_HEAVY_TEST_PROCESSORS processors; those ALONE's selects run with no
# other test beside them (several gigabytes under a sanitizer).
include(GoogleTest)
function(tv_add_test name)
  cmake_parse_arguments(T "NO_DISCOVERY" "HEAVY;ALONE" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # Test programs link as fixed-position executables: a sanitizer build's
  # test binary is then a third smaller (no dynamic relocations).
  target_link_options(${name} PRIVATE -no-pie)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(TV_SANITIZE)
    # Lets the sanitizers watch the memory of TBB's allocator too.
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/doubles/tbb_allocator_shim.cpp)
    target_link_libraries(${name} PRIVATE TBB::tbb)
  endif()
  if(T_NO_DISCOVERY)
    return()
  endif()
  set(discover DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  set(set_apart "")
  if(T_HEAVY)
    gtest_discover_tests(${name} ${discover} TEST_FILTER "${T_HEAVY}"
      PROPERTIES TIMEOUT ${TV_TEST_TIMEOUT} PROCESSORS ${TV_HEAVY_TEST_PROCESSORS})
    list(APPEND set_apart "${T_HEAVY}")
  endif()
  if(T_ALONE)
    gtest_discover_tests(${name} ${discover} TEST_FILTER "${T_ALONE}"
      PROPERTIES TIMEOUT ${TV_TEST_TIMEOUT} RUN_SERIAL TRUE)
    list(APPEND set_apart "${T_ALONE}")
  endif()
  if(NOT set_apart)
    gtest_discover_tests(${name} ${discover} PROPERTIES TIMEOUT ${TV_TEST_TIMEOUT})
  elseif(NOT "*" IN_LIST set_apart)
    list(JOIN set_apart ":" excluded)
    gtest_discover_tests(${name} ${discover} TEST_FILTER "-${excluded}" PROPERTIES TIMEOUT ${TV_TEST_TIMEOUT})
  endif()
endfunction()

# tv_add_bench(<name> SOURCES <files...> [LIBS <targets...>])
function(tv_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# tv_add_exports_test(<name> <library target> <file listing the exports>)
# Fails when the library's dynamic symbols differ from the list.
function(tv_add_exports_test name library expected)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIB=$<TARGET_FILE:${library}>
            -DEXPECTED=${expected} -P ${PROJECT_SOURCE_DIR}/cmake/CheckExports.cmake)
endfunction()
