# Start-up and crash edges of a program on the framework (label "framework").
if(TARGET palk_core AND PALK_BUILD_TESTS AND TARGET framework_test_app)
  palk_add_test(NAME framework_startup_edge_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/framework_startup_edge_test.cpp
            ${CMAKE_SOURCE_DIR}/modules/ktcom-lib/tests/test_util.cpp
    LIBS palk_core
    LABELS framework tsan
    TIMEOUT 240)
  target_include_directories(framework_startup_edge_test PRIVATE ${CMAKE_SOURCE_DIR}/modules/ktcom-lib/tests)
  target_compile_definitions(framework_startup_edge_test PRIVATE
    FRAMEWORK_TEST_APP="$<TARGET_FILE:framework_test_app>")
  add_dependencies(framework_startup_edge_test framework_test_app)
endif()

if(PALK_BUILD_TESTS AND TARGET palk_framework)
  palk_add_test(NAME framework_crash_time_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/framework_crash_time_test.cpp
            ${CMAKE_SOURCE_DIR}/modules/ktcom-lib/tests/test_util.cpp
    LIBS palk_framework
    LABELS framework)
  target_include_directories(framework_crash_time_test PRIVATE ${CMAKE_SOURCE_DIR}/modules/ktcom-lib/tests)
endif()
