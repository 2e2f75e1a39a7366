// Sensor packets from outside through FrameFormManager::ProcessImage on a one-channel
// manager: the input is cut into packets by their heads' lengths (what is really there,
// at most), the queued tasks run on this thread, then every form times out and is freed.
// Nothing may stay mapped, leak or be read past its end (the tracker fake reads the whole
// disparity and colour views).
#include <cstdint>
#include <cstring>

#include "frame_form_fakes.h"
#include "frame_form_manager.h"

namespace {

uint64_t g_Mono = 1000000;
uint64_t Wall() { return 1700000000000ull; }
uint64_t Mono() { return g_Mono; }

FrameFormManager& Setup() {
    static DataCollecter recorder;  // not started: it refuses every record
    static FrameFormManager& manager = [] () -> FrameFormManager& {
        SetPipelineClocks(Wall, Mono);
        fffake::Fake().keepImages = true;
        void* handle = nullptr;
        FrameFormManager::Instance().InitResource(true, &recorder, false, "", "", 1, &handle, 640, 480,
                                                  PalkWorkMode_SingleMode, false, nullptr);
        return FrameFormManager::Instance();
    }();
    return manager;
}

void RunTasks() {
    for (size_t ran = 1; ran > 0;) {
        ran = 0;
        for (TaskExecutor* ex : FrameFormManager::TaskExecutors()) ran += ex->RunReadyTasks();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FrameFormManager& manager = Setup();
    size_t offset = 0;
    while (offset < size) {
        const size_t rest = size - offset;
        size_t length = rest;
        if (rest >= 4) {
            uint32_t declared;
            memcpy(&declared, data + offset, 4);
            if (declared > 0 && declared < rest) length = declared;
        }
        manager.ProcessImage(0, 0, reinterpret_cast<const tagImageFrame*>(data + offset), static_cast<int32_t>(length));
        offset += length;
    }
    RunTasks();
    // Every form times out; the scan cancels or deletes it, the ends delete the rest.
    g_Mono += 10000;
    manager.GetContainer(0).CancelAllForm();
    RunTasks();
    for (int i = 0; i < 4; ++i) manager.ScanPass();
    if (manager.GetContainer(0).Size() != 0) __builtin_trap();
    manager.FrameFormFree();
    manager.FrameFormFree();
    {
        std::lock_guard<std::mutex> lock(fffake::Fake().mutex);
        fffake::Fake().trackerCalls.clear();
        fffake::Fake().sends.clear();
        fffake::Fake().fuseCalls.clear();
    }
    return 0;
}
