/*
 * Runs the work steps of a frame form as executor tasks, and ends the form when its last reference
 * is dropped. Decode, inference and live-video steps ask the manager for a step through StepGuard,
 * and skip the work when the request is refused. The monitor step first checks the channel's
 * frame-id gap. Every task's End calls CallBackTaskEnd, which decrements the form's shared
 * reference count. Only the drop to zero goes on to deletion, a slave's send or the alignment's
 * fusion.
 */
#include "frame_form_task.h"

#include "KTglobaldef/kttimer.h"
#include "KTglobaldef/log/logstream.h"
#include "frame_form.h"
#include "frame_form_fuse.h"
#include "frame_form_fuse_task.h"
#include "frame_form_manager.h"
#include "vrd_code.h"

using TovraneSpace::MSecDelay;

// Last monitored frame id per channel, indexed by channel 0 or 1. The value 0 means no frame has
// been seen yet, so the first frame of a channel never warns.
uint64_t FrameFormTaskMonitor::m_LastFrameID[2] = {0, 0};

namespace {

// A decode, inference or live-video step holds the manager's resources while it runs.
class StepGuard {
public:
    // The step is requested at construction. When it is refused, m_Granted stays false and the
    // destructor calls no StepEnd, so begin and end stay paired even when Proc leaves early.
    StepGuard() : m_Granted(FrameFormManager::Instance().StepBegin()) {}
    ~StepGuard() {
        if (m_Granted) FrameFormManager::Instance().StepEnd();
    }
    StepGuard(const StepGuard&) = delete;
    StepGuard& operator=(const StepGuard&) = delete;
    bool Granted() const { return m_Granted; }

private:
    bool m_Granted;
};

}  // namespace

FrameFormTask::FrameFormTask(FrameForm* frameForm) : m_FrameForm(frameForm) {
    m_Cancel.store(false);
    // The task is a member of its form, so the executor must not delete it after End; it is freed
    // together with the form.
    m_Delete = false;
    // This is the reference that End later drops, so the form cannot reach a count of 0 while this
    // task is still pending.
    m_FrameForm->AddRef();
}

void FrameFormTask::End() { CallBackTaskEnd(m_FrameForm); }

void FrameFormTaskDecode::Proc() {
    LogDebug << "task_trace: frame form decode, " << m_FrameForm->m_Channel << "_" << m_FrameForm->m_FrameID
             << streamEndl;
    MSecDelay delay("spent_time: decode time: ");
    StepGuard guard;
    // A refused step is reported as WaitingForSps, so it takes the same uncounted path as a frame
    // dropped before the first SPS.
    const FrameFormDecodeResult result =
        guard.Granted() ? m_FrameForm->DecodeH264Image() : FrameFormDecodeResult::WaitingForSps;
    // A frame the decoder dropped before the stream's first SPS, like a decode that could
    // not run because the decoders are being released, is neither a success nor a failure.
    if (result != FrameFormDecodeResult::WaitingForSps) {
        // Only real outcomes are counted: Done counts as a success and every other result as a
        // failure.
        FrameFormManager::Instance().UpdateDecodeFailedTimes(m_FrameForm->m_Channel,
                                                             result == FrameFormDecodeResult::Done);
    }
    LogDebug << delay << ", DecodeH264Image2RgbImage, ret=" << (result == FrameFormDecodeResult::Done ? 1 : 0)
             << ",info=" << static_cast<const FrameForm*>(m_FrameForm) << streamEndl;
}

bool FrameFormTaskDecode::IsReady() { return m_FrameForm->m_H264FrameReadyFlag.load(); }

void FrameFormTaskInference::Proc() {
    LogDebug << "task_trace: frame form inference, " << m_FrameForm->m_Channel << "_" << m_FrameForm->m_FrameID
             << streamEndl;
    MSecDelay delay("spent_time: inference time: ");
    {
        // The inner scope ends the step before the closing trace line, so the step is not held
        // while logging.
        StepGuard guard;
        if (guard.Granted()) m_FrameForm->InferenceRgbImage();
    }
    LogDebug << delay << ", InferenceRgbImage, info=" << static_cast<const FrameForm*>(m_FrameForm) << streamEndl;
}

bool FrameFormTaskInference::IsReady() { return m_FrameForm->m_RgbFrameReadyFlag.load(); }

void FrameFormTaskMonitor::CheckSkipFrame(int32_t Channel, uint64_t FrameID) {
    const uint64_t last = m_LastFrameID[Channel];
    // Only a forward gap warns. Last 10 and current 13 report a count of 2. An equal or smaller id
    // gives no warning, but it still becomes the new last id.
    if (last != 0 && last < FrameID && FrameID - last != 1) {
        LogWarn << VRD_APP_ERROR_TEXT << VrdErrorCode_SkipFrame << ", monitor detect, skip frame, channel: " << Channel
                << ", count: " << FrameID - last - 1 << ", last sn: " << last << ", current sn:" << FrameID
                << streamEndl;
    }
    m_LastFrameID[Channel] = FrameID;
}

void FrameFormTaskMonitor::Proc() {
    CheckSkipFrame(m_FrameForm->m_Channel, m_FrameForm->m_FrameID);
    LogDebug << "task_trace: frame form monitor detect, " << m_FrameForm->m_Channel << "_" << m_FrameForm->m_FrameID
             << streamEndl;
    MSecDelay delay("spent_time: monitor detect time: ");
    m_FrameForm->MonitorFrameDetect();
    LogDebug << delay << ", MonitorFrameDetect, info=" << static_cast<const FrameForm*>(m_FrameForm) << streamEndl;
}

bool FrameFormTaskMonitor::IsReady() {
    return m_FrameForm->m_DepthFrameReadyFlag.load() && m_FrameForm->m_RgbFrameReadyFlag.load() &&
           m_FrameForm->m_X3ObjInfoReadyFlag.load();
}

void FrameFormTaskRTSP::Proc() {
    LogDebug << "task_trace: frame form rtsp live, " << m_FrameForm->m_Channel << "_" << m_FrameForm->m_FrameID
             << streamEndl;
    MSecDelay delay("spent_time: rtsp live time: ");
    {
        StepGuard guard;
        if (guard.Granted()) m_FrameForm->RTSPSendH264Image();
    }
    LogDebug << delay << ", RTSPSendH264Image, info=" << static_cast<const FrameForm*>(m_FrameForm) << streamEndl;
}

bool FrameFormTaskRTSP::IsReady() { return m_FrameForm->m_H264FrameReadyFlag.load(); }

void FrameFormTaskSetFrameDetectResultFinish::Proc() {
    LogDebug << "task_trace: set frame detect result finished, " << m_FrameForm->m_Channel << "_"
             << m_FrameForm->m_FrameID << streamEndl;
}

bool FrameFormTaskSetFrameDetectResultFinish::IsReady() { return m_FrameForm->m_MonitorFrameDetectReadyFlag.load(); }

void CallBackTaskEnd(FrameForm* frameForm) {
    // The one caller whose drop reaches 0 ends the form.
    if (frameForm->m_RefNum.fetch_sub(1) != 1 || frameForm->m_Ended.exchange(true)) {
        return;
    }
    FrameFormManager& manager = FrameFormManager::Instance();
    // A cancelled form is deleted without sending or fusing its result.
    if (frameForm->IsCancle()) {
        LogDebug << "TaskEnd cancel,info=" << static_cast<const FrameForm*>(frameForm) << streamEndl;
        manager.DeleteFrameForm(frameForm);
        return;
    }
    LogDebug << "TaskEnd,info=" << static_cast<const FrameForm*>(frameForm) << streamEndl;
    if (manager.GetWorkMode() == PalkWorkMode_SlaveMode) {
        // The result is sent before the delete, while the form is still valid.
        manager.SendFrameDetectResult(frameForm);
        manager.DeleteFrameForm(frameForm);
        return;
    }
    // A single or master board hands the form to the alignment; this path does not delete it.
    manager.FuseChosenFrames(frameForm);
}
