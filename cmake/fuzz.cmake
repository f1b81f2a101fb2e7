# Fuzz targets. One line in a component's CMakeLists.txt adds one:
#
#   korvane_fuzz(http_head SOURCES http_head_fuzz.cpp DEPS korvane_http)
#
# The source defines
#   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
# and the seed corpus is the folder fuzz/<name>/ beside it (CORPUS <dir>
# picks another; a file fuzz/<name>.dict, when present, is its dictionary;
# ARGS adds libFuzzer flags such as -max_len=65536).
#
# With KORVANE_FUZZ (the sanitizer tree sets it) the target links Debian's
# libFuzzer runtime and ctest runs it for KORVANE_FUZZ_SECONDS from the seeds
# (tests/fuzz/run.sh: a crash, a sanitizer report or an input taking over 1 s
# fails). Without it the target is a replay of the seed corpus, so every tree
# builds the fuzz sources and runs their seeds.
#
# g++ cannot emit the coverage hooks libFuzzer reads, so the libraries named
# in DEPS are built with -fsanitize-coverage=trace-pc,trace-cmp and tests/fuzz/coverage.cpp
# turns the trace-pc calls into 8-bit counters libFuzzer registers as usual.
option(KORVANE_FUZZ "Link fuzz targets with libFuzzer and run them under ctest" OFF)
set(KORVANE_FUZZ_SECONDS 20 CACHE STRING "How long ctest runs each fuzz target")

set(KORVANE_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests/fuzz)
get_filename_component(KORVANE_FUZZ_DIR ${KORVANE_FUZZ_DIR} ABSOLUTE)
set(KORVANE_FUZZ_COVERAGE_FLAGS -fsanitize-coverage=trace-pc,trace-cmp)

if(KORVANE_FUZZ)
  if(NOT KORVANE_SANITIZE)
    message(FATAL_ERROR "KORVANE_FUZZ needs KORVANE_SANITIZE (e.g. address,undefined)")
  endif()
  execute_process(COMMAND clang++ -print-resource-dir OUTPUT_VARIABLE clang_resource
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE clang_rc)
  set(libfuzzer_archive ${clang_resource}/lib/linux/libclang_rt.fuzzer-x86_64.a)
  if(NOT clang_rc EQUAL 0 OR NOT EXISTS ${libfuzzer_archive})
    message(FATAL_ERROR "KORVANE_FUZZ needs Debian's libFuzzer (clang, libclang-rt-dev): ${libfuzzer_archive}")
  endif()
  # The runtime's own trace-pc hook only aborts; weakened, ours wins.
  set(KORVANE_LIBFUZZER ${CMAKE_BINARY_DIR}/libfuzzer-weak-trace-pc.a)
  add_custom_command(OUTPUT ${KORVANE_LIBFUZZER}
                     COMMAND objcopy --weaken-symbol=__sanitizer_cov_trace_pc ${libfuzzer_archive} ${KORVANE_LIBFUZZER}
                     DEPENDS ${libfuzzer_archive} VERBATIM)
  add_custom_target(korvane_libfuzzer DEPENDS ${KORVANE_LIBFUZZER})
  # Instrumented libraries also go into unit tests, which get this no-op hook.
  add_library(korvane_fuzz_hook_stub STATIC ${KORVANE_FUZZ_DIR}/hook_stub.cpp)
endif()

function(korvane_fuzz name)
  if(NOT KORVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS;ARGS" ${ARGN})
  if(NOT ARG_CORPUS)
    set(ARG_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name})
  endif()
  if(NOT IS_DIRECTORY ${ARG_CORPUS})
    # It runs from an empty input then, which finds far less.
    message(WARNING "fuzz target ${name} has no seed corpus at ${ARG_CORPUS}")
    set(ARG_CORPUS ${KORVANE_FUZZ_DIR}/empty_corpus)
  endif()
  set(dict ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name}.dict)
  set(target ${name}_fuzz)
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(KORVANE_FUZZ)
    target_sources(${target} PRIVATE ${KORVANE_FUZZ_DIR}/coverage.cpp)
    # Not on coverage.cpp itself: its hook would call itself.
    set_source_files_properties(${ARG_SOURCES} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "${KORVANE_FUZZ_COVERAGE_FLAGS}")
    add_dependencies(${target} korvane_libfuzzer)
    target_link_libraries(${target} PRIVATE ${KORVANE_LIBFUZZER})
    set_property(GLOBAL APPEND PROPERTY KORVANE_FUZZ_LIBS ${ARG_DEPS})
    set(args ${ARG_ARGS})
    if(EXISTS ${dict})
      list(APPEND args -dict=${dict})
    endif()
    add_test(NAME fuzz.${name}
             COMMAND bash ${KORVANE_FUZZ_DIR}/run.sh $<TARGET_FILE:${target}> ${ARG_CORPUS} ${KORVANE_FUZZ_SECONDS} ${args})
    # Started first: they are the longest tests and would otherwise end the run alone.
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300 COST 10000)
    # For bench/fuzz.sh: name, binary, corpus, flags.
    string(REPLACE ";" " " args_text "${args}")
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz/${name}.target
         CONTENT "$<TARGET_FILE:${target}>\n${ARG_CORPUS}\n${args_text}\n")
  else()
    target_sources(${target} PRIVATE ${KORVANE_FUZZ_DIR}/replay_main.cpp)
    add_test(NAME fuzz_replay.${name} COMMAND ${target} ${ARG_CORPUS})
    set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS fuzz TIMEOUT 120)
  endif()
endfunction()

# Once every component is in: the libraries a fuzz target names get the
# coverage hooks (their other users link the no-op stub). Only those: the
# whole tree instrumented would slow every sanitizer test for little signal.
function(korvane_fuzz_instrument)
  get_property(libs GLOBAL PROPERTY KORVANE_FUZZ_LIBS)
  list(REMOVE_DUPLICATES libs)
  foreach(lib ${libs})
    if(NOT TARGET ${lib} OR NOT lib MATCHES "^korvane_")
      continue()
    endif()
    get_target_property(type ${lib} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      target_compile_options(${lib} PRIVATE ${KORVANE_FUZZ_COVERAGE_FLAGS})
      target_link_libraries(${lib} PUBLIC korvane_fuzz_hook_stub)
    endif()
  endforeach()
endfunction()

if(KORVANE_FUZZ)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL korvane_fuzz_instrument)
endif()
