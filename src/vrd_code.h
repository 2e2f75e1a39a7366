#pragma once

// The program's application error numbers. A run-time condition is logged as
// "App error code: E" followed by the number in decimal, right after (or on) the line
// that describes it; a start-up condition as "Init App error code: E" and the number.
// The numbers marked reserved are declared and never written.

#include <cstdint>

enum VrdErrorCode : int32_t {
    VrdErrorCode_RcvImgTimeo = 2001,             // supervision: a sensor sent no image in time
    VrdErrorCode_RcvImgChecksum = 2002,          // packet road: a packet failed its checksum
    VrdErrorCode_SendDataError = 2003,           // reserved
    VrdErrorCode_DecodeTimeo = 2004,             // scan: a decode ran too long; the program exits
    VrdErrorCode_DecodeError = 2005,             // frame form: H.264 decode failed
    VrdErrorCode_DecodeContinousError = 2006,    // supervision: too many decode failures in a row; exit
    VrdErrorCode_AppRcvDataTimeo = 2007,         // reserved
    VrdErrorCode_Yuv2RgbError = 2008,            // reserved
    VrdErrorCode_InferenceError = 2009,          // frame form: detector inference failed
    VrdErrorCode_ReconnectKdu = 2010,            // supervision: a sensor was reconnected (warning)
    VrdErrorCode_RcvMonitorTimeo = 2011,         // reserved
    VrdErrorCode_RcvMonitorChecksum = 2012,      // reserved
    VrdErrorCode_ReconnectSlave = 2013,          // reserved
    VrdErrorCode_SkipFrame = 2014,               // monitor task: frame ids were skipped
    VrdErrorCode_RcvFromSlaveTimeo = 2015,       // supervision: the slave sent no result in time
    VrdErrorCode_InitGeneral = 2101,             // start-up: network card, model file; recorder memory
    VrdErrorCode_InitConfig = 2102,              // reserved
    VrdErrorCode_InitKduNetwork = 2103,          // reserved
    VrdErrorCode_InitKduBCTM = 2104,             // reserved
    VrdErrorCode_InitDevice = 2105,              // reserved
    VrdErrorCode_InitDATCollector = 2106,        // start-up: the data recorder failed
    VrdErrorCode_InitAlgo = 2107,                // frame-form manager: the tracker failed to initialise
};

// The texts that begin an error-number line.
constexpr const char* VRD_APP_ERROR_TEXT = "App error code: E";
constexpr const char* VRD_INIT_APP_ERROR_TEXT = "Init App error code: E";
