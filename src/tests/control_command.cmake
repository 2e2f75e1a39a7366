# Device control commands (label "service").
if(TARGET palk_core AND PALK_BUILD_TESTS AND PALK_BUILD_TOOLS)
  palk_add_test(NAME palk_control_command_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/control_command_test.cpp
            ${CMAKE_SOURCE_DIR}/modules/ktcom-lib/tests/test_util.cpp
    LIBS palk_core palk_service_config
    LABELS service)
  target_include_directories(palk_control_command_test PRIVATE ${CMAKE_SOURCE_DIR}/modules/ktcom-lib/tests)
endif()
