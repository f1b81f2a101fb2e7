# End-to-end test support: starts the real korvane executable and talks HTTP
# to it. A tests/<area>/CMakeLists.txt includes this file:
#
#   include(${CMAKE_SOURCE_DIR}/tests/support/e2e.cmake)
#   korvane_e2e_test(auth SOURCES auth_e2e_test.cpp)
#
# and its tests include "support/harness.hpp"; their fixtures derive from the
# suite bases in support/server_suite.hpp (one server per suite) or
# support/suite.hpp (with the MariaDB peer and saved SQL connections).
include_guard(GLOBAL)
find_package(nlohmann_json REQUIRED)
add_library(korvane_e2e STATIC ${CMAKE_CURRENT_LIST_DIR}/harness.cpp)
target_include_directories(korvane_e2e PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(korvane_e2e PUBLIC nlohmann_json::nlohmann_json)
if(TARGET korvane)
  target_compile_definitions(korvane_e2e PRIVATE KORVANE_BIN_PATH="$<TARGET_FILE:korvane>")
endif()

# korvane_e2e_test(<name> SOURCES a_test.cpp [DEPS ...]): a GoogleTest binary
# <name>_e2e_test that runs against the built server, registered with ctest.
function(korvane_e2e_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT TARGET korvane)
    return()
  endif()
  add_executable(${name}_e2e_test ${ARG_SOURCES})
  target_link_libraries(${name}_e2e_test PRIVATE korvane_e2e ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  add_dependencies(${name}_e2e_test korvane)
  gtest_discover_tests(${name}_e2e_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS e2e TIMEOUT 120)
endfunction()
