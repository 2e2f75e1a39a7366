# Tests of the older per-sensor analysis: object record and tracking-line updates,
# object combiner, Kalman tracking, bounding-box tracker, contour tree and head
# extractor (label algo). One program per source in older_analysis/.
set(OLDER_ANALYSIS_TEST_DIR ${CMAKE_CURRENT_LIST_DIR}/older_analysis)
file(GLOB OLDER_ANALYSIS_TEST_SOURCES CONFIGURE_DEPENDS ${OLDER_ANALYSIS_TEST_DIR}/*_test.cpp)
foreach(source IN LISTS OLDER_ANALYSIS_TEST_SOURCES)
  get_filename_component(area ${source} NAME_WE)
  palk_add_test(NAME sarn_algo_older_${area}
    SOURCES ${source}
    LIBS sarn_algo
    LABELS algo)
  if(TARGET sarn_algo_older_${area})
    target_include_directories(sarn_algo_older_${area} PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${OLDER_ANALYSIS_TEST_DIR})
  endif()
endforeach()
