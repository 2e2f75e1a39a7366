#pragma once

// The frame road of the benchmarks (library bench_frame_road_lib, shared by bench_frame_road
// and bench_e2e): a scene's sensor frames, encoded and packed as the sensor module sends
// them, and the road through the frame forms run in-process.
//
//   RoadScene  takes a palk-scene scenario name and a frame count; gives a private folder
//              with the scene, the pipeline's configuration (marker model, the tracker's
//              files) and the sensor's frames (H.264 encoded before any timing).
//   FormsRoad  takes a RoadScene; owns the report server and a controller stand-in
//              receiving on a thread of its own; runs one frame at a time through
//              ProcessImage, the form's steps and the fuse and send tasks on the calling
//              thread (the executors' workers are never started), one stage after the
//              other, and waits for the frame's report.
// One channel, no recording, no debug images. The frame-form manager is process-wide and
// sets its tracker up once per process (as palk does): the one FormsRoad of the process is
// SharedFormsRoad's, kept from its first use to ReleaseFormsRoad, its frame ids rising
// over every run.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "a7_client.h"
#include "sensor_sim.h"

namespace benchroad {

class RoadScene {
public:
    RoadScene() = default;
    ~RoadScene();
    RoadScene(const RoadScene&) = delete;
    RoadScene& operator=(const RoadScene&) = delete;

    // False with *Error when the scene, its files or its encoding cannot be made.
    bool Make(const std::string& Name, int Frames, std::string* Error);

    const std::string& Dir() const { return m_Dir; }
    std::string SceneDir() const { return m_Dir + "/scene"; }
    std::string AlgoConfigPath() const { return m_Dir + "/config/track_param"; }
    std::string ModelConfigPath() const { return m_Dir + "/config/model_config"; }
    const sensorsim::SensorStream& Stream() const { return m_Stream; }

private:
    std::string m_Dir;
    sensorsim::SensorStream m_Stream;
};

// The two sensor packets of one frame (disparity, then H.264), as the module writes them.
struct FramePackets {
    uint32_t Sequence = 0;
    std::vector<uint8_t> Depth;
    std::vector<uint8_t> Video;
};
FramePackets PackFrame(const sensorsim::SensorFrame& Frame, uint32_t Sequence, uint64_t TimeStampMs);

// The process's scene: the first call makes it (Name, Frames; OpenCV then runs
// single-threaded), every later call gives the same one whatever it asks. Null with *Error
// when it cannot be made.
const RoadScene* SharedScene(const std::string& Name, int Frames, std::string* Error);

// Milliseconds from T0 to T1.
inline double MsBetween(std::chrono::steady_clock::time_point T0, std::chrono::steady_clock::time_point T1) {
    return std::chrono::duration<double, std::milli>(T1 - T0).count();
}

class FormsRoad;
// The process's forms road, set up on Scene at the first call; null with *Error when it
// cannot be (then also at every later call).
FormsRoad* SharedFormsRoad(const RoadScene& Scene, std::string* Error);
// Releases it; once, before the program ends.
void ReleaseFormsRoad();

// Milliseconds of one frame per stage of the forms road.
struct FormsStages {
    double ProcessImage = 0.0;  // both packets stored into the form
    double Decode = 0.0;        // decode step (H.264 to I420 to 24-bit colour)
    double Inference = 0.0;     // detector step
    double Monitor = 0.0;       // extraction step (frame_detect)
    double Rtsp = 0.0;          // live-video step
    double FuseReport = 0.0;    // fuse task (track_object_list) and the report's send task
    double Total() const { return ProcessImage + Decode + Inference + Monitor + Rtsp + FuseReport; }
};

class FormsRoad {
public:
    FormsRoad() = default;
    ~FormsRoad();
    FormsRoad(const FormsRoad&) = delete;
    FormsRoad& operator=(const FormsRoad&) = delete;

    // Starts the report server, connects the controller stand-in and initialises the
    // frame-form manager on the scene's configuration. False with *Error otherwise.
    bool Init(const RoadScene& Scene, std::string* Error);
    // One frame: its stages into *Stages and the milliseconds from the call to its
    // report's arrival at the controller stand-in into *LatencyMs. False when no report
    // comes (a minute's guard) or the manager refuses a packet.
    bool RunFrame(const FramePackets& Frame, FormsStages* Stages, double* LatencyMs);
    // Releases the manager's resources, the client and the server (also by the destructor).
    void Deinit();

private:
    bool m_ManagerUp = false;
    void* m_Server = nullptr;
    a7client::A7Client m_Client;
    std::thread m_Receiver;
    std::mutex m_Mutex;
    std::condition_variable m_Arrived;
    std::map<uint32_t, std::chrono::steady_clock::time_point> m_Arrivals;  // FRAME1 -> arrival
};

// Moves what the road prints on standard output (the tracker's and the links' lines, which
// palk prints the same way) into the file Path, so that the benchmark's report stays
// readable; gives a stream on the original standard output for that report. Once, before
// any benchmark runs.
std::ostream& MoveStdoutTo(const std::string& Path);

// The value below which the given share of Values lies (nearest rank; 0 when empty).
double Percentile(std::vector<double> Values, double Share);

}  // namespace benchroad
