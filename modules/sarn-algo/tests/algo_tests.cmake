# Tests of the algorithm library's foundations (label algo).
set(SARN_ALGO_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
file(GLOB SARN_ALGO_TEST_SOURCES CONFIGURE_DEPENDS ${SARN_ALGO_TEST_DIR}/*_test.cpp)
foreach(source IN LISTS SARN_ALGO_TEST_SOURCES)
  get_filename_component(area ${source} NAME_WE)
  palk_add_test(NAME sarn_algo_${area}
    SOURCES ${source}
    LIBS sarn_algo ${CMAKE_DL_LIBS}
    LABELS algo)
endforeach()

# The version entry point must be exported from the shared library.
find_program(SARN_ALGO_NM nm)
if(SARN_ALGO_NM)
  add_test(NAME sarn_algo_exports
    COMMAND ${CMAKE_COMMAND} -DNM=${SARN_ALGO_NM} -DLIB=$<TARGET_FILE:sarn_algo>
            -P ${SARN_ALGO_TEST_DIR}/check_exports.cmake)
  set_tests_properties(sarn_algo_exports PROPERTIES LABELS algo)
endif()
