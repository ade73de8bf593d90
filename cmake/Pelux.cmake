# Build helpers shared by every folder, used by folder CMakeLists:
#   pelux_library(NAME [SOURCES files...] [LINK libs...])
#   pelux_program(NAME [SOURCES files...] [LINK libs...])
#   pelux_gtest(NAME [SOURCES files...] [LINK libs...] [LABELS ...] [TSAN] [NO_MAIN]
#               [TIMEOUT s] [PROGRAM name] [PROCESSORS n])
#   pelux_probe(NAME SOURCES files... [LINK libs...])
#   pelux_pytest(NAME FILE test_x.py [LABELS ...] [TIMEOUT s] [PROCESSORS n])
#   pelux_bench(NAME [SOURCES files...] [LINK libs...] [ARGS smoke args...])
#   pelux_test_code(TARGET)
#   pelux_fuzz(NAME [SOURCES files...] [LINK libs...] [MAX_LEN bytes])
# The ThreadSanitizer tree builds and registers only tests marked TSAN; the
# fuzz tree (clang, libFuzzer) only the fuzz targets and what they link.
# Targets: `programs` (every pelux_program, what `make run` needs),
# `test_programs` (every GoogleTest program), `tsan_tests`, `benches`.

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
# Every tree links a few hundred test programs: lld links them in half the
# time of the default linker, and all trees resolve the static libraries
# alike (the default linker looks at an archive once, in command-line order,
# so a test program that links fine in one tree would not in another).
find_program(PELUX_LLD ld.lld)
if(PELUX_LLD)
  add_link_options(-fuse-ld=lld)
endif()
# A test tree holds a few hundred programs, each with the product libraries
# it drives; their size is what a test machine's disk must hold. The debug
# sections are kept compressed (the sanitizers' symbolizer reads them), and
# the address tree's programs are linked at a fixed address: a
# position-independent sanitizer program carries one dynamic relocation per
# pointer in the sanitizers' own tables, a quarter of its size.
if(PELUX_SANITIZE)
  add_link_options(-Wl,--compress-debug-sections=zlib)
endif()
# The build runs as many links at once as it has cores: each link on one
# thread takes a third less processor time than lld's thread pool.
if(PELUX_LLD AND PELUX_SANITIZE)
  add_link_options(-Wl,--threads=1)
endif()
if(PELUX_SANITIZE STREQUAL "address")
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined
           -fno-omit-frame-pointer)
  add_compile_options(${_san} -O1 ${PELUX_DEBUG_INFO})
  add_link_options(${_san} -no-pie)
  set(PELUX_STACK_SCALE 4)
elseif(PELUX_SANITIZE STREQUAL "thread")
  # Without optimisation: the thread tree builds only the tests that run in
  # it, and its build costs more processor time than the optimisation saves
  # them (every memory access stays one the sanitizer sees).
  add_compile_options(-fsanitize=thread -O0 ${PELUX_DEBUG_INFO})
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
# Its C++ sources take the test programs' precompiled headers (built with
# these options) in place of the product code's.
function(pelux_test_code target)
  if(PELUX_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
  if(PELUX_SANITIZE STREQUAL "address")
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
  if(PELUX_SANITIZE MATCHES "^(address|thread)$" AND NOT target STREQUAL "test_headers")
    get_target_property(srcs ${target} SOURCES)
    list(FILTER srcs INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    if(srcs)
      set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM test_headers)
    endif()
  endif()
endfunction()

# Product code (libraries and programs) of a sanitizer tree takes the
# product headers precompiled once (product_headers, top CMakeLists).
function(_pelux_product_headers target)
  if(PELUX_SANITIZE MATCHES "^(address|thread)$")
    set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM product_headers)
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
  _pelux_product_headers(${name})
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
  _pelux_product_headers(${name})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bin")
  set_property(GLOBAL APPEND PROPERTY PELUX_PROGRAM_TARGETS ${name})
endfunction()

# A GoogleTest program. Without SOURCES it takes every .cpp of the folder.
# It links the test main (fresh board root per process) unless NO_MAIN.
#
# Each call is one ctest test (NAME), but not a program of its own: the
# calls of one module folder (the first folder below tests/) are built into
# one program, tests/<folder>_tests, that runs as NAME with a filter on the
# suites of NAME's sources. So a call still runs in a process of its own
# (one board, one clock, one Init of a flat interface), and a module's test
# code is linked once instead of once per call. Calls that link a test
# double (a library named *_double, which takes the place of product code)
# or NO_MAIN go to a program of their own per set of doubles
# (<folder>_<doubles>_tests); PROGRAM names the program outright, for a
# call whose sources define product functions themselves. A suite name
# belongs to one call of a program (the configure step says which clash).
# Unity builds merge only the sources of one call.
function(pelux_gtest name)
  cmake_parse_arguments(A "TSAN;NO_MAIN" "TIMEOUT;PROGRAM;PROCESSORS" "SOURCES;LINK;LABELS" ${ARGN})
  if((PELUX_TSAN_TREE AND NOT A_TSAN) OR PELUX_FUZZ_TREE)
    return()
  endif()
  if(A_SOURCES)
    set(srcs "")
    foreach(s IN LISTS A_SOURCES)
      get_filename_component(abs "${s}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      list(APPEND srcs "${abs}")
    endforeach()
  else()
    _pelux_folder_sources(srcs "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  _pelux_gtest_suites(suites "${srcs}")
  if(NOT suites)
    message(FATAL_ERROR "pelux_gtest(${name}): no TEST, TEST_F or TEST_P in its sources")
  endif()

  set(prog "${A_PROGRAM}")
  if(NOT prog)
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
    string(REGEX REPLACE "/.*" "" top "${rel}")
    string(TOLOWER "${top}" prog)
    set(doubles ${A_LINK})
    list(FILTER doubles INCLUDE REGEX "_double$")
    list(SORT doubles)
    foreach(d IN LISTS doubles)
      string(REGEX REPLACE "_double$" "" d "${d}")
      string(APPEND prog "_${d}")
    endforeach()
    if(A_NO_MAIN)
      string(APPEND prog "_nomain")
    endif()
    string(APPEND prog "_tests")
  endif()

  get_property(progs GLOBAL PROPERTY PELUX_GTEST_PROGRAMS)
  if(NOT prog IN_LIST progs)
    set_property(GLOBAL APPEND PROPERTY PELUX_GTEST_PROGRAMS ${prog})
    set_property(GLOBAL PROPERTY PELUX_GTEST_${prog}_NO_MAIN ${A_NO_MAIN})
  endif()
  foreach(suite IN LISTS suites)
    get_property(owner GLOBAL PROPERTY PELUX_GTEST_${prog}_SUITE_${suite})
    if(owner AND NOT owner STREQUAL name)
      set_property(GLOBAL APPEND PROPERTY PELUX_GTEST_CLASHES
        "  ${suite}: ${owner} and ${name} (${prog})")
    endif()
    set_property(GLOBAL PROPERTY PELUX_GTEST_${prog}_SUITE_${suite} ${name})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY PELUX_GTEST_${prog}_SOURCES ${srcs})
  set_property(GLOBAL APPEND PROPERTY PELUX_GTEST_${prog}_LINK ${A_LINK})
  set_property(GLOBAL APPEND PROPERTY PELUX_GTEST_${prog}_CALLS ${name})
  foreach(s IN LISTS srcs)
    # One unity file per call, as when each call was a program.
    set_property(GLOBAL PROPERTY PELUX_GTEST_UNITY_${s} ${name})
  endforeach()

  # "Suite.*" for plain and fixture tests, "*/Suite.*" for the instances
  # of a parameterised suite.
  set(filter "")
  foreach(suite IN LISTS suites)
    list(APPEND filter "${suite}.*" "*/${suite}.*")
  endforeach()
  list(JOIN filter ":" filter)

  set(labels ${A_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  if(PELUX_TSAN_TREE)
    set(labels tsan)
  endif()
  set(env "PELUX_SOURCE=${PROJECT_SOURCE_DIR};PELUX_BUILD=${PROJECT_BINARY_DIR}")
  if(PELUX_GTEST_PER_CASE)
    # One process per case, to look into a case that leaves process-wide
    # state behind. The cases are listed once the program exists
    # (pelux_finish).
    set(timeout 300)
    if(A_TIMEOUT)
      set(timeout ${A_TIMEOUT})
    endif()
    set_property(GLOBAL APPEND PROPERTY PELUX_GTEST_PER_CASE_CALLS ${name})
    set_property(GLOBAL PROPERTY PELUX_GTEST_CALL_${name}_PER_CASE
      "${prog}" "${filter}" "${CMAKE_CURRENT_BINARY_DIR}" "${timeout}")
    set_property(GLOBAL PROPERTY PELUX_GTEST_CALL_${name}_LABELS "${labels}")
  else()
    # The whole call in one process: a sanitizer process costs about
    # half a second to start and end, more than most cases take. The
    # failing cases are named in the output.
    set(timeout 1200)
    if(A_TIMEOUT)
      math(EXPR timeout "${A_TIMEOUT} * 4")
    endif()
    add_test(NAME ${name} COMMAND ${prog} --gtest_brief=1 "--gtest_filter=${filter}"
             WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout}
      ENVIRONMENT "${env}")
    _pelux_test_processors(${name} "${A_PROCESSORS}")
  endif()
endfunction()

# The suite runs three tests per core (scripts/test-all): most wait on
# peers, sockets and clocks for most of their time. A test that keeps a
# core busy says so with PROCESSORS (slots of a third of a core: 3 for a
# whole core), so that no more of them run at once than there are cores.
function(_pelux_test_processors name processors)
  if(processors)
    set_tests_properties(${name} PROPERTIES PROCESSORS ${processors})
  endif()
endfunction()

# The suites a test source defines (TEST, TEST_F, TEST_P: the first
# argument, on the macro's own line).
function(_pelux_gtest_suites out srcs)
  set(suites "")
  foreach(s IN LISTS srcs)
    if(NOT s MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    file(STRINGS "${s}" lines REGEX "^[ \t]*TEST(_F|_P)?[ \t]*\\([ \t]*[A-Za-z_][A-Za-z_0-9]*[ \t]*,")
    foreach(l IN LISTS lines)
      if(l MATCHES "^[ \t]*TEST(_F|_P)?[ \t]*\\([ \t]*([A-Za-z_][A-Za-z_0-9]*)[ \t]*,")
        list(APPEND suites "${CMAKE_MATCH_2}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  set(${out} "${suites}" PARENT_SCOPE)
endfunction()

# The programs of the pelux_gtest calls (see there), made once every folder
# has added its calls.
function(_pelux_gtest_programs)
  get_property(clashes GLOBAL PROPERTY PELUX_GTEST_CLASHES)
  if(clashes)
    list(JOIN clashes "\n" text)
    message(FATAL_ERROR "suites of two pelux_gtest calls built into one program "
                        "(rename one of each pair):\n${text}")
  endif()
  get_property(progs GLOBAL PROPERTY PELUX_GTEST_PROGRAMS)
  foreach(prog IN LISTS progs)
    get_property(srcs GLOBAL PROPERTY PELUX_GTEST_${prog}_SOURCES)
    get_property(link GLOBAL PROPERTY PELUX_GTEST_${prog}_LINK)
    get_property(no_main GLOBAL PROPERTY PELUX_GTEST_${prog}_NO_MAIN)
    list(REMOVE_DUPLICATES srcs)
    list(REMOVE_DUPLICATES link)
    # Doubles first, so what they define is taken before the product
    # libraries' archives are searched.
    set(doubles ${link})
    list(FILTER doubles INCLUDE REGEX "_double$")
    list(FILTER link EXCLUDE REGEX "_double$")
    set(c_srcs ${srcs})
    list(FILTER c_srcs INCLUDE REGEX "\\.c$")
    list(FILTER srcs EXCLUDE REGEX "\\.c$")
    add_executable(${prog} ${srcs})
    pelux_test_code(${prog})
    # GoogleTest's headers are parsed once for all test programs (C++ only:
    # the C sources are a library of their own).
    set_target_properties(${prog} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM test_headers
      UNITY_BUILD_MODE GROUP
      RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests")
    foreach(s IN LISTS srcs)
      get_property(call GLOBAL PROPERTY PELUX_GTEST_UNITY_${s})
      set_source_files_properties("${s}" PROPERTIES UNITY_GROUP ${call})
    endforeach()
    if(c_srcs)
      add_library(${prog}_c OBJECT ${c_srcs})
      pelux_test_code(${prog}_c)
      target_link_libraries(${prog}_c PRIVATE ${link})
      target_link_libraries(${prog} PRIVATE ${prog}_c)
    endif()
    set(main test_main)
    if(no_main)
      set(main "")
    endif()
    target_link_libraries(${prog} PRIVATE ${doubles} ${link} ${main} GTest::gtest GTest::gmock)
    if(PELUX_TSAN_TREE)
      set_property(GLOBAL APPEND PROPERTY PELUX_TSAN_TARGETS ${prog})
    endif()
  endforeach()

  add_custom_target(test_programs)
  if(progs)
    add_dependencies(test_programs ${progs})
  endif()

  get_property(calls GLOBAL PROPERTY PELUX_GTEST_PER_CASE_CALLS)
  set(env "PELUX_SOURCE=${PROJECT_SOURCE_DIR};PELUX_BUILD=${PROJECT_BINARY_DIR}")
  foreach(call IN LISTS calls)
    get_property(f GLOBAL PROPERTY PELUX_GTEST_CALL_${call}_PER_CASE)
    get_property(labels GLOBAL PROPERTY PELUX_GTEST_CALL_${call}_LABELS)
    list(GET f 0 prog)
    list(GET f 1 filter)
    list(GET f 2 dir)
    list(GET f 3 timeout)
    gtest_discover_tests(${prog}
      DISCOVERY_MODE PRE_TEST TEST_FILTER "${filter}" WORKING_DIRECTORY "${dir}"
      PROPERTIES LABELS "${labels}" TIMEOUT ${timeout} ENVIRONMENT "${env}")
  endforeach()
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
  cmake_parse_arguments(A "" "FILE;TIMEOUT;PROCESSORS" "LABELS" ${ARGN})
  if(PELUX_TSAN_TREE OR PELUX_FUZZ_TREE)
    return()
  endif()
  set(labels ${A_LABELS})
  if(NOT labels)
    set(labels integration)
  endif()
  # Only ends a hang: with three tests per core on a busy machine a long
  # file's waits stretch well past their quiet time.
  set(timeout 1200)
  if(A_TIMEOUT)
    set(timeout ${A_TIMEOUT})
  endif()
  add_test(NAME ${name}
    COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider
            "${CMAKE_CURRENT_SOURCE_DIR}/${A_FILE}"
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
  # Compiled Python (also pytest's rewritten test files) is kept in the
  # build tree, never beside the sources: without it every test file, every
  # simulated cloud and every helper it starts compiles the same modules
  # again. An empty PYTHONDONTWRITEBYTECODE lets Python write there.
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout}
    ENVIRONMENT "PELUX_SOURCE=${PROJECT_SOURCE_DIR};PELUX_BUILD=${PROJECT_BINARY_DIR};PYTHONDONTWRITEBYTECODE=;PYTHONPYCACHEPREFIX=${PROJECT_BINARY_DIR}/pycache")
  _pelux_test_processors(${name} "${A_PROCESSORS}")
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
  # The time-out only ends a hang: a smoke run times its reference beside
  # ours, and on a busy machine both stretch well past their quiet time.
  set_tests_properties(${name}_smoke PROPERTIES LABELS bench TIMEOUT 1200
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
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 1200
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
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 1200
    ENVIRONMENT "PELUX_SOURCE=${PROJECT_SOURCE_DIR};PELUX_BUILD=${PROJECT_BINARY_DIR}")
  set_property(GLOBAL APPEND PROPERTY PELUX_FUZZ_LINES
               "${name}\t$<TARGET_FILE:${name}>\t${corpus}\t${max_len}\t${dict}")
endfunction()

# Each target's kind for scripts/build-share, which sums the build time of
# the tree's .ninja_log by kind: "test" (tests/, the test programs, GoogleTest's
# precompiled headers), "product", "other" (sim/, fuzz/, bench/). One line
# per target, fields separated by tabs: kind, the object folder (relative to
# the tree), the built file (or "-").
function(_pelux_target_kinds)
  get_property(progs GLOBAL PROPERTY PELUX_GTEST_PROGRAMS)
  set(dirs "${PROJECT_SOURCE_DIR}")
  set(lines "")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subs})
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${dir}")
    string(REGEX REPLACE "/.*" "" top "${rel}")
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "UTILITY" OR type STREQUAL "INTERFACE_LIBRARY")
        continue()
      endif()
      set(kind product)
      string(REGEX REPLACE "_c$" "" base "${t}")
      if(top STREQUAL "tests" OR t STREQUAL "test_headers" OR base IN_LIST progs)
        set(kind test)
      elseif(top MATCHES "^(sim|fuzz|bench)$")
        set(kind other)
      endif()
      set(objdir "CMakeFiles/${t}.dir/")
      if(rel)
        set(objdir "${rel}/${objdir}")
      endif()
      set(file "-")
      if(NOT type STREQUAL "OBJECT_LIBRARY")
        set(file "$<TARGET_FILE:${t}>")
      endif()
      list(APPEND lines "${kind}\t${objdir}\t${file}")
    endforeach()
  endwhile()
  list(JOIN lines "\n" text)
  file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/target-kinds.txt" CONTENT "${text}\n")
endfunction()

# Called once at the end of the top-level CMakeLists.
function(pelux_finish)
  _pelux_gtest_programs()
  _pelux_target_kinds()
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
