#pragma once
// Stand-in: the forms chosen for one fusion. Replaced by src/frame_form_fuse.h.

#include <string>

class FrameForm;

class FrameFormFuse {
public:
    FrameForm* m_FrameForm[2] = {nullptr, nullptr};
    // Drops one reference of each present form and asks the manager to delete it.
    void Free();
    std::string GetFrameFormInfo();
};
