# Framework tests (label "framework"; threaded ones also "tsan").
set(FW_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)

palk_add_test(NAME framework_logstream_test
  SOURCES ${FW_TESTS}/logstream_test.cpp ${FW_TESTS}/test_util.cpp
  LIBS palk_framework
  LABELS framework tsan)

palk_add_test(NAME framework_timer_thread_test
  SOURCES ${FW_TESTS}/timer_thread_test.cpp ${FW_TESTS}/test_util.cpp
  LIBS palk_framework
  LABELS framework tsan)

palk_add_test(NAME framework_appcontrol_test
  SOURCES ${FW_TESTS}/appcontrol_test.cpp ${FW_TESTS}/test_util.cpp
  LIBS palk_framework
  LABELS framework)

palk_add_test(NAME framework_config_version_test
  SOURCES ${FW_TESTS}/config_version_test.cpp ${FW_TESTS}/test_util.cpp
  LIBS palk_framework
  LABELS framework)

palk_add_test(NAME framework_logfile_test
  SOURCES ${FW_TESTS}/logfile_test.cpp ${FW_TESTS}/test_util.cpp
  LIBS palk_framework
  LABELS framework tsan)
