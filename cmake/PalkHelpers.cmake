# Helpers shared by every folder of the build.
#
#   palk_add_test(NAME <target> SOURCES <files...> [LIBS <libs...>] LABELS <labels...>
#                 [ENV <VAR=value...>] [TIMEOUT <seconds>])
#     A GoogleTest program registered with CTest as one test, carrying the given labels
#     (framework, platform, algo, tracker, media, links, pipeline, devnet, service,
#     escalator, tools, e2e; add "tsan" for threaded code that also runs in the TSan build).
#
#   palk_add_fuzz(NAME <target> SOURCES <files...> [LIBS <libs...>] [CORPUS <dir>])
#     A libFuzzer target, built only with -DPALK_FUZZ=ON; scripts/test.sh runs every one
#     for a bounded time with the seed corpus in CORPUS (default: a folder "corpus"
#     beside the first source).
#
#   palk_add_bench(NAME <target> SOURCES <files...> [LIBS <libs...>])
#     A Google Benchmark program.

function(palk_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT PALK_BUILD_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  # Every test gets a data root and a shared-memory key file of its own, so that nothing
  # touches /userdata or the control block of a real palk on the same machine.
  set(root ${CMAKE_BINARY_DIR}/test-root/${T_NAME})
  file(MAKE_DIRECTORY ${root})
  file(TOUCH ${root}.shmkey)
  set(env "")
  if(NOT "${T_ENV}" MATCHES "PALK_DATA_ROOT=")
    list(APPEND env "PALK_DATA_ROOT=${root}")
  endif()
  if(NOT "${T_ENV}" MATCHES "PALK_SHM_KEY_FILE=")
    list(APPEND env "PALK_SHM_KEY_FILE=${root}.shmkey")
  endif()
  list(APPEND env ${T_ENV})
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}")
endfunction()

function(palk_add_fuzz)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT PALK_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  if(NOT F_CORPUS)
    list(GET F_SOURCES 0 first)
    get_filename_component(first_dir ${first} DIRECTORY)
    if(NOT IS_ABSOLUTE "${first_dir}")
      set(first_dir ${CMAKE_CURRENT_SOURCE_DIR}/${first_dir})
    endif()
    set(F_CORPUS ${first_dir}/corpus)
  endif()
  set_property(GLOBAL APPEND PROPERTY PALK_FUZZ_TARGETS "${F_NAME}|${F_CORPUS}")
endfunction()

function(palk_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT PALK_BUILD_BENCH)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# Writes <build>/fuzz-targets.txt: one "target|corpus" line per fuzz target.
function(palk_write_fuzz_list)
  get_property(targets GLOBAL PROPERTY PALK_FUZZ_TARGETS)
  set(text "")
  foreach(t IN LISTS targets)
    string(APPEND text "${t}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${text}")
endfunction()
