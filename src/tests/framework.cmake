# Framework process life, task executor and timing statistics (label "framework";
# threaded ones also "tsan").
if(TARGET palk_core AND PALK_BUILD_TESTS)
  set(FW_UTIL_DIR ${CMAKE_SOURCE_DIR}/modules/ktcom-lib/tests)

  # The program the process tests copy into a temporary install tree.
  add_executable(framework_test_app ${CMAKE_CURRENT_SOURCE_DIR}/tests/framework_test_app.cpp)
  target_link_libraries(framework_test_app PRIVATE palk_core)
  # Its own functions appear by name in crash dumps, as palk's do.
  set_target_properties(framework_test_app PROPERTIES ENABLE_EXPORTS ON)

  palk_add_test(NAME framework_process_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/framework_process_test.cpp ${FW_UTIL_DIR}/test_util.cpp
    LIBS palk_core
    LABELS framework tsan
    TIMEOUT 240)
  target_include_directories(framework_process_test PRIVATE ${FW_UTIL_DIR})
  target_compile_definitions(framework_process_test PRIVATE
    FRAMEWORK_TEST_APP="$<TARGET_FILE:framework_test_app>")
  add_dependencies(framework_process_test framework_test_app)
  if(PALK_BUILD_TOOLS)
    target_compile_definitions(framework_process_test PRIVATE DAEMON_STANDIN="$<TARGET_FILE:daemon_standin>")
    add_dependencies(framework_process_test daemon_standin)
  else()
    target_compile_definitions(framework_process_test PRIVATE DAEMON_STANDIN="")
  endif()

  palk_add_test(NAME framework_executor_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/taskexecutor_test.cpp ${FW_UTIL_DIR}/test_util.cpp
    LIBS palk_core
    LABELS framework tsan)
  target_include_directories(framework_executor_test PRIVATE ${FW_UTIL_DIR})
endif()
