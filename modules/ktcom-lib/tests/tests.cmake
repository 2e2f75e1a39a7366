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

# The plugin is linked without the framework: its framework symbols stay undefined
# and are bound from the loading program at dlopen time.
add_library(framework_dlopen_plugin MODULE ${FW_TESTS}/dlopen/plugin.cpp)
target_include_directories(framework_dlopen_plugin PRIVATE
  $<TARGET_PROPERTY:palk_framework,INTERFACE_INCLUDE_DIRECTORIES>)
palk_add_test(NAME framework_dlopen_test
  SOURCES ${FW_TESTS}/dlopen_test.cpp ${FW_TESTS}/test_util.cpp
  LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,palk_framework>" ${CMAKE_DL_LIBS}
  LABELS framework)
set_target_properties(framework_dlopen_test PROPERTIES ENABLE_EXPORTS ON)
target_compile_definitions(framework_dlopen_test PRIVATE
  PALK_DLOPEN_PLUGIN="$<TARGET_FILE:framework_dlopen_plugin>")
add_dependencies(framework_dlopen_test framework_dlopen_plugin)

palk_add_test(NAME framework_appsignal_test
  SOURCES ${FW_TESTS}/appsignal_test.cpp ${FW_TESTS}/test_util.cpp
  LIBS palk_framework
  LABELS framework tsan)
