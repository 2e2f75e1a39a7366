#pragma once

// The forms chosen for one fusion: entry i for channel i, null when absent (entry 1 is
// always null with one channel). A copy takes the two pointers, no references.

#include <string>

class FrameForm;

class FrameFormFuse {
public:
    // Drops one reference of each present form, then asks the manager to delete it (it is
    // unmapped when no other reference is left).
    void Free();
    // Each present form's info text and one blank, channel 0 first.
    std::string GetFrameFormInfo();

    FrameForm* m_FrameForm[2] = {nullptr, nullptr};
};
