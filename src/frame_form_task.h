#pragma once

// The five tasks embedded in every frame form, and the end of a form.
//
// Each task wraps one work step of its form (frame_form.h) in trace lines and runs on an
// executor of the form's channel ("Thread_TaskDecode<c>", "Thread_TaskInference<c>",
// "Thread_TaskMonitor<c>", "Thread_TaskRTSP<c>", "Thread_TaskSetFrameDetectResultFinish"),
// once IsReady sees the flags of its inputs (read atomically, under the executor's lock).
// A task holds one reference of its form from construction; End, after Proc or instead of
// it when cancelled, drops it through CallBackTaskEnd. The tasks live inside the form
// (m_Delete stays false): the executor never deletes them.

#include <cstdint>

#include "taskexecutor.h"

class FrameForm;

// The part every embedded task shares: the form it belongs to and the end.
class FrameFormTask : public BaseTask {
public:
    // Adds one reference to the form.
    explicit FrameFormTask(FrameForm* frameForm);
    ~FrameFormTask() override = default;
    FrameFormTask(const FrameFormTask&) = delete;
    FrameFormTask& operator=(const FrameFormTask&) = delete;

    void End() override;

protected:
    FrameForm* m_FrameForm;
};

// Ready with the H.264 frame: decode, then count the result with the manager.
class FrameFormTaskDecode : public FrameFormTask {
public:
    using FrameFormTask::FrameFormTask;
    void Proc() override;
    bool IsReady() override;
};

// Ready with the colour image: run the detector.
class FrameFormTaskInference : public FrameFormTask {
public:
    using FrameFormTask::FrameFormTask;
    void Proc() override;
    bool IsReady() override;
};

// Ready with the disparity image, the colour image and the boxes: check the frame gap,
// then run the tracker's extraction.
class FrameFormTaskMonitor : public FrameFormTask {
public:
    using FrameFormTask::FrameFormTask;
    void Proc() override;
    bool IsReady() override;

    // Warns (E2014) when frame ids were skipped since the channel's last monitored frame,
    // then remembers FrameID. Each channel's entry is touched only by its monitor thread.
    static void CheckSkipFrame(int32_t Channel, uint64_t FrameID);
    static uint64_t m_LastFrameID[2];
};

// Ready with the H.264 frame: hand it to the live-video server.
class FrameFormTaskRTSP : public FrameFormTask {
public:
    using FrameFormTask::FrameFormTask;
    void Proc() override;
    bool IsReady() override;
};

// Ready once a slave's result is stored in the form: a trace line; its end completes it.
class FrameFormTaskSetFrameDetectResultFinish : public FrameFormTask {
public:
    using FrameFormTask::FrameFormTask;
    void Proc() override;
    bool IsReady() override;
};

// Drops one reference of the form; the caller whose drop reaches 0 ends the form: a
// cancelled form is deleted, a slave sends its result and deletes it, a single or master
// board asks the alignment for a fusion. A form ends once: the receive thread, which holds
// a reference while it stores a packet (FrameFormContainer::GetAndNew), releases it here
// too, and its drop may reach 0 again on a form that has ended already; nothing is done
// then.
void CallBackTaskEnd(FrameForm* frameForm);
