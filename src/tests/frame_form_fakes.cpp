// Definitions of every outside member that the frame-form pipeline calls of the decoder,
// detector, tracker, RTSP server and recorder, so that the real ones are never linked in.
#include "frame_form_fakes.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>


namespace fffake {

// A function-local static gives one World for the whole process, built on first use and shared by
// every fake and the test; the fakes below take its mutex before they touch its records.
World& Fake() {
    static World world;
    return world;
}

// Restores each script to its default and clears each record under the lock. The container
// pointers and queued fuse tasks are only dropped, not deleted, because the test owns them.
// Waiters are not notified.
void Reset() {
    World& w = Fake();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.decode = nullptr;
    w.picture.clear();
    w.decodeCalls = 0;
    w.inferenceResult = 0;
    w.boxes.clear();
    w.inferenceCalls = 0;
    w.inferenceImage.clear();
    w.frameDetectResult = true;
    w.frameDetectThrows.clear();
    w.detectResult = frame_detect_result_t();
    w.trackerCalls.clear();
    w.sendResult = 0;
    w.sends.clear();
    w.recorderCalls.clear();
    w.imageRecords.clear();
    w.inputSNs.clear();
    w.resourceCalls.clear();
    w.decoderModuleResult = 0;
    w.decoderInitResult = 0;
    w.classifierInitResult = 0;
    w.trackerInitResult = true;
    w.trackerInitThrows = false;
    w.trackerInitThrowsOther = false;
    w.rtspInitResult = 0;
    w.rtspStartResult = 0;
    w.rtspLoadResult = true;
    w.trackResult = track_result_t();
    w.fuseCalls.clear();
    w.workMode = PalkWorkMode_SingleMode;
    w.decodeCounts.clear();
    w.framesFuse = nullptr;
    w.events.clear();
    w.fuseTasks.clear();
    w.containers[0] = w.containers[1] = nullptr;
    w.keepImages = false;
}

// The lock is released before notify_all, so a woken waiter can take the mutex at once.
void AddEvent(const std::string& event) {
    World& w = Fake();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.events.push_back(event);
    }
    w.changed.notify_all();
}

// Returns false if a minute passes with fewer than count events. The condition is rechecked on
// every wake-up, so a count of 0 returns true at once.
bool WaitForEvents(size_t count) {
    World& w = Fake();
    std::unique_lock<std::mutex> lock(w.mutex);
    return w.changed.wait_for(lock, std::chrono::minutes(1), [&] { return w.events.size() >= count; });
}

// The predicate runs with the mutex held. It may read World fields directly, but it must not call
// Resource, Events or another locking helper: std::mutex is not recursive, so that would deadlock.
bool WaitUntil(const std::function<bool(World&)>& predicate) {
    World& w = Fake();
    std::unique_lock<std::mutex> lock(w.mutex);
    return w.changed.wait_for(lock, std::chrono::minutes(1), [&] { return predicate(w); });
}

// Returns a copy taken under the lock, so the caller can inspect it while the fakes keep
// appending.
std::vector<std::string> Events() {
    World& w = Fake();
    std::lock_guard<std::mutex> lock(w.mutex);
    return w.events;
}

}  // namespace fffake

using fffake::Fake;
using fffake::Resource;


// ---- HorizonDnnClassifier ----

HorizonDnnClassifier::HorizonDnnClassifier() {}
HorizonDnnClassifier::~HorizonDnnClassifier() {}
// Records one resource line from the path, channel and size, e.g. "classifier init cfg.json 1
// 640x360", and answers classifierInitResult.
XXX_RESULT HorizonDnnClassifier::Init(const char* ModelConfigPath, int ChannelIndex, int ImageWidth, int ImageHeight) {
    return Resource("classifier init " + std::string(ModelConfigPath) + " " + std::to_string(ChannelIndex) + " " +
                        std::to_string(ImageWidth) + "x" + std::to_string(ImageHeight),
                    Fake().classifierInitResult);
}
XXX_RESULT HorizonDnnClassifier::Deinit() { return Resource<XXX_RESULT>("classifier deinit", 0); }

// Each call is counted. The image is copied only when keepImages is set. A negative scripted
// result returns before any box is added. Otherwise the scripted boxes are appended after whatever
// ObjectInfoes already held, and the XYXY output is left untouched.
XXX_RESULT HorizonDnnClassifier::Inference(const char*, VrdImageType, const unsigned char* ImageData,
                                           unsigned long ImageDataSize, int, int, std::vector<HorizonXYXYObject>&,
                                           std::vector<tagVrdObjectInfo>& ObjectInfoes) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    ++Fake().inferenceCalls;
    if (Fake().keepImages) Fake().inferenceImage.assign(ImageData, ImageData + ImageDataSize);
    if (Fake().inferenceResult < 0) return Fake().inferenceResult;
    ObjectInfoes.insert(ObjectInfoes.end(), Fake().boxes.begin(), Fake().boxes.end());
    return Fake().inferenceResult;
}

// ---- TessanTracker ----
// Construction and destruction come from the real library (libsarn_algo, linked through
// palk_core): the tracker's members are objects of the library's own classes. The
// members below take the place of the library's.

bool TessanTracker::init(const std::string& root_path, const std::string& dat_name, int kdu_count) {
    // The call is recorded before either throw, so a failing init still shows in resourceCalls.
    // With both throw flags set, the runtime_error is thrown because it is checked first.
    const bool result = Resource("tracker init " + root_path + " '" + dat_name + "' " + std::to_string(kdu_count),
                                 Fake().trackerInitResult);
    if (Fake().trackerInitThrows) throw std::runtime_error("node is null");
    if (Fake().trackerInitThrowsOther) throw std::logic_error("kernel refused");
    return result;
}

bool TessanTracker::frame_detect(int kdu_id, track_image_frame_t& in_image_frame,
                                 frame_detect_result_t& out_frame_detect_result) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    fffake::TrackerCall call;
    call.sensor = kdu_id;
    call.frameIndex = in_image_frame.frame_index;
    call.boxes = in_image_frame.cnn_object_list;
    // Byte counts are total() * elemSize(): a 640x360 three-channel 8-bit image copies 691,200
    // bytes.
    if (Fake().keepImages) {
        const cv::Mat& d = in_image_frame.disparity_image;
        const cv::Mat& c = in_image_frame.rgb_image;
        call.disparity.assign(d.data, d.data + d.total() * d.elemSize());
        call.rgb.assign(c.data, c.data + c.total() * c.elemSize());
    }
    Fake().trackerCalls.push_back(std::move(call));
    // Waiters are woken before the optional throw, so a throwing call is still visible to them.
    Fake().changed.notify_all();
    out_frame_detect_result = Fake().detectResult;  // a throwing tracker leaves what it had made
    if (!Fake().frameDetectThrows.empty()) throw std::logic_error(Fake().frameDetectThrows);
    return Fake().frameDetectResult;
}

// Only the head count survives serialization, e.g. three heads give "heads:3". A round trip
// through deserialize keeps that number, but ids become 1..n.
std::string TessanTracker::frame_detect_result_serialize(frame_detect_result_t& in_frame_detect_result) {
    return "heads:" + std::to_string(in_frame_detect_result.head_list.size());
}

bool TessanTracker::frame_detect_result_deserialize(std::string& json_string,
                                                    frame_detect_result_t& out_frame_detect_result) {
    // "heads:<n>" gives n heads with ids 1..n; anything else is refused with empty lists.
    out_frame_detect_result = frame_detect_result_t();
    // rfind starting at 0 works as a prefix test.
    if (json_string.rfind("heads:", 0) != 0) return false;
    // atoi reads past the 6-character prefix. "heads:abc" gives 0 heads and still returns true,
    // and a negative count also yields an empty list.
    const int n = std::atoi(json_string.c_str() + 6);
    for (int i = 1; i <= n; ++i) {
        obj_extract_t o;
        o.id = i;
        out_frame_detect_result.head_list.push_back(o);
    }
    return true;
}

// Only the list size and each result's head count are kept, with the timestamp and both sequences.
// For example, results holding 2 and 0 heads record results 2 and heads {2, 0}. The out value is
// replaced by trackResult.
void TessanTracker::track_object_list(const std::vector<frame_detect_result_t>& in_kdu_frame_detect_list,
                                      int timestamp, int kdu_1_sequence, int kdu_2_sequence,
                                      track_result_t& out_track_result) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    fffake::FuseCall call;
    call.results = in_kdu_frame_detect_list.size();
    for (const frame_detect_result_t& r : in_kdu_frame_detect_list) call.heads.push_back(r.head_list.size());
    call.timestamp = timestamp;
    call.sequence1 = kdu_1_sequence;
    call.sequence2 = kdu_2_sequence;
    Fake().fuseCalls.push_back(call);
    out_track_result = Fake().trackResult;
    Fake().changed.notify_all();
}

// ---- rtspcomponent ----

#ifndef PALK_RTSP_SERVER_STANDIN
// The real server keeps its state behind an implementation of its own; the fake has none.
struct rtspcomponent::RtspServer::Impl {};
#endif

namespace rtspcomponent {

// Creation and deletion are logged as resource calls, so a test can check the server is deleted
// after it is made.
RtspServer::RtspServer(const std::string& ConfigPath) { Resource<int>("rtsp server " + ConfigPath, 0); }
RtspServer::~RtspServer() { Resource<int>("rtsp server deleted", 0); }
int32_t RtspServer::Init() { return Resource("rtsp init", Fake().rtspInitResult); }
int32_t RtspServer::Start() { return Resource("rtsp start", Fake().rtspStartResult); }
int32_t RtspServer::Stop() { return Resource<int32_t>("rtsp stop", 0); }
int32_t RtspServer::DeInit() { return Resource<int32_t>("rtsp deinit", 0); }

// Stores a copy of Length bytes together with the media type and channel, wakes waiters, and
// answers sendResult.
int32_t RtspServer::SendData(uint8_t* Data, int32_t Length, int32_t MediaType, int32_t Channel) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    fffake::SendCall call;
    call.data.assign(Data, Data + Length);
    call.mediaType = MediaType;
    call.channel = Channel;
    Fake().sends.push_back(std::move(call));
    Fake().changed.notify_all();
    return Fake().sendResult;
}

RtspServerConfig::RtspServerConfig(const std::string&) {}
RtspServerConfig::~RtspServerConfig() {}
// Answers rtspLoadResult.
bool RtspServerConfig::LoadConfig() { return Resource("rtsp load config", Fake().rtspLoadResult); }
// Every channel reports video type 0.
int32_t RtspServerConfig::GetChnVideoType(int32_t) { return 0; }

}  // namespace rtspcomponent

