# Data recorder: writers, rotation, daily window, file creation, checked with the
# data-file reader.

if(PALK_BUILD_TOOLS AND TARGET palk_core)
  palk_add_test(NAME palk_recorder_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_collecter_test.cpp
    LIBS palk_core palk_datafile palk_fastlz
    LABELS media tsan
    TIMEOUT 120)
endif()
