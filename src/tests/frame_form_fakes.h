#pragma once

// Link-seam fakes of everything the frame form, its tasks and its container call outside
// themselves: the decoder, the detector, the tracker, the RTSP server, the recorder and the
// manager side. Each fake is scripted per test through Fake() and records its calls there.
// Reset() returns every script to its default and clears every record.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "algoapi/tessan/TessanTracker.h"
#include "data_collecter.h"
#include "frame_form.h"
#include "frame_form_fuse.h"
#include "frame_forms_container.h"
#include "horizon_dnn_classifier.h"
#include "horizon_video_decoder.h"
#include "rtsp_server.h"

namespace fffake {

// Decoder script: the bytes of the picture it "decodes", its result and out-size.
using DecodeFunc = std::function<int32_t(const uint8_t* In, int32_t InSize, uint8_t* Out, uint32_t* OutSize)>;

struct TrackerCall {
    int sensor = -1;
    int frameIndex = 0;
    std::vector<cnn_object_t> boxes;
    std::vector<uint8_t> disparity;  // copies, only when keepImages is set
    std::vector<uint8_t> rgb;
};

struct RecorderCall {
    int16_t channel = -1;
    uint64_t sequence = 0;
    std::vector<tagSarnDeepLearningObjectInfo> boxes;
};

struct SendCall {
    std::vector<uint8_t> data;
    int32_t mediaType = -1;
    int32_t channel = -1;
};

struct ImageRecord {
    int16_t channel = -1;
    int mainType = -1, subType = -1;
    int16_t type = 0, width = 0, height = 0, bitWidth = 0, quality = 0;
    uint64_t timestamp = 0, sequence = 0;
    std::vector<uint8_t> data;
};

struct FuseCall {
    size_t results = 0;
    std::vector<size_t> heads;  // of each result
    int timestamp = -1, sequence1 = -1, sequence2 = -1;
};

struct World {
    std::mutex mutex;
    std::condition_variable changed;  // notified after every recorded call

    // Decoder: by default a 460,800-byte picture of `picture` (or zeros).
    DecodeFunc decode;
    std::vector<uint8_t> picture;
    int decodeCalls = 0;

    // Detector.
    XXX_RESULT inferenceResult = 0;
    std::vector<tagVrdObjectInfo> boxes;
    int inferenceCalls = 0;
    std::vector<uint8_t> inferenceImage;  // copy of the last image, when keepImages is set

    // Tracker.
    bool frameDetectResult = true;
    std::string frameDetectThrows;  // not empty: frame_detect throws std::logic_error with it
    frame_detect_result_t detectResult;
    std::vector<TrackerCall> trackerCalls;

    // Live-video server.
    int32_t sendResult = 0;
    std::vector<SendCall> sends;

    // Recorder.
    std::vector<RecorderCall> recorderCalls;
    std::vector<ImageRecord> imageRecords;
    std::vector<std::pair<uint64_t, uint64_t>> inputSNs;

    // Set-up and release of the resources, in call order, and their scripted results.
    std::vector<std::string> resourceCalls;
    int32_t decoderModuleResult = 0;
    int32_t decoderInitResult = 0;
    XXX_RESULT classifierInitResult = 0;
    bool trackerInitResult = true;
    bool trackerInitThrows = false;       // std::runtime_error("node is null")
    bool trackerInitThrowsOther = false;  // std::logic_error, as OpenCV's own exceptions are no runtime_error
    int32_t rtspInitResult = 0;
    int32_t rtspStartResult = 0;
    bool rtspLoadResult = true;

    // Tracker's fusion.
    track_result_t trackResult;
    std::vector<FuseCall> fuseCalls;

    // Manager side.
    int32_t workMode = PalkWorkMode_SingleMode;
    std::vector<std::pair<int32_t, bool>> decodeCounts;  // UpdateDecodeFailedTimes
    std::function<bool(FrameForm*, FrameFormFuse&)> framesFuse;  // GetFramesFuse; default false
    // "send <info>", "delete <info>", "fuse <info>", "fusetask <info0>|<info1>", "free <info0>|<info1>"
    std::vector<std::string> events;
    std::vector<BaseTask*> fuseTasks;  // queued with PutTaskExecutorFuse, owned by the test
    // Where DeleteFrameForm unmaps to, per channel (nothing when null).
    FrameFormContainer* containers[2] = {nullptr, nullptr};

    bool keepImages = false;
};

World& Fake();
void Reset();
// Records a manager event and wakes waiters.
void AddEvent(const std::string& event);
// Waits until `count` events have been recorded (or the wait gives up after a minute).
bool WaitForEvents(size_t count);
std::vector<std::string> Events();

// Records a set-up or release call and answers its script.
template <typename T>
T Resource(const std::string& call, T result) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    Fake().resourceCalls.push_back(call);
    return result;
}
// Waits until the predicate holds over the world (checked under its lock after every
// recorded call), or gives up after a minute.
bool WaitUntil(const std::function<bool(World&)>& predicate);

}  // namespace fffake
