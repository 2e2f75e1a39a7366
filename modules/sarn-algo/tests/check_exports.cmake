# Checks that the dynamic symbol table of ${LIB} exports every required entry point.
execute_process(COMMAND ${NM} -DC ${LIB} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm -DC ${LIB} failed (${rc})")
endif()
foreach(required "T VersionPrinter::get_version" "T read_region_config_from_file(" "T init_algo_config("
        "T init_event_config(" "T read_escalator_config_params(" "T write_escalator_config("
        "T TessanTracker::init(" "T TessanTracker::frame_detect(" "T TessanTracker::track_object_list("
        "T TrackingImage::Tracking(")
  string(FIND "${symbols}" "${required}" pos)
  if(pos EQUAL -1)
    message(FATAL_ERROR "${LIB} does not export ${required}")
  endif()
endforeach()
message(STATUS "exports ok")
