# The detector on the accelerator stand-in (label "media"); its model directories come from
# the model tool's library.
if(PALK_BUILD_TOOLS)
  set(DNN_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  palk_add_test(NAME dnn_classifier_test
    SOURCES ${DNN_TESTS}/horizon_dnn_classifier_test.cpp
            ${CMAKE_SOURCE_DIR}/modules/ktcom-lib/tests/test_util.cpp
    LIBS palk_core palk_model
    LABELS media)
  if(TARGET dnn_classifier_test)
    target_include_directories(dnn_classifier_test PRIVATE ${CMAKE_SOURCE_DIR}/modules/ktcom-lib/tests)
  endif()
endif()
