# Shared helpers for module folders.
#
# box_add_module(<target> [DEPS <targets>...] [SOURCES <extra>...])
#   A static library from every .c/.cpp file under src/ of the current folder,
#   with include/ as its public include directory.
#
# box_add_tests(<folder-name> [DEPS <targets>...] [SOURCES <extra>...])
#   One GoogleTest binary <folder-name>_tests from every .cpp under tests/,
#   registered with CTest; every test carries the label <folder-name>.

# The project's own targets warn with -Wall -Wextra; with BOX_WERROR (CI sets it) every warning
# of theirs fails the build.
set(BOX_WARNINGS -Wall -Wextra)
if(BOX_WERROR)
  list(APPEND BOX_WARNINGS -Werror)
endif()
# The test programs' own sources are compiled for debugging (-Og, with full debug information):
# they are most of the build's compile time, and -Og takes about half of -O2's while keeping
# every variable visible in a debugger. The modules, tools and the box they test are built as
# the build type says (RelWithDebInfo: -O2 -g).
set(BOX_TEST_OPTIMIZE $<$<CONFIG:RelWithDebInfo>:-Og>)

function(box_add_module target)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  if(NOT srcs AND NOT ARG_SOURCES)
    # A module whose sources have not arrived yet: headers only.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} Threads::Threads)
    return()
  endif()
  add_library(${target} STATIC ${srcs} ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_compile_options(${target} PRIVATE ${BOX_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

function(box_add_tests folder)
  if(NOT BOX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT srcs AND NOT ARG_SOURCES)
    return()
  endif()
  set(target ${folder}_tests)
  add_executable(${target} ${srcs} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${BOX_WARNINGS} ${BOX_TEST_OPTIMIZE})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads ${CMAKE_DL_LIBS})
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  if(SANITIZE MATCHES "undefined")
    # The engine library is built without run-time type information. When a test destroys the
    # engine's VM, the engine releases shared_ptr control blocks of its own types through the
    # test program's copy of shared_ptr's release (the executable's copy takes the place of
    # the library's), and that copy's dynamic-type check cannot know those types.
    target_compile_options(${target} PRIVATE -fno-sanitize=vptr)
  endif()
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${folder} TIMEOUT 300
    DISCOVERY_MODE PRE_TEST)
endfunction()

# box_add_bench(<name> SOURCES <files>... DEPS <targets>... [SMOKE_ARGS <args>...]
#               [SMOKE_NEEDS <programs>...] [SMOKE_FIGURES <regex>] [NO_SMOKE])
#   A Google Benchmark program, with its smoke run in the `bench` label: every case once
#   (BOX_BENCH_SMOKE=1, see bench/bench_smoke.h), plus SMOKE_ARGS (e.g. a filter to the smallest
#   sizes); SMOKE_NEEDS are the programs it starts as its references (skipped without them).
#   A program that prints its own figures instead gives SMOKE_FIGURES (a line of them), and is
#   run with SMOKE_ARGS alone; NO_SMOKE leaves out the smoke run of a program that a bench
#   script runs (its smoke run is the script's).
function(box_add_bench name)
  if(NOT BOX_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "NO_SMOKE" "SMOKE_FIGURES" "DEPS;SOURCES;SMOKE_ARGS;SMOKE_NEEDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${BOX_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
  if(ARG_NO_SMOKE)
  elseif(ARG_SMOKE_FIGURES)
    box_add_bench_smoke(${name} NEEDS ${ARG_SMOKE_NEEDS} FIGURES ${ARG_SMOKE_FIGURES}
      COMMAND $<TARGET_FILE:${name}> ${ARG_SMOKE_ARGS})
  else()
    box_add_bench_smoke(${name} NEEDS ${ARG_SMOKE_NEEDS}
      COMMAND $<TARGET_FILE:${name}> --benchmark_min_time=0 --benchmark_repetitions=1 ${ARG_SMOKE_ARGS})
  endif()
endfunction()

# box_add_bench_smoke(<name> [NEEDS <programs>...] [FIGURES <regex>] [TIMEOUT <s>] COMMAND <command>...)
#   The smoke run of a benchmark (test BenchSmoke.<name>, label bench) through
#   bench/smoke_run.py: BOX_BENCH_SMOKE=1 in its environment, passed when it ran to its end and
#   printed a line matching FIGURES (default: a Google Benchmark result), skipped with its
#   reason when a program of NEEDS is missing or the command exits 77.
function(box_add_bench_smoke name)
  cmake_parse_arguments(ARG "" "FIGURES;TIMEOUT" "NEEDS;COMMAND" ${ARGN})
  find_program(BOX_SMOKE_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(BOX_SMOKE_PYTHON NAMES python3 REQUIRED)
  set(args)
  foreach(program IN LISTS ARG_NEEDS)
    list(APPEND args --needs ${program})
  endforeach()
  if(ARG_FIGURES)
    list(APPEND args --figures ${ARG_FIGURES})
  endif()
  if(NOT ARG_TIMEOUT)
    # A box-level script alone takes up to about 50 s; beside a loaded suite it may take
    # several times that, and the smoke run only asks that it ends.
    set(ARG_TIMEOUT 240)
  endif()
  math(EXPR ctest_timeout "${ARG_TIMEOUT} + 20")
  add_test(NAME BenchSmoke.${name}
           COMMAND ${BOX_SMOKE_PYTHON} ${PROJECT_SOURCE_DIR}/bench/smoke_run.py ${args} --timeout ${ARG_TIMEOUT}
                   -- ${ARG_COMMAND}
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(BenchSmoke.${name} PROPERTIES LABELS bench SKIP_RETURN_CODE 77 TIMEOUT ${ctest_timeout})
endfunction()

# add_ts_fixture(<name> <description.json> [SEEDS])
#   Builds the transport stream <name>.ts and its sidecar <name>.sidecar.json into
#   ${CMAKE_CURRENT_BINARY_DIR}/fixtures with the ts_sections tool (and ffmpeg, when the
#   description has a "stream"); the target ts_fixture_<name> makes them. With SEEDS every
#   section is also written to a file of its own in fixtures/<name>_seeds (a fuzz seed
#   corpus). The path of the stream is left in the variable TS_FIXTURE_<name> of the
#   calling scope.
function(add_ts_fixture name description)
  cmake_parse_arguments(ARG "SEEDS" "" "" ${ARGN})
  get_filename_component(desc ${description} ABSOLUTE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/fixtures)
  set(out ${dir}/${name}.ts)
  set(seeds)
  if(ARG_SEEDS)
    set(seeds --sections-dir ${dir}/${name}_seeds)
  endif()
  add_custom_command(OUTPUT ${out} ${dir}/${name}.sidecar.json
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ts_sections --description ${desc} --out ${out} --sidecar ${dir}/${name}.sidecar.json ${seeds}
    DEPENDS ${desc} ts_sections
    COMMENT "Writing the fixture stream ${name}.ts"
    VERBATIM)
  add_custom_target(ts_fixture_${name} ALL DEPENDS ${out})
  set(TS_FIXTURE_${name} ${out} PARENT_SCOPE)
endfunction()

# box_add_fuzz_smoke(<name> PROGRAM <path> [SEEDS <shell command>] CORPUS <dirs>... [LABELS <labels>...])
#   The fuzz suite's run of one libFuzzer target (make fuzz): the program over its seed
#   corpora for FUZZ_SECONDS seconds (read when the test runs; 10 when unset), from a fixed
#   seed. New inputs go to a working folder of the build tree, never into a corpus folder.
#   SEEDS is a shell command run first that writes generated seeds (it may use $WORK, the
#   working folder). Every such test carries the label fuzz.
function(box_add_fuzz_smoke name)
  cmake_parse_arguments(ARG "" "PROGRAM;SEEDS" "CORPUS;LABELS" ${ARGN})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz_work/${name})
  set(prepare "true")
  if(ARG_SEEDS)
    set(prepare "${ARG_SEEDS}")
  endif()
  set(corpora)
  foreach(dir IN LISTS ARG_CORPUS)
    string(APPEND corpora " \"${dir}\"")
  endforeach()
  add_test(NAME ${name}_smoke
           COMMAND sh -c "WORK='${work}'; rm -rf \"$WORK\" && mkdir -p \"$WORK/new\" && ${prepare} && exec '${ARG_PROGRAM}' -max_total_time=\${FUZZ_SECONDS:-10} -seed=1 -print_final_stats=1 \"$WORK/new\"${corpora}")
  set_tests_properties(${name}_smoke PROPERTIES LABELS "fuzz;${ARG_LABELS}" TIMEOUT 1800)
endfunction()

# box_add_clang_fuzzer(<name> SOURCES <files>... [HEADERS <files>...] [INCLUDES <dirs>...]
#                      [DEFINES <NAME=value>...] [LIBS <link flags>...] CORPUS <dir> LABEL <label>)
#   A libFuzzer target built by clang from sources that need nothing else, in the fuzz tree
#   only (BOX_FUZZ, make fuzz), with its run over its seed corpus in the fuzz suite. LIBS are
#   system libraries given to the link (-lname).
function(box_add_clang_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS;LABEL" "SOURCES;HEADERS;INCLUDES;DEFINES;LIBS" ${ARGN})
  if(NOT BOX_FUZZ)
    return()
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/fuzz/${name})
  set(includes)
  foreach(dir IN LISTS ARG_INCLUDES)
    list(APPEND includes -I${dir})
  endforeach()
  foreach(define IN LISTS ARG_DEFINES)
    list(APPEND includes -D${define})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/fuzz
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Wall -Wextra
            ${includes} ${ARG_SOURCES} ${ARG_LIBS} -o ${out}
    DEPENDS ${ARG_SOURCES} ${ARG_HEADERS}
    COMMENT "Building the ${name} libFuzzer target with clang"
    VERBATIM)
  add_custom_target(${name} DEPENDS ${out})
  add_dependencies(fuzzers ${name})
  box_add_fuzz_smoke(${name} PROGRAM ${out} CORPUS ${ARG_CORPUS} LABELS ${ARG_LABEL})
endfunction()

# box_sanitizer_test(<name> SUITE asan|tsan TARGET <test program> [ARGS <args>...]
#                    [ENV <VAR=value>...] [TIMEOUT <s>] [WORKING_DIRECTORY <dir>] LABELS <labels>...)
#   A test that runs in a sanitizer suite: in the tree built with that sanitizer (make test-asan
#   builds with SANITIZE=address,undefined, make test-tsan with SANITIZE=thread) it runs the
#   program with its arguments and carries the labels <suite> and <labels>; in the plain tree it
#   is listed as skipped, its reason in its output. A sanitizer's report fails the test (the
#   suites halt on the first error) and CTest shows it.
function(box_sanitizer_test name)
  cmake_parse_arguments(ARG "" "SUITE;TARGET;TIMEOUT;WORKING_DIRECTORY" "ARGS;ENV;LABELS" ${ARGN})
  if(NOT BOX_BUILD_TESTS)
    return()
  endif()
  if(ARG_SUITE STREQUAL "asan")
    set(flavour "address,undefined")
    set(what "AddressSanitizer")
    set(env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1)
  elseif(ARG_SUITE STREQUAL "tsan")
    set(flavour "thread")
    set(what "ThreadSanitizer")
    set(env "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1")
  else()
    message(FATAL_ERROR "box_sanitizer_test(${name}): SUITE must be asan or tsan")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  if(SANITIZE STREQUAL flavour)
    # Options the test gives replace the suite's defaults of the same variable.
    foreach(item IN LISTS ARG_ENV)
      string(REGEX REPLACE "=.*" "" var "${item}")
      list(FILTER env EXCLUDE REGEX "^${var}=")
    endforeach()
    add_test(NAME ${name} COMMAND $<TARGET_FILE:${ARG_TARGET}> ${ARG_ARGS}
             WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
    list(APPEND env ${ARG_ENV})
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_SUITE};${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
                         ENVIRONMENT "${env}")
  elseif(NOT SANITIZE)
    add_test(NAME ${name}
             COMMAND sh -c "echo '${name}: runs under ${what} only, in make test-${ARG_SUITE}'; exit 77")
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_SUITE};${ARG_LABELS}" SKIP_RETURN_CODE 77)
  endif()
endfunction()

# box_move_path_definitions()
#   Called once, after every module folder. A definition whose value names a file of this
#   tree (a source or build path, or a target's file) would put that clone's folder into every
#   object that uses it, and no other clone of the commit could take that object from ccache.
#   Such definitions leave the compile line: each target gets a generated source with the
#   values (extern "C" const char NAME[] = "...") and a generated header, included into every
#   one of its sources, that declares them and defines each NAME as itself (so #ifdef NAME
#   holds). A value is then a char array instead of a literal: it cannot be joined to a
#   literal next to it, which code does with std::string instead.
function(box_move_path_definitions)
  set(dirs ${CMAKE_SOURCE_DIR})
  set(targets)
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(sub DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${sub})
    get_property(own DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND targets ${own})
  endwhile()
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(defs ${target} COMPILE_DEFINITIONS)
    if(NOT defs)
      continue()
    endif()
    set(kept)
    set(header "")
    set(source "")
    set(names)
    foreach(def IN LISTS defs)
      string(FIND "${def}" "$<TARGET_FILE" at_target)
      string(FIND "${def}" "${CMAKE_SOURCE_DIR}/" at_source)
      string(FIND "${def}" "${CMAKE_BINARY_DIR}/" at_binary)
      if(def MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(\".*\")$"
         AND (at_target GREATER -1 OR at_source GREATER -1 OR at_binary GREATER -1))
        set(name ${CMAKE_MATCH_1})
        set(value ${CMAKE_MATCH_2})
        string(APPEND header "extern const char ${name}[];\n")
        string(APPEND source "extern \"C\" const char ${name}[] = ${value};\n")
        list(APPEND names ${name})
      else()
        list(APPEND kept "${def}")
      endif()
    endforeach()
    if(header STREQUAL "")
      continue()
    endif()
    set(out ${CMAKE_BINARY_DIR}/box_paths/${target})
    set(macros "")
    foreach(name IN LISTS names)
      string(APPEND macros "#define ${name} ${name}\n")
    endforeach()
    file(GENERATE OUTPUT ${out}/box_paths.h CONTENT
"// Generated by CMake: the paths this target's code names, defined in box_paths.cpp.
#ifndef BOX_PATHS_H
#define BOX_PATHS_H
#ifdef __cplusplus
extern \"C\" {
#endif
${header}#ifdef __cplusplus
}
#endif
${macros}#endif
")
    file(GENERATE OUTPUT ${out}/box_paths.cpp CONTENT
"// Generated by CMake: the paths of this clone of the tree.
${source}")
    set_target_properties(${target} PROPERTIES COMPILE_DEFINITIONS "${kept}")
    target_sources(${target} PRIVATE ${out}/box_paths.cpp)
    target_compile_options(${target} PRIVATE "SHELL:-include ${out}/box_paths.h")
  endforeach()
endfunction()
