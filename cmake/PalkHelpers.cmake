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
#
#   palk_write_pipeline_rtsp_config()
#     Writes the build tree's config/rtsp_server.json for programs that run the frame
#     pipeline in-process.
#
#   palk_finish()
#     Called once at the end of the top-level CMakeLists.txt. Adds the targets that let
#     a build make only what one run needs:
#       palk_tests_<label>  every test program carrying that label and what it links
#                           (scripts/test.sh builds palk_tests_tsan in the TSan build);
#       palk_fuzz_targets   every fuzz target (the fuzz build makes nothing else);
#     and writes <build>/fuzz-targets.txt for scripts/test.sh.
#
# Test programs compile with one shared precompiled GoogleTest header (the target
# palk_gtest_pch), built once per build folder.

function(palk_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT PALK_BUILD_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # Header-only helpers every test may use (free ports: osal/free_port.h).
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/modules/common-lib/src)
  if(PALK_PCH)
    _palk_gtest_pch()
    target_precompile_headers(${T_NAME} REUSE_FROM palk_gtest_pch)
  endif()
  foreach(label IN LISTS T_LABELS)
    set_property(GLOBAL APPEND PROPERTY PALK_TEST_LABELS ${label})
    set_property(GLOBAL APPEND PROPERTY PALK_TESTS_${label} ${T_NAME})
  endforeach()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # A fresh build folder has no record of how long each test took, and CTest would start the
  # tests in the order they were added, the long scene and end-to-end ones last, to run alone
  # at the end. The time a test is allowed stands in for that record (CTest's own takes over
  # once the tests have run), so that the long ones start first.
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} COST ${T_TIMEOUT})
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

# The program that owns the precompiled GoogleTest header every test program reuses.
# An executable, so that it compiles with the test programs' flags (-fPIE, not -fPIC).
function(_palk_gtest_pch)
  if(TARGET palk_gtest_pch)
    return()
  endif()
  set(src ${CMAKE_BINARY_DIR}/palk_gtest_pch.cpp)
  if(NOT EXISTS ${src})
    file(WRITE ${src} "// Owner of the precompiled GoogleTest header.\n")
  endif()
  add_executable(palk_gtest_pch ${src})
  target_link_libraries(palk_gtest_pch PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
  target_precompile_headers(palk_gtest_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>")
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
  set_property(GLOBAL APPEND PROPERTY PALK_FUZZ_TARGET_NAMES ${F_NAME})
endfunction()

function(palk_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT PALK_BUILD_BENCH)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

function(palk_finish)
  get_property(labels GLOBAL PROPERTY PALK_TEST_LABELS)
  list(REMOVE_DUPLICATES labels)
  foreach(label IN LISTS labels)
    get_property(tests GLOBAL PROPERTY PALK_TESTS_${label})
    add_custom_target(palk_tests_${label})
    add_dependencies(palk_tests_${label} ${tests})
  endforeach()
  # Present in every build, so that a script may always name it (empty without tests).
  if(NOT TARGET palk_tests_tsan)
    add_custom_target(palk_tests_tsan)
  endif()
  add_custom_target(palk_fuzz_targets)
  get_property(fuzz GLOBAL PROPERTY PALK_FUZZ_TARGET_NAMES)
  if(fuzz)
    add_dependencies(palk_fuzz_targets ${fuzz})
  endif()
  palk_write_fuzz_list()
endfunction()

# Writes <build>/config/rtsp_server.json, which the frame-form manager reads from the program
# folder's ../config when a test or benchmark runs the pipeline in-process: loopback, a free
# port, one H.264 mount per channel.
function(palk_write_pipeline_rtsp_config)
  file(WRITE ${CMAKE_BINARY_DIR}/config/rtsp_server.json
    "{ \"address\": \"127.0.0.1\", \"port\": 0, \"channels\": [ { \"mount\": \"/live/0\", \"video_type\": 0 }, { \"mount\": \"/live/1\", \"video_type\": 0 } ] }\n")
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
