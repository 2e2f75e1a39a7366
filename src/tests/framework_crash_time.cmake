# Crash-dump time stamps (label "framework").
if(PALK_BUILD_TESTS AND TARGET palk_framework)
  palk_add_test(NAME framework_crash_time_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/framework_crash_time_test.cpp
            ${CMAKE_SOURCE_DIR}/modules/ktcom-lib/tests/test_util.cpp
    LIBS palk_framework
    LABELS framework)
  target_include_directories(framework_crash_time_test PRIVATE ${CMAKE_SOURCE_DIR}/modules/ktcom-lib/tests)
endif()
