# Fails unless each library exports (defines, dynamically) the symbols its users bind.
function(check_exports lib)
  execute_process(COMMAND ${NM} -DC --defined-only ${lib} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${lib}")
  endif()
  foreach(pattern IN LISTS ARGN)
    if(NOT syms MATCHES "${pattern}")
      message(FATAL_ERROR "${lib} does not export ${pattern}")
    endif()
  endforeach()
  message(STATUS "${lib}: all expected symbols exported")
endfunction()

check_exports(${BASE_LINK}
  " T BaseClientTransportModule::ConnectServer\\(\\)"
  " T BaseClientTransportModule::SendData\\(char const\\*, unsigned long\\)"
  " T BaseServerTransportModule::Init\\(char const\\*, int, void\\*\\)"
  " T BaseServerTransportModule::SendData\\(char const\\*, unsigned long\\)"
  " T BaseTransportModule::StartThread\\(")
check_exports(${KT_LINK}
  " T KTCTM::Init\\(" " T KTCTM::ConnectServer\\(\\)" " T KTCTM::DisconnectServer\\(\\)" " T KTCTM::Deinit\\(\\)"
  " T KTSTM::Init\\(" " T KTSTM::SendFrameDetectResult\\(" " T KTSTM::Deinit\\(\\)"
  " T htonll\\(" " T ntohll\\(" " T StartThread\\(" " T CheckSum32\\(" " T BCTMPrintLog\\(" " T BSTMPrintLog\\(")
check_exports(${PALK_LINK}
  " T PALKTInitServer\\(" " T PALKTSendObjInfo2Client\\(" " T PALKTDeinitServer\\("
  " T PALKTInitClient\\(" " T PALKTConnectServer\\(" " T PALKTDisconnectServer\\(" " T PALKTDeinitClient\\("
  " T PackFrameInfo2Json\\[abi:cxx11\\]\\(" " T RemoveLineBreak\\[abi:cxx11\\]\\(" " T StartThread\\(" " T CheckSum32\\(")
