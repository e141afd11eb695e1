# Shared helpers for module folders.
#
# box_add_module(<target> [DEPS <targets>...] [SOURCES <extra>...])
#   A static library from every .c/.cpp file under src/ of the current folder,
#   with include/ as its public include directory.
#
# box_add_tests(<folder-name> [DEPS <targets>...] [SOURCES <extra>...])
#   One GoogleTest binary <folder-name>_tests from every .cpp under tests/,
#   registered with CTest; every test carries the label <folder-name>.

set(BOX_WARNINGS -Wall -Wextra)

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
  target_compile_options(${target} PRIVATE ${BOX_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads ${CMAKE_DL_LIBS})
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${folder} TIMEOUT 300
    DISCOVERY_MODE PRE_TEST)
endfunction()

# box_add_bench(<name> SOURCES <files>... DEPS <targets>...)
function(box_add_bench name)
  if(NOT BOX_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${BOX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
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

# box_add_clang_fuzzer(<name> SOURCES <files>... [HEADERS <files>...] [INCLUDES <dirs>...]
#                      [LIBS <link flags>...] CORPUS <dir> LABEL <label>)
#   A libFuzzer target built by clang whatever the main compiler is (it needs clang's
#   runtime, libclang-rt), from sources that need nothing else, with a short smoke run over
#   its seed corpus in CTest. New inputs go to the build tree, never into the corpus folder.
#   LIBS are system libraries given to the link (-lname).
function(box_add_clang_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS;LABEL" "SOURCES;HEADERS;INCLUDES;LIBS" ${ARGN})
  find_program(BOX_CLANGXX NAMES clang++-14 clang++)
  if(NOT BOX_CLANGXX)
    return()
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/fuzz/${name})
  set(includes)
  foreach(dir IN LISTS ARG_INCLUDES)
    list(APPEND includes -I${dir})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/fuzz
    COMMAND ${BOX_CLANGXX} -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -Wall -Wextra
            ${includes} ${ARG_SOURCES} ${ARG_LIBS} -o ${out}
    DEPENDS ${ARG_SOURCES} ${ARG_HEADERS}
    COMMENT "Building the ${name} libFuzzer target with clang")
  add_custom_target(${name} ALL DEPENDS ${out})
  if(BOX_BUILD_TESTS)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz_work_${name})
    add_test(NAME ${name}_smoke
             COMMAND sh -c "mkdir -p '${work}' && exec '${out}' -runs=20000 -seed=1 '${work}' '${ARG_CORPUS}'")
    set_tests_properties(${name}_smoke PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 300)
  endif()
endfunction()
