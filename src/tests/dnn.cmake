# The detector on the accelerator stand-in (label "media"); its model directories come from
# the model tool's library, its marker frames from the scene generator.
if(PALK_BUILD_TOOLS)
  set(DNN_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  find_library(DNN_YUV_LIB yuv REQUIRED)
  if(PALK_BUILD_TESTS OR PALK_BUILD_BENCH)
    add_library(dnn_marker_frames STATIC ${DNN_TESTS}/marker_frames.cpp)
    target_include_directories(dnn_marker_frames PUBLIC ${DNN_TESTS})
    target_link_libraries(dnn_marker_frames PUBLIC palk_core palk_scene palk_model ${DNN_YUV_LIB})
  endif()
  palk_add_test(NAME dnn_classifier_test
    SOURCES ${DNN_TESTS}/horizon_dnn_classifier_test.cpp ${DNN_TESTS}/horizon_dnn_onnx_test.cpp
            ${CMAKE_SOURCE_DIR}/modules/ktcom-lib/tests/test_util.cpp
    LIBS palk_core palk_model
    LABELS media)
  palk_add_test(NAME dnn_marker_test
    SOURCES ${DNN_TESTS}/horizon_dnn_marker_test.cpp
            ${CMAKE_SOURCE_DIR}/modules/ktcom-lib/tests/test_util.cpp
    LIBS dnn_marker_frames
    LABELS media)
  palk_add_test(NAME dnn_threads_test
    SOURCES ${DNN_TESTS}/horizon_dnn_threads_test.cpp
            ${CMAKE_SOURCE_DIR}/modules/ktcom-lib/tests/test_util.cpp
    LIBS dnn_marker_frames
    LABELS media tsan)
  if(TARGET dnn_classifier_test)
    # The decoding table replays an input that fuzz_dnn_model found, from its seed corpus.
    target_compile_definitions(dnn_classifier_test PRIVATE
      PALK_DNN_MODEL_CORPUS="${CMAKE_SOURCE_DIR}/fuzz/dnn-model/corpus")
  endif()
  foreach(t dnn_classifier_test dnn_marker_test dnn_threads_test)
    if(TARGET ${t})
      target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/modules/ktcom-lib/tests)
    endif()
  endforeach()
endif()
