# Tests of the escalator event analysis: configuration files, JSON thresholds, event
# model and alarm records (label escalator). One program per source in escalator/.
set(ESCALATOR_TEST_DIR ${CMAKE_CURRENT_LIST_DIR}/escalator)
file(GLOB ESCALATOR_TEST_SOURCES CONFIGURE_DEPENDS ${ESCALATOR_TEST_DIR}/*_test.cpp)
foreach(source IN LISTS ESCALATOR_TEST_SOURCES)
  get_filename_component(area ${source} NAME_WE)
  palk_add_test(NAME sarn_algo_escalator_${area}
    SOURCES ${source}
    LIBS sarn_algo
    LABELS escalator)
  if(TARGET sarn_algo_escalator_${area})
    # The atomic-write seam is reached through the copy inside libsarn_algo.
    target_include_directories(sarn_algo_escalator_${area} PRIVATE
      ${CMAKE_CURRENT_LIST_DIR} ${ESCALATOR_TEST_DIR} ${PROJECT_SOURCE_DIR}/modules/common-lib/src)
  endif()
endforeach()

# The monitor's tests read sensor folders written by the scene library.
if(TARGET sarn_algo_escalator_kdu_monitor_test)
  target_link_libraries(sarn_algo_escalator_kdu_monitor_test PRIVATE palk_scene)
endif()
