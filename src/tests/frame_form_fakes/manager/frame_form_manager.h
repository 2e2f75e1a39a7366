#pragma once
// Stand-in: the members of the frame-form manager that a form's tasks reach. Replaced by
// src/frame_form_manager.h.

#include <cstdint>

#include "frame_form_fuse.h"
#include "taskexecutor.h"

class FrameForm;

class FrameFormManager {
public:
    static FrameFormManager& Instance();

    // Resets (success) or counts (failure) the channel's consecutive decode failures.
    void UpdateDecodeFailedTimes(int32_t Channel, bool DecodeSucceeded);
    // Unmaps a form whose reference count is 0 into its container's wait list.
    void DeleteFrameForm(FrameForm* frameForm);
    // PalkWorkMode of the board.
    int32_t GetWorkMode();
    // Slave: hands the form's extraction result to the frame-result link.
    bool SendFrameDetectResult(FrameForm* frameForm);
    // Chooses the form, or the pair of forms, to fuse next.
    bool GetFramesFuse(FrameForm* frameForm, FrameFormFuse& frameFormFuse);
    // Queues a task on "Thread_TaskFuse".
    void PutTaskExecutorFuse(BaseTask* task);
};
