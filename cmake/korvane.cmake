# Helpers shared by every component's CMakeLists.txt.
#
#   korvane_library(<name> SOURCES a.cpp b.cpp DEPS korvane_base PkgConfig::X)
#     builds the static library korvane_<name>; its headers are included as
#     "<name>/file.hpp" (the src/ directory is on the include path).
#   korvane_test(<name> SOURCES a_test.cpp DEPS korvane_<name>)
#     builds <name>_test with GoogleTest/GMock and registers its cases with ctest.
find_package(PkgConfig REQUIRED)

function(korvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(korvane_${name} STATIC ${ARG_SOURCES})
  target_include_directories(korvane_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(korvane_${name} PUBLIC ${ARG_DEPS})
endfunction()

function(korvane_test name)
  if(NOT KORVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_test ${ARG_SOURCES})
  target_include_directories(${name}_test PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name}_test PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  # Tests that need a peer read its address from the environment set by
  # scripts/test.sh; discovery happens at test time so peers need not run at build.
  gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/fuzz.cmake)
