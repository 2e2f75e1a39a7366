# Detection service (label "service"; threaded ones also "tsan").
if(TARGET palk_core AND PALK_BUILD_TESTS AND PALK_BUILD_TOOLS)
  set(SVC_FW_UTIL ${CMAKE_SOURCE_DIR}/modules/ktcom-lib/tests)

  palk_add_test(NAME palk_service_config_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_configuration_test.cpp ${SVC_FW_UTIL}/test_util.cpp
    LIBS palk_core palk_service_config
    LABELS service tools)
  target_include_directories(palk_service_config_test PRIVATE ${SVC_FW_UTIL})
endif()
