#pragma once

// The fusion of one chosen pair, on "Thread_TaskFuse": Proc runs the tracker over the
// pair's extraction results (MonitorFramesFuse); End frees the pair and queues the send
// task behind any fusion already waiting. The task holds one reference of each present
// form, handed over by the alignment that chose it; the executor deletes it after End.

#include "frame_form_fuse.h"
#include "frame_form_send_task.h"
#include "taskexecutor.h"

class FrameFormFuseTask : public BaseTask {
public:
    // Takes over the reference the alignment added to each chosen form.
    explicit FrameFormFuseTask(FrameFormFuse& frameFormFuse);
    ~FrameFormFuseTask() override;
    void Proc() override;
    void End() override;
    bool IsReady() override;

    FrameFormFuse m_FrameFormFuse;
    FrameFormSendTaskData m_SendTaskData;
};
