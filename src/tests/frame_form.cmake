# The frame form, its tasks and its container on link-seam fakes of the decoder, detector,
# tracker, RTSP server, recorder and manager (label "pipeline"; threaded, so also "tsan").
set(FF_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
palk_add_test(NAME frame_form_test
  SOURCES ${FF_TESTS}/frame_form_type_test.cpp
          ${CMAKE_SOURCE_DIR}/modules/ktcom-lib/tests/test_util.cpp
  LIBS palk_core
  LABELS pipeline tsan)
if(TARGET frame_form_test)
  target_include_directories(frame_form_test PRIVATE ${CMAKE_SOURCE_DIR}/modules/ktcom-lib/tests)
endif()
