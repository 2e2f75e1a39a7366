#pragma once

// The frame-form manager: the one process-wide owner of what frame forms need.
//
//   owns    per channel a decoder, a detector, a container and a 1 MiB compression buffer;
//           the tracker, the RTSP server with its configuration, and (static) the ten task
//           executors every per-form task runs on;
//   takes   sensor packets (ProcessImage, one receive thread per channel) and, on a master,
//           the slave's results (ProcessFrameDetectResult, the link's receive thread);
//   gives   queued tasks per new form, fused reports to the A7 controller (on
//           "Thread_TaskFuse"), on a slave each form's result to the master;
//   thread  "Thread_FrameFormScan": once a second the time-outs (cancel or delete), a hung
//           decode (E2004, the process ends) and every second pass the deferred frees.
//
// Forms are never destroyed on the threads that use them: deletion unmaps a form into its
// container's wait list, and the scan thread destroys it one free pass after collecting it.
// The alignment (GetFramesFuse, ResetFrameAlign) runs under one lock of the manager, which
// also covers queuing a chosen pair's fuse task (FuseChosenFrames); a chosen form gets its
// reference inside its container's lock and keeps it until its fuse task ends, so the scan
// never unmaps a form between its choice and its fusion.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "KTTransportModule.h"
#include "KTglobaldef/basektthread.h"
#include "PALKTransportModule.h"
#include "algoapi/tessan/TessanTracker.h"
#include "data_collecter.h"
#include "frame_form.h"
#include "frame_form_fuse.h"
#include "frame_form_type.h"
#include "frame_forms_container.h"
#include "horizon_dnn_classifier.h"
#include "horizon_video_decoder.h"
#include "rtsp_server.h"
#include "taskexecutor.h"

constexpr int32_t FRAME_FORM_CHANNEL_MAX = 2;
constexpr size_t FRAME_FORM_COMPRESS_BUFFER_SIZE = 1048576;

class FrameFormManager : public TovraneSpace::BaseKTThread {
public:
    ~FrameFormManager() override;
    static FrameFormManager& Instance();
    // Registers the ten executors and the manager with the init container, in the order
    // Decode0, Inference0, Monitor0, RTSP0, Decode1, Inference1, Monitor1, RTSP1, Fuse,
    // SetFrameDetectResultFinish, manager.
    static void RegInitTaskExecutor();
    // The ten executors in that order (tests start and stop them).
    static std::vector<TaskExecutor*> TaskExecutors();

    bool InitResource(bool TestMode, DataCollecter* Collecter, bool SaveInferImage, const std::string& AlgoConfigPath,
                      const std::string& ModelConfigPath, int32_t ChannelNumber, void** PalkBSTMHandle,
                      int32_t RgbImageWidth, int32_t RgbImageHeight, int32_t WorkMode, bool SlaveX3Connected,
                      KTSTM* PalkKTSTM);
    // Cancels the tasks of every mapped form, waits until no decode, inference or
    // live-video step runs, then releases what InitResource made (the tracker stays).
    void DeinitResource();

    // One sensor packet: Frame is its 32-byte head followed by FrameSize - 32 payload bytes.
    bool ProcessImage(int32_t Channel, uint64_t Timestamp, const tagImageFrame* Frame, int32_t FrameSize);
    // Store one image into its form (found or created); the form, or null for a channel
    // beyond the active ones. The form is the caller's to look at only while its steps
    // still hold it: these calls keep no reference of their own once they return.
    FrameForm* SetDepthImage(int32_t Channel, const tagImageFrame* Frame, const uint8_t* DepthImagePtr,
                             size_t DepthImageSize);
    FrameForm* SetH264Image(int32_t Channel, const tagImageFrame* Frame, const uint8_t* H264ImagePtr,
                            size_t H264ImageSize);
    void InitTask(int32_t Channel, FrameForm* frameForm);

    void UpdateDecodeFailedTimes(int32_t Channel, bool DecodeSucceeded);
    int32_t GetDecodeFailedTimes(int32_t Channel);
    // Unmaps a form whose reference count is 0 (checked again under its container's lock).
    void DeleteFrameForm(FrameForm* frameForm);
    // One deferred free pass: destroys what the previous pass collected, collects anew.
    void FrameFormFree();
    void PutTaskExecutorFuse(BaseTask* task);
    int32_t GetWorkMode();
    bool GetSlaveX3ConnectedFlag();
    int32_t GetChannelNumber();
    FrameFormContainer& GetContainer(int32_t Channel) { return m_FrameFormContainer[Channel]; }

    // Two-channel alignment.
    bool GetFramesFuse(FrameForm* frameForm, FrameFormFuse& frameFormFuse);
    // The end of a form's last task on a single or master board: what GetFramesFuse chooses
    // goes to a fuse task on "Thread_TaskFuse", chosen and queued in one step under the
    // alignment's lock, so that pairs are fused and reported in the order they were chosen
    // (two executors ending forms at once would otherwise queue them the other way round).
    // True when a fuse task was queued.
    bool FuseChosenFrames(FrameForm* frameForm);
    void ResetFrameAlign(const std::string& Msg, bool CleanFrameDiff);
    double GetAverageSlidingTime();
    void MoveSlidingTimeListAvg(int64_t MoveValue);
    int64_t GetFrameSeqDiff();

    // Fusion and the report.
    bool MonitorFramesFuse(FrameFormFuse& frameFormFuse, track_result_t& FuseTrackResult);
    bool SendObjectInfo2A7(PALKTFrameInfo* FrameInfo);

    // Board to board.
    bool SendFrameDetectResult(FrameForm* frameForm);
    bool ProcessFrameDetectResult(uint64_t FrameID, int32_t FrameQuality, uint64_t Timestamp,
                                  const std::string& FrameDetectResult);

    // One scan pass without its pause (Run adds the pause).
    void ScanPass();

    // Around every decode, inference and live-video step (their tasks call them), so that
    // DeinitResource never releases a decoder, detector or server under a running step.
    // False, and no step may run, once the resources are being released.
    bool StepBegin();
    void StepEnd();

protected:
    bool Run(uint32_t threadIndex) override;

private:
    FrameFormManager();
    // GetFramesFuse with m_AlignMutex held by the caller.
    bool ChooseFramesFuse(FrameForm* frameForm, FrameFormFuse& frameFormFuse);
    // The channel's form of the frame id, found or created, with a reference of the calling
    // thread (dropped with CallBackTaskEnd once it has stored its data): a form found
    // without task references (all of its steps ended, timed out) is neither deleted nor
    // freed while the thread writes into it.
    FrameForm* GetAndNewForm(int32_t Channel, uint64_t FrameID, bool& bnew);
    int32_t MediaType(int32_t Channel);

    DataCollecter* m_DataCollecter = nullptr;
    int32_t m_ChannelNumber = 2;
    void* m_PalkBSTMHandle = nullptr;
    FrameFormContainer m_FrameFormContainer[FRAME_FORM_CHANNEL_MAX];
    HorizonVideoDecoder m_H264FrameDecoder[FRAME_FORM_CHANNEL_MAX];
    HorizonDnnClassifier m_ObjectClassifier[FRAME_FORM_CHANNEL_MAX];
    int32_t m_WorkMode = PalkWorkMode_SingleMode;
    bool m_SlaveX3Connected = false;
    bool m_TestMode = false;
    KTSTM* m_PalkKTSTM = nullptr;
    TessanTracker m_Tracker;
    rtspcomponent::RtspServer* m_RtspServer = nullptr;
    rtspcomponent::RtspServerConfig* m_RtspServerConfig = nullptr;
    std::list<FrameForm*> m_FrameFormWaitFree;
    std::atomic<int32_t> m_DecodeFailedTimes[FRAME_FORM_CHANNEL_MAX] = {{0}, {0}};
    uint8_t* m_CompressedDepthImageBuffer[FRAME_FORM_CHANNEL_MAX] = {nullptr, nullptr};
    int32_t m_ScanPassCount = 0;
    int32_t m_RunningSteps = 0;      // under m_StepMutex
    bool m_ResourcesReady = false;   // under m_StepMutex
    std::mutex m_StepMutex;
    std::condition_variable m_StepDone;

    // Alignment, under m_AlignMutex.
    std::mutex m_AlignMutex;
    int32_t m_SlidingTimeNMax = 50;
    double m_TimestampDiffThreshold1 = 30.0;
    std::vector<int64_t> m_SlidingTimeList;
    int32_t m_SlidingTimeN = 0;
    int32_t m_SlidingTimeListPos = 0;
    int64_t m_FrameSeqDiff = 0;  // channel 0 id minus channel 1 id, in 64 bits
    bool m_FrameSeqDiffFirstSet = false;
    bool m_CleanFrameDiff = false;
    bool m_ResetFrameAlignFlag = false;
    int32_t m_DeleteFrameTimes = 0;

    static TaskExecutor m_TaskExecutorDecode[FRAME_FORM_CHANNEL_MAX];
    static TaskExecutor m_TaskExecutorInference[FRAME_FORM_CHANNEL_MAX];
    static TaskExecutor m_TaskExecutorMonitor[FRAME_FORM_CHANNEL_MAX];
    static TaskExecutor m_TaskExecutorRTSP[FRAME_FORM_CHANNEL_MAX];
    static TaskExecutor m_TaskExecutorFuse;
    static TaskExecutor m_TaskExecutorSetFrameDetectResultFinish;
};
