// Definitions of every outside member that the frame form sources call, so that the
// real decoder, detector, tracker, RTSP server, recorder and manager are never linked in.
#include "frame_form_fakes.h"

#include <chrono>
#include <cstring>

#include "frame_form_fuse_task.h"
#include "frame_form_manager.h"

namespace fffake {

World& Fake() {
    static World world;
    return world;
}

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
    w.detectResult = frame_detect_result_t();
    w.trackerCalls.clear();
    w.sendResult = 0;
    w.sends.clear();
    w.recorderCalls.clear();
    w.workMode = PalkWorkMode_SingleMode;
    w.decodeCounts.clear();
    w.framesFuse = nullptr;
    w.events.clear();
    w.fuseTasks.clear();
    w.containers[0] = w.containers[1] = nullptr;
    w.keepImages = false;
}

void AddEvent(const std::string& event) {
    World& w = Fake();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.events.push_back(event);
    }
    w.changed.notify_all();
}

bool WaitForEvents(size_t count) {
    World& w = Fake();
    std::unique_lock<std::mutex> lock(w.mutex);
    return w.changed.wait_for(lock, std::chrono::minutes(1), [&] { return w.events.size() >= count; });
}

bool WaitUntil(const std::function<bool(World&)>& predicate) {
    World& w = Fake();
    std::unique_lock<std::mutex> lock(w.mutex);
    return w.changed.wait_for(lock, std::chrono::minutes(1), [&] { return predicate(w); });
}

std::vector<std::string> Events() {
    World& w = Fake();
    std::lock_guard<std::mutex> lock(w.mutex);
    return w.events;
}

}  // namespace fffake

using fffake::Fake;

// ---- HorizonVideoDecoder ----

HorizonVideoDecoder::HorizonVideoDecoder() {}
HorizonVideoDecoder::~HorizonVideoDecoder() {}

int32_t HorizonVideoDecoder::Decode(const uint8_t* BufferIn, int32_t BufferSize, uint8_t* BufferOut,
                                    uint32_t* BufferOutSize) {
    fffake::DecodeFunc script;
    std::vector<uint8_t> picture;
    {
        std::lock_guard<std::mutex> lock(Fake().mutex);
        ++Fake().decodeCalls;
        script = Fake().decode;
        picture = Fake().picture;
    }
    if (script) return script(BufferIn, BufferSize, BufferOut, BufferOutSize);
    picture.resize(460800, 0);
    memcpy(BufferOut, picture.data(), picture.size());
    *BufferOutSize = 460800;
    return 0;
}

// ---- HorizonDnnClassifier ----

HorizonDnnClassifier::HorizonDnnClassifier() {}
HorizonDnnClassifier::~HorizonDnnClassifier() {}
XXX_RESULT HorizonDnnClassifier::Init(const char*, int, int, int) { return 0; }
XXX_RESULT HorizonDnnClassifier::Deinit() { return 0; }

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

TessanTracker::TessanTracker() {}
TessanTracker::~TessanTracker() {}
bool TessanTracker::init(const std::string&, const std::string&, int) { return true; }

bool TessanTracker::frame_detect(int kdu_id, track_image_frame_t& in_image_frame,
                                 frame_detect_result_t& out_frame_detect_result) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    fffake::TrackerCall call;
    call.sensor = kdu_id;
    call.frameIndex = in_image_frame.frame_index;
    call.boxes = in_image_frame.cnn_object_list;
    if (Fake().keepImages) {
        const cv::Mat& d = in_image_frame.disparity_image;
        const cv::Mat& c = in_image_frame.rgb_image;
        call.disparity.assign(d.data, d.data + d.total() * d.elemSize());
        call.rgb.assign(c.data, c.data + c.total() * c.elemSize());
    }
    Fake().trackerCalls.push_back(std::move(call));
    Fake().changed.notify_all();
    out_frame_detect_result = Fake().detectResult;
    return Fake().frameDetectResult;
}

std::string TessanTracker::frame_detect_result_serialize(const frame_detect_result_t&) { return "{}"; }
bool TessanTracker::frame_detect_result_deserialize(const std::string&, frame_detect_result_t&) { return true; }
void TessanTracker::track_object_list(const std::vector<frame_detect_result_t>&, int, int, int, track_result_t&) {}

// ---- rtspcomponent ----

namespace rtspcomponent {

RtspServer::RtspServer(const std::string&) {}
RtspServer::~RtspServer() {}
int32_t RtspServer::Init() { return 0; }
int32_t RtspServer::Start() { return 0; }
int32_t RtspServer::Stop() { return 0; }
int32_t RtspServer::DeInit() { return 0; }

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
bool RtspServerConfig::LoadConfig() { return true; }
int32_t RtspServerConfig::GetChnVideoType(int32_t) { return 0; }

}  // namespace rtspcomponent

// ---- DataCollecter ----

DataCollecter::DataCollecter() {}
DataCollecter::~DataCollecter() {}

XXX_RESULT DataCollecter::WriteDeepLearningObjectInfoData(int16_t Channel, uint64_t SequenceNumber,
                                                          const std::list<tagSarnDeepLearningObjectInfo>& Objects) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    fffake::RecorderCall call;
    call.channel = Channel;
    call.sequence = SequenceNumber;
    call.boxes.assign(Objects.begin(), Objects.end());
    Fake().recorderCalls.push_back(std::move(call));
    Fake().changed.notify_all();
    return 0;
}

// ---- The manager side ----

FrameFormManager& FrameFormManager::Instance() {
    static FrameFormManager manager;
    return manager;
}

void FrameFormManager::UpdateDecodeFailedTimes(int32_t Channel, bool DecodeSucceeded) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    Fake().decodeCounts.emplace_back(Channel, DecodeSucceeded);
    Fake().changed.notify_all();
}

void FrameFormManager::DeleteFrameForm(FrameForm* frameForm) {
    FrameFormContainer* container = nullptr;
    {
        std::lock_guard<std::mutex> lock(Fake().mutex);
        container = Fake().containers[frameForm->m_Channel];
    }
    if (container != nullptr && frameForm->m_RefNum.load() == 0) container->Delete(frameForm);
    fffake::AddEvent("delete " + frameForm->m_InfoStr);
}

int32_t FrameFormManager::GetWorkMode() {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    return Fake().workMode;
}

bool FrameFormManager::SendFrameDetectResult(FrameForm* frameForm) {
    fffake::AddEvent("send " + frameForm->m_InfoStr);
    return true;
}

bool FrameFormManager::GetFramesFuse(FrameForm* frameForm, FrameFormFuse& frameFormFuse) {
    std::function<bool(FrameForm*, FrameFormFuse&)> script;
    {
        std::lock_guard<std::mutex> lock(Fake().mutex);
        script = Fake().framesFuse;
    }
    fffake::AddEvent("fuse " + frameForm->m_InfoStr);
    return script ? script(frameForm, frameFormFuse) : false;
}

void FrameFormManager::PutTaskExecutorFuse(BaseTask* task) {
    {
        std::lock_guard<std::mutex> lock(Fake().mutex);
        Fake().fuseTasks.push_back(task);
    }
    fffake::AddEvent("put");
}

namespace {
std::string PairText(const FrameFormFuse& fuse) {
    return (fuse.m_FrameForm[0] ? fuse.m_FrameForm[0]->m_InfoStr : "-") + "|" +
           (fuse.m_FrameForm[1] ? fuse.m_FrameForm[1]->m_InfoStr : "-");
}
}  // namespace

void FrameFormFuse::Free() {
    fffake::AddEvent("free " + PairText(*this));
    for (FrameForm* form : m_FrameForm) {
        if (form == nullptr) continue;
        form->DelRef();
        FrameFormManager::Instance().DeleteFrameForm(form);
    }
}

std::string FrameFormFuse::GetFrameFormInfo() {
    std::string text;
    for (FrameForm* form : m_FrameForm) {
        if (form != nullptr) text += form->m_InfoStr + " ";
    }
    return text;
}

FrameFormFuseTask::FrameFormFuseTask(FrameFormFuse& frameFormFuse) : m_FrameFormFuse(frameFormFuse) {
    m_Delete = true;
    for (FrameForm* form : m_FrameFormFuse.m_FrameForm) {
        if (form != nullptr) form->AddRef();
    }
    fffake::AddEvent("fusetask " + PairText(m_FrameFormFuse));
}

FrameFormFuseTask::~FrameFormFuseTask() {}
void FrameFormFuseTask::Proc() {}
void FrameFormFuseTask::End() { m_FrameFormFuse.Free(); }
bool FrameFormFuseTask::IsReady() { return true; }
