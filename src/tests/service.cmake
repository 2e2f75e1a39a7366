# Detection service (label "service"; threaded ones also "tsan").
if(TARGET palk_core AND PALK_BUILD_TESTS AND PALK_BUILD_TOOLS)
  set(SVC_FW_UTIL ${CMAKE_SOURCE_DIR}/modules/ktcom-lib/tests)

  palk_add_test(NAME palk_service_config_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_configuration_test.cpp ${SVC_FW_UTIL}/test_util.cpp
    LIBS palk_core palk_service_config
    LABELS service tools)
  target_include_directories(palk_service_config_test PRIVATE ${SVC_FW_UTIL})
endif()

if(TARGET palk_core AND PALK_BUILD_TESTS AND PALK_BUILD_TOOLS)
  palk_add_test(NAME palk_service_component_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_component_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/service_heartbeat_test.cpp
            ${SVC_FW_UTIL}/test_util.cpp
    LIBS palk_core palk_service_config daemon_standin_heartbeat
    LABELS service tsan)
  target_include_directories(palk_service_component_test PRIVATE ${SVC_FW_UTIL})
endif()

# palk_core linked whole, as palk links it.
if(TARGET palk_core AND PALK_BUILD_TESTS)
  palk_add_test(NAME palk_registration_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/palk_registration_test.cpp
    LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,palk_core>"
    LABELS service)
  set_target_properties(palk_registration_test PROPERTIES ENABLE_EXPORTS ON)
endif()

if(TARGET palk AND PALK_BUILD_TESTS AND PALK_BUILD_TOOLS)
  palk_add_test(NAME palk_run_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/palk_run_test.cpp ${SVC_FW_UTIL}/test_util.cpp
            ${CMAKE_SOURCE_DIR}/modules/base-transport-lib/tests/link_test_util.cpp
    LIBS palk_framework palk_common palk_service_config install_tree palk_scene
    LABELS service
    TIMEOUT 240)
  target_include_directories(palk_run_test PRIVATE ${SVC_FW_UTIL} ${CMAKE_CURRENT_SOURCE_DIR}
                             ${CMAKE_SOURCE_DIR}/modules/base-transport-lib/tests)
  target_compile_definitions(palk_run_test PRIVATE
    PALK_PROGRAM="$<TARGET_FILE:palk>" DAEMON_STANDIN="$<TARGET_FILE:daemon_standin>")
  add_dependencies(palk_run_test palk daemon_standin)
endif()

# Link log hooks, in programs linked like palk: the link library first, symbols exported.
if(TARGET palk_core AND TARGET kt_link AND PALK_BUILD_TESTS AND PALK_BUILD_TOOLS)
  palk_add_test(NAME palk_log_hooks_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_log_hooks_test.cpp ${SVC_FW_UTIL}/test_util.cpp
    LIBS kt_link "$<LINK_LIBRARY:WHOLE_ARCHIVE,palk_core>" palk_service_config
    LABELS service links)
  set_target_properties(palk_log_hooks_test PROPERTIES ENABLE_EXPORTS ON)
  target_include_directories(palk_log_hooks_test PRIVATE ${SVC_FW_UTIL})

  palk_add_test(NAME palk_hook_binding_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/palk_hook_binding_test.cpp
            ${CMAKE_SOURCE_DIR}/modules/base-transport-lib/tests/link_test_util.cpp
    LIBS kt_link "$<LINK_LIBRARY:WHOLE_ARCHIVE,palk_framework>"
    LABELS service links)
  set_target_properties(palk_hook_binding_test PROPERTIES ENABLE_EXPORTS ON)
  target_include_directories(palk_hook_binding_test PRIVATE ${CMAKE_SOURCE_DIR}/modules/base-transport-lib/tests)
endif()

if(TARGET palk_core AND PALK_BUILD_TESTS AND PALK_BUILD_TOOLS)
  palk_add_test(NAME palk_packet_road_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_packet_road_test.cpp ${SVC_FW_UTIL}/test_util.cpp
    LIBS palk_core palk_service_config
    LABELS service tsan)
  target_include_directories(palk_packet_road_test PRIVATE ${SVC_FW_UTIL})
endif()

if(TARGET palk_core AND PALK_BUILD_TESTS AND PALK_BUILD_TOOLS)
  set(SVC_LINK_UTIL ${CMAKE_SOURCE_DIR}/modules/base-transport-lib/tests)
  palk_add_test(NAME palk_supervision_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_supervision_test.cpp ${SVC_FW_UTIL}/test_util.cpp
            ${SVC_LINK_UTIL}/link_test_util.cpp
    LIBS palk_core palk_service_config
    LABELS service)
  target_include_directories(palk_supervision_test PRIVATE ${SVC_FW_UTIL} ${SVC_LINK_UTIL})
endif()

if(TARGET palk_core AND TARGET kt_link AND PALK_BUILD_TESTS AND PALK_BUILD_TOOLS)
  palk_add_test(NAME palk_slave_link_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_slave_link_test.cpp ${SVC_FW_UTIL}/test_util.cpp
            ${SVC_LINK_UTIL}/link_test_util.cpp
    LIBS kt_link "$<LINK_LIBRARY:WHOLE_ARCHIVE,palk_core>" palk_service_config
    LABELS service links tsan)
  set_target_properties(palk_slave_link_test PROPERTIES ENABLE_EXPORTS ON)
  target_include_directories(palk_slave_link_test PRIVATE ${SVC_FW_UTIL} ${SVC_LINK_UTIL})
endif()

if(TARGET palk_core AND PALK_BUILD_TESTS AND PALK_BUILD_TOOLS)
  palk_add_test(NAME palk_hostile_peer_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_hostile_peer_test.cpp ${SVC_FW_UTIL}/test_util.cpp
            ${SVC_LINK_UTIL}/link_test_util.cpp
    LIBS palk_core palk_service_config
    LABELS service tsan)
  target_include_directories(palk_hostile_peer_test PRIVATE ${SVC_FW_UTIL} ${SVC_LINK_UTIL})
endif()

if(TARGET palk_core AND PALK_BUILD_TESTS AND PALK_BUILD_TOOLS)
  palk_add_test(NAME palk_service_start_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_start_test.cpp ${SVC_FW_UTIL}/test_util.cpp
            ${SVC_LINK_UTIL}/link_test_util.cpp
    LIBS palk_core palk_service_config
    LABELS service tsan)
  target_include_directories(palk_service_start_test PRIVATE ${SVC_FW_UTIL} ${SVC_LINK_UTIL})
endif()
