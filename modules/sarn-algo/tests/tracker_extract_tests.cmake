# Tests of the per-sensor extraction (label tracker) on sensor directories and scenes
# made by the scene generator: one program per source in tracker/extract/. palk_scene
# is defined by tools/, which is added after modules/, so the guard is the option.
if(NOT PALK_BUILD_TOOLS)
  return()
endif()
set(SARN_ALGO_EXTRACT_TEST_DIR ${CMAKE_CURRENT_LIST_DIR}/tracker/extract)
file(GLOB SARN_ALGO_EXTRACT_TEST_SOURCES CONFIGURE_DEPENDS ${SARN_ALGO_EXTRACT_TEST_DIR}/*_test.cpp)
foreach(source IN LISTS SARN_ALGO_EXTRACT_TEST_SOURCES)
  get_filename_component(area ${source} NAME_WE)
  # The threaded walks also run in the TSan build.
  set(labels tracker)
  set(env "")
  if(area MATCHES "threads")
    list(APPEND labels tsan)
    set(env "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${SARN_ALGO_EXTRACT_TEST_DIR}/tsan.supp")
  endif()
  # The tracker's scenes run every scenario on three seeds.
  set(timeout 300)
  if(area STREQUAL "tracker_scenes_test")
    set(timeout 1200)
  endif()
  palk_add_test(NAME sarn_algo_extract_${area}
    SOURCES ${source}
    LIBS sarn_algo palk_scene palk_score
    LABELS ${labels}
    TIMEOUT ${timeout}
    ENV ${env})
  if(TARGET sarn_algo_extract_${area})
    target_include_directories(sarn_algo_extract_${area} PRIVATE ${CMAKE_CURRENT_LIST_DIR}
      ${SARN_ALGO_EXTRACT_TEST_DIR})
  endif()
endforeach()
