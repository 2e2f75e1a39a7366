# The frame-form pipeline on link-seam fakes of the decoder, detector, tracker, RTSP server
# and recorder (label "pipeline"; threaded, so also "tsan"). The sources are compiled here
# beside the fakes; palk_core's own copies (linked as an archive) are then not pulled in. A
# stand-in header folder is on the include path only while its real header is missing.
#   frame_form_test          the form, its tasks and container; the manager side faked too
#   frame_form_manager_test  the manager, alignment, fusion, report and board to board
find_library(FRAME_FORM_YUV_LIB yuv)
find_package(OpenCV QUIET COMPONENTS core imgproc imgcodecs)
if(TARGET palk_core AND FRAME_FORM_YUV_LIB AND OpenCV_FOUND)
  set(FF_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  set(FF_FORM_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/frame_form.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/frame_form_task.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/frame_forms_container.cpp
    ${FF_TESTS}/frame_form_fakes.cpp
    ${FF_TESTS}/frame_form_fakes_media.cpp
    ${CMAKE_SOURCE_DIR}/modules/ktcom-lib/tests/test_util.cpp)

  palk_add_test(NAME frame_form_test
    SOURCES ${FF_FORM_SOURCES}
            ${FF_TESTS}/frame_form_fakes_manager.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/frame_form_fuse.cpp
            ${FF_TESTS}/frame_form_type_test.cpp
            ${FF_TESTS}/frame_form_test.cpp
            ${FF_TESTS}/frame_form_task_test.cpp
            ${FF_TESTS}/frame_forms_container_test.cpp
    LIBS palk_core ${FRAME_FORM_YUV_LIB} ${OpenCV_LIBS}
    LABELS pipeline tsan)

  palk_add_test(NAME frame_form_manager_test
    SOURCES ${FF_FORM_SOURCES}
            ${CMAKE_CURRENT_SOURCE_DIR}/frame_form_manager.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/frame_form_fuse.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/frame_form_fuse_task.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/frame_form_send_task.cpp
            ${FF_TESTS}/frame_form_manager_test.cpp
    LIBS palk_core ${FRAME_FORM_YUV_LIB} ${OpenCV_LIBS}
    LABELS pipeline tsan)

  if(TARGET frame_form_manager_test)
    # libkt_link binds the program's log streams at load time.
    set_target_properties(frame_form_manager_test PROPERTIES ENABLE_EXPORTS ON)
  endif()

  foreach(t frame_form_test frame_form_manager_test)
    if(NOT TARGET ${t})
      continue()
    endif()
    target_include_directories(${t} PRIVATE
      ${CMAKE_CURRENT_SOURCE_DIR} ${FF_TESTS} ${CMAKE_SOURCE_DIR}/modules/ktcom-lib/tests ${OpenCV_INCLUDE_DIRS})
  endforeach()
endif()
