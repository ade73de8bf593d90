# Build helpers shared by every folder, used by folder CMakeLists:
#   pelux_library(NAME [SOURCES files...] [LINK libs...])
#   pelux_program(NAME [SOURCES files...] [LINK libs...])
#   pelux_gtest(NAME [SOURCES files...] [LINK libs...] [LABELS ...] [TSAN] [NO_MAIN] [TIMEOUT s])
#   pelux_probe(NAME SOURCES files... [LINK libs...])
#   pelux_pytest(NAME FILE test_x.py [LABELS ...] [TIMEOUT s])
#   pelux_bench(NAME [SOURCES files...] [LINK libs...] [ARGS smoke args...])
#   pelux_test_code(TARGET)
#   pelux_fuzz(NAME [SOURCES files...] [LINK libs...] [MAX_LEN bytes])
# The ThreadSanitizer tree builds and registers only tests marked TSAN; the
# fuzz tree (clang, libFuzzer) only the fuzz targets and what they link.
# Targets: `programs` (every pelux_program, what `make run` needs),
# `tsan_tests`, `benches`.

include(GoogleTest)

set(PELUX_STACK_SCALE 1)
# The sanitizer trees keep line tables only: a report needs no more than
# function, file and line, and full debug information makes the test build
# a third slower. Configure with -DPELUX_DEBUG_INFO=-g to step through in gdb.
set(PELUX_DEBUG_INFO -g1 CACHE STRING "debug information of the sanitizer trees")
if(PELUX_SANITIZE)
  set(CMAKE_C_FLAGS_DEBUG "")
  set(CMAKE_CXX_FLAGS_DEBUG "")
endif()
# The sanitizer trees link a few hundred test programs: lld links them in
# half the time of the default linker.
find_program(PELUX_LLD ld.lld)
if(PELUX_SANITIZE AND PELUX_LLD)
  add_link_options(-fuse-ld=lld)
endif()
if(PELUX_SANITIZE STREQUAL "address")
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined
           -fno-omit-frame-pointer)
  add_compile_options(${_san} -O1 ${PELUX_DEBUG_INFO})
  add_link_options(${_san})
  set(PELUX_STACK_SCALE 4)
elseif(PELUX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -O1 ${PELUX_DEBUG_INFO})
  add_link_options(-fsanitize=thread)
  set(PELUX_STACK_SCALE 4)
elseif(PELUX_SANITIZE STREQUAL "fuzzer")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "the fuzz tree needs clang: "
                        "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Every library carries libFuzzer's coverage counters; only the fuzz
  # targets link its driver (pelux_fuzz).
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined
           -fno-omit-frame-pointer)
  add_compile_options(${_san} -fsanitize=fuzzer-no-link -O1 ${PELUX_DEBUG_INFO})
  add_link_options(${_san})
  # Element access out of range on the standard containers aborts: the
  # address sanitizer cannot see a read inside a short string's own object.
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  set(PELUX_STACK_SCALE 4)
elseif(PELUX_SANITIZE STREQUAL "")
  if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE Release CACHE STRING "" FORCE)
  endif()
else()
  message(FATAL_ERROR "PELUX_SANITIZE must be empty, address, thread or fuzzer")
endif()

add_compile_options(-Wall -Wextra)
add_compile_definitions(PELUX_STACK_SCALE=${PELUX_STACK_SCALE}
                        PELUX_SIM_BOARD=1)
include_directories(${PROJECT_SOURCE_DIR})

if(PELUX_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
endif()

set(PELUX_TSAN_TREE OFF)
if(PELUX_SANITIZE STREQUAL "thread")
  set(PELUX_TSAN_TREE ON)
endif()
set(PELUX_FUZZ_TREE OFF)
if(PELUX_SANITIZE STREQUAL "fuzzer")
  set(PELUX_FUZZ_TREE ON)
endif()
# A test-only fault for checking the fuzz machinery (fuzz/planted).
option(PELUX_GTEST_PER_CASE "run every GoogleTest case in a process of its own" OFF)
option(PELUX_FUZZ_PLANTED "fuzz tree: add the target with a planted fault" OFF)
set_property(GLOBAL PROPERTY PELUX_TSAN_TARGETS "")
set_property(GLOBAL PROPERTY PELUX_BENCH_TARGETS "")
set_property(GLOBAL PROPERTY PELUX_PROGRAM_TARGETS "")

# Test code (test programs, probes, test support) compiles without
# optimisation in the sanitizer trees, and in the address tree without the
# undefined-behaviour checks (which double its compile time): it builds much
# faster, and the product libraries it drives keep their level and both
# sanitizers, so faults are still caught where they live.
function(pelux_test_code target)
  if(PELUX_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
  if(PELUX_SANITIZE STREQUAL "address")
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
endfunction()
set_property(GLOBAL PROPERTY PELUX_FUZZ_TARGETS "")

# Sources of a folder: every .cpp/.c below it, except those of sub-folders
# that are modules of their own (have their own CMakeLists.txt).
function(_pelux_folder_sources out dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  file(GLOB_RECURSE subs CONFIGURE_DEPENDS "${dir}/*/CMakeLists.txt")
  foreach(s IN LISTS subs)
    get_filename_component(sd "${s}" DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${sd}/")
  endforeach()
  set(${out} "${srcs}" PARENT_SCOPE)
endfunction()

function(pelux_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LINK" ${ARGN})
  if(A_SOURCES)
    set(srcs ${A_SOURCES})
  else()
    _pelux_folder_sources(srcs "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${A_LINK})
endfunction()

function(pelux_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LINK" ${ARGN})
  if(A_SOURCES)
    set(srcs ${A_SOURCES})
  else()
    _pelux_folder_sources(srcs "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${A_LINK})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bin")
  set_property(GLOBAL APPEND PROPERTY PELUX_PROGRAM_TARGETS ${name})
endfunction()

# A GoogleTest program. Without SOURCES it takes every .cpp of the folder.
# It links the test main (fresh board root per program) unless NO_MAIN.
function(pelux_gtest name)
  cmake_parse_arguments(A "TSAN;NO_MAIN;PER_CASE" "TIMEOUT" "SOURCES;LINK;LABELS" ${ARGN})
  if((PELUX_TSAN_TREE AND NOT A_TSAN) OR PELUX_FUZZ_TREE)
    return()
  endif()
  if(A_SOURCES)
    set(srcs ${A_SOURCES})
  else()
    _pelux_folder_sources(srcs "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  add_executable(${name} ${srcs})
  pelux_test_code(${name})
  # GoogleTest's headers are parsed once for all test programs (C++ only:
  # a program with C sources parses them itself).
  set(c_srcs ${srcs})
  list(FILTER c_srcs INCLUDE REGEX "\\.c$")
  if(NOT c_srcs)
    set_target_properties(${name} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM test_headers)
  endif()
  set(main test_main)
  if(A_NO_MAIN)
    set(main "")
  endif()
  target_link_libraries(${name} PRIVATE ${A_LINK} ${main} GTest::gtest GTest::gmock)
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests")
  set(labels ${A_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  if(PELUX_TSAN_TREE)
    set(labels tsan)
    set_property(GLOBAL APPEND PROPERTY PELUX_TSAN_TARGETS ${name})
  endif()
  set(env "PELUX_SOURCE=${PROJECT_SOURCE_DIR};PELUX_BUILD=${PROJECT_BINARY_DIR}")
  if(A_PER_CASE OR PELUX_GTEST_PER_CASE)
    # One process per case: for programs whose cases share process-wide
    # state (singletons, the board) that one case leaves behind.
    set(timeout 300)
    if(A_TIMEOUT)
      set(timeout ${A_TIMEOUT})
    endif()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${labels}" TIMEOUT ${timeout} ENVIRONMENT "${env}")
  else()
    # The whole program in one process: a sanitizer process costs about
    # half a second to start and end, more than most cases take. The
    # failing cases are named in the program's output.
    set(timeout 1200)
    if(A_TIMEOUT)
      math(EXPR timeout "${A_TIMEOUT} * 4")
    endif()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1
             WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout}
      ENVIRONMENT "${env}")
  endif()
endfunction()

# A probe: a test tool that pytest drives, built beside the test programs
# (not in the ThreadSanitizer tree, where no pytest runs).
function(pelux_probe name)
  cmake_parse_arguments(A "" "" "SOURCES;LINK" ${ARGN})
  if(PELUX_TSAN_TREE OR PELUX_FUZZ_TREE)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  pelux_test_code(${name})
  target_link_libraries(${name} PRIVATE ${A_LINK})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests")
endfunction()

# A pytest file run by Debian's python3 as one ctest test.
function(pelux_pytest name)
  cmake_parse_arguments(A "" "FILE;TIMEOUT" "LABELS" ${ARGN})
  if(PELUX_TSAN_TREE OR PELUX_FUZZ_TREE)
    return()
  endif()
  set(labels ${A_LABELS})
  if(NOT labels)
    set(labels integration)
  endif()
  set(timeout 600)
  if(A_TIMEOUT)
    set(timeout ${A_TIMEOUT})
  endif()
  add_test(NAME ${name}
    COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider
            "${CMAKE_CURRENT_SOURCE_DIR}/${A_FILE}"
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout}
    ENVIRONMENT "PELUX_SOURCE=${PROJECT_SOURCE_DIR};PELUX_BUILD=${PROJECT_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")
endfunction()

# A benchmark: built in every non-TSan tree, smoke-run once in the test tree
# with ARGS (a tiny input) under the label "bench".
function(pelux_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LINK;ARGS" ${ARGN})
  if(PELUX_TSAN_TREE OR PELUX_FUZZ_TREE)
    return()
  endif()
  if(A_SOURCES)
    set(srcs ${A_SOURCES})
  else()
    _pelux_folder_sources(srcs "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${A_LINK})
  # The sanitizer tree only runs it as a smoke test.
  pelux_test_code(${name})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bench")
  set_property(GLOBAL APPEND PROPERTY PELUX_BENCH_TARGETS ${name})
  add_test(NAME ${name}_smoke COMMAND ${name} ${A_ARGS})
  set_tests_properties(${name}_smoke PROPERTIES LABELS bench TIMEOUT 300
    ENVIRONMENT "PELUX_SOURCE=${PROJECT_SOURCE_DIR};PELUX_BUILD=${PROJECT_BINARY_DIR};PELUX_BENCH_SMOKE=1")
endfunction()

# A libFuzzer target. Without SOURCES it is the folder's NAME.cpp. Its seed
# corpus is fuzz/corpus/NAME/ (required); a dictionary NAME.dict beside the
# source is used when present. It links fuzz_support (a fresh board root
# per process, fuzz/support/fuzz_support.h). The ctest test NAME (label
# "fuzz") runs every input of the corpus once: in the address tree through
# the replay driver (fuzz/support/replay_main.cpp), which is what `make test`
# runs, in the fuzz tree through libFuzzer. `make fuzz` runs the fuzz tree's
# target for real (scripts/run-fuzz). MAX_LEN bounds the inputs make fuzz
# makes. The thread and release trees skip it.
function(pelux_fuzz name)
  cmake_parse_arguments(A "" "MAX_LEN" "SOURCES;LINK" ${ARGN})
  set(corpus "${PROJECT_SOURCE_DIR}/fuzz/corpus/${name}")
  if(NOT IS_DIRECTORY "${corpus}")
    message(FATAL_ERROR "fuzz target ${name} has no seed corpus ${corpus}")
  endif()
  if(NOT PELUX_FUZZ_TREE AND NOT PELUX_SANITIZE STREQUAL "address")
    return()
  endif()
  if(A_SOURCES)
    set(srcs ${A_SOURCES})
  else()
    set(srcs "${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp")
  endif()
  set(dict "")
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${name}.dict")
    set(dict "${CMAKE_CURRENT_SOURCE_DIR}/${name}.dict")
  endif()
  set(max_len 0)
  if(A_MAX_LEN)
    set(max_len ${A_MAX_LEN})
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${A_LINK} fuzz_support)
  if(NOT PELUX_FUZZ_TREE)
    # A replay runs each input once: no optimisation needed.
    pelux_test_code(${name})
    target_link_libraries(${name} PRIVATE fuzz_replay)
    set_target_properties(${name} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/fuzzers" UNITY_BUILD OFF)
    add_test(NAME ${name} COMMAND ${name} "${corpus}")
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300
      ENVIRONMENT "PELUX_SOURCE=${PROJECT_SOURCE_DIR};PELUX_BUILD=${PROJECT_BINARY_DIR}")
    return()
  endif()
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  # Built by the tree's "all" although its folder is not; one file per
  # object, so a product source compiled in keeps its own file names.
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/fuzzers"
    EXCLUDE_FROM_ALL FALSE UNITY_BUILD OFF)
  set_property(GLOBAL APPEND PROPERTY PELUX_FUZZ_TARGETS ${name})
  set(crashes "${PROJECT_BINARY_DIR}/crashes/${name}")
  file(MAKE_DIRECTORY "${crashes}")
  # Replays the corpus only (-runs=0): deterministic, no time budget. A
  # crash, leak, sanitizer report or an input running over 5 s fails it.
  add_test(NAME ${name}
    COMMAND ${name} -runs=0 -timeout=5 -close_fd_mask=3
            "-artifact_prefix=${crashes}/" "${corpus}")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300
    ENVIRONMENT "PELUX_SOURCE=${PROJECT_SOURCE_DIR};PELUX_BUILD=${PROJECT_BINARY_DIR}")
  set_property(GLOBAL APPEND PROPERTY PELUX_FUZZ_LINES
               "${name}\t$<TARGET_FILE:${name}>\t${corpus}\t${max_len}\t${dict}")
endfunction()

# Called once at the end of the top-level CMakeLists.
function(pelux_finish)
  get_property(tsan GLOBAL PROPERTY PELUX_TSAN_TARGETS)
  add_custom_target(tsan_tests)
  if(tsan)
    add_dependencies(tsan_tests ${tsan})
  endif()
  get_property(programs GLOBAL PROPERTY PELUX_PROGRAM_TARGETS)
  add_custom_target(programs)
  if(programs)
    add_dependencies(programs ${programs})
  endif()
  get_property(bench GLOBAL PROPERTY PELUX_BENCH_TARGETS)
  add_custom_target(benches)
  if(bench)
    add_dependencies(benches ${bench})
  endif()
  get_property(fuzz GLOBAL PROPERTY PELUX_FUZZ_TARGETS)
  add_custom_target(fuzz_targets)
  if(fuzz)
    add_dependencies(fuzz_targets ${fuzz})
  endif()
  if(PELUX_FUZZ_TREE)
    # One line per target for scripts/run-fuzz, fields separated by tabs:
    # name, program, seed corpus, longest input (0: libFuzzer's choice),
    # dictionary (may be empty).
    get_property(lines GLOBAL PROPERTY PELUX_FUZZ_LINES)
    list(JOIN lines "\n" text)
    file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/fuzz-targets.txt" CONTENT "${text}\n")
  endif()
endfunction()
