#pragma once

// The object report of one fusion, and the task that sends it to the A7 controller.
//
// The report is one PALKTFrameInfo head followed by ObjCount PALKTObjInfo entries in one
// buffer (24 + 48 n bytes): heads first, then luggage, each from a tracking line of at
// least 5 frames whose post-processing is enabled. Both tasks run on "Thread_TaskFuse";
// the send task owns the buffer from its construction until it has sent it.

#include <cstdint>

#include "PALKTransportModule.h"
#include "algoapi/tessan/tessantype.h"
#include "taskexecutor.h"

// What the report is built from.
class FrameFormSendTaskData {
public:
    // Allocates (new uint8_t[]) and fills the report; the caller owns it.
    void PackSendTaskData(uint8_t*& SendBuffer);
    // Fills one entry from a tracking line. A line with an empty history it reads is left
    // out (false); the tracker fills them for every line it reports.
    static bool SetObjData(const obj_tracking_result_t& InObj, PALKTObjType Type, PALKTObjInfo& OutObj);

    int32_t ChannelNum = 0;
    int32_t FrameID[2] = {0, 0};
    int32_t FrameQuality[2] = {0, 0};
    track_result_t FuseTrackResult;
};

class FrameFormSendTask : public BaseTask {
public:
    // Packs the report at once.
    explicit FrameFormSendTask(FrameFormSendTaskData& TaskData);
    ~FrameFormSendTask() override;
    void Proc() override;
    void End() override {}
    bool IsReady() override { return true; }

    uint8_t* m_SendBuffer = nullptr;
};

// Bytes of a report of Count objects.
constexpr size_t PalkReportSize(size_t Count) { return sizeof(PALKTFrameInfo) + Count * sizeof(PALKTObjInfo); }
static_assert(sizeof(PALKTFrameInfo) == 24, "report head");
static_assert(sizeof(PALKTObjInfo) == 48, "report entry");
