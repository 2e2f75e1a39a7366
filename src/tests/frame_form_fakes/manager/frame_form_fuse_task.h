#pragma once
// Stand-in: the task that fuses a chosen pair on "Thread_TaskFuse". Replaced by
// src/frame_form_fuse_task.h.

#include "frame_form_fuse.h"
#include "taskexecutor.h"

class FrameFormFuseTask : public BaseTask {
public:
    // Takes one reference of each present form; deleted by the executor after End.
    explicit FrameFormFuseTask(FrameFormFuse& frameFormFuse);
    ~FrameFormFuseTask() override;
    void Proc() override;
    void End() override;
    bool IsReady() override;

    FrameFormFuse m_FrameFormFuse;
};
