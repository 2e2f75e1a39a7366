# The frame form, its tasks and its container on link-seam fakes of the decoder, detector,
# tracker, RTSP server, recorder and manager (label "pipeline"; threaded, so also "tsan").
# The sources are compiled here: they stay out of palk_core until the manager has landed.
# A stand-in header folder is on the include path only while its real header is missing.
find_library(FRAME_FORM_YUV_LIB yuv)
find_package(OpenCV QUIET COMPONENTS core imgproc imgcodecs)
if(TARGET palk_core AND FRAME_FORM_YUV_LIB AND OpenCV_FOUND)
  set(FF_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  set(FF_STANDINS ${FF_TESTS}/frame_form_fakes)
  palk_add_test(NAME frame_form_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/frame_form.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/frame_form_task.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/frame_forms_container.cpp
            ${FF_TESTS}/frame_form_fakes.cpp
            ${FF_TESTS}/frame_form_type_test.cpp
            ${FF_TESTS}/frame_form_test.cpp
            ${FF_TESTS}/frame_form_task_test.cpp
            ${FF_TESTS}/frame_forms_container_test.cpp
            ${CMAKE_SOURCE_DIR}/modules/ktcom-lib/tests/test_util.cpp
    LIBS palk_core ${FRAME_FORM_YUV_LIB} ${OpenCV_LIBS}
    LABELS pipeline tsan)
  if(TARGET frame_form_test)
    target_include_directories(frame_form_test PRIVATE
      ${CMAKE_CURRENT_SOURCE_DIR} ${FF_TESTS} ${CMAKE_SOURCE_DIR}/modules/ktcom-lib/tests ${OpenCV_INCLUDE_DIRS})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/horizon_dnn_classifier.h)
      target_include_directories(frame_form_test PRIVATE ${FF_STANDINS}/detector)
    endif()
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/modules/sarn-algo/include/algoapi/tessan/TessanTracker.h)
      target_include_directories(frame_form_test PRIVATE ${FF_STANDINS}/tracker)
    endif()
    if(NOT TARGET rtsp_component)
      target_include_directories(frame_form_test PRIVATE ${FF_STANDINS}/rtsp)
    endif()
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/frame_form_manager.h)
      target_include_directories(frame_form_test PRIVATE ${FF_STANDINS}/manager)
    endif()
  endif()
endif()
