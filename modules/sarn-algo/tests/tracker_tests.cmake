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
    # The shared helpers' headers (the atomic write's test seam); their code is the
    # copy inside libsarn_algo, so the seam a test sets is the one the library uses.
    target_include_directories(sarn_algo_tracker_${area} PRIVATE ${CMAKE_CURRENT_LIST_DIR}
      $<TARGET_PROPERTY:palk_helpers,INTERFACE_INCLUDE_DIRECTORIES>)
  endif()
endforeach()
