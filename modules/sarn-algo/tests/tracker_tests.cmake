# Tests of the tracker geometry (label tracker): one program per source in tracker/.
set(SARN_ALGO_TRACKER_TEST_DIR ${CMAKE_CURRENT_LIST_DIR}/tracker)
file(GLOB SARN_ALGO_TRACKER_TEST_SOURCES CONFIGURE_DEPENDS ${SARN_ALGO_TRACKER_TEST_DIR}/*_test.cpp)
foreach(source IN LISTS SARN_ALGO_TRACKER_TEST_SOURCES)
  get_filename_component(area ${source} NAME_WE)
  palk_add_test(NAME sarn_algo_tracker_${area}
    SOURCES ${source}
    LIBS sarn_algo
    LABELS tracker)
  if(TARGET sarn_algo_tracker_${area})
    target_include_directories(sarn_algo_tracker_${area} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  endif()
endforeach()
