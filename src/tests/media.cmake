# The H.264 decoder and encoder channels on the media library stand-in (label "media").
set(MEDIA_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
palk_add_test(NAME media_codec_test
  SOURCES ${MEDIA_TESTS}/horizon_video_decoder_test.cpp
          ${MEDIA_TESTS}/horizon_video_encoder_test.cpp
          ${CMAKE_SOURCE_DIR}/modules/ktcom-lib/tests/test_util.cpp
  LIBS palk_core x3_test_stream
  LABELS media)
if(TARGET media_codec_test)
  target_include_directories(media_codec_test PRIVATE ${CMAKE_SOURCE_DIR}/modules/ktcom-lib/tests)
endif()
