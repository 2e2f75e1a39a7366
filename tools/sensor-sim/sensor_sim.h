#pragma once

// palk-sensor-sim as a library: one simulated sensor module serving a stream of frames
// as sensor image packets (tagImageFrame head + payload, frame_form_type.h) on its image
// port, as palk's base TCP client reads them.
//
// Takes: the frames of one sensor (a palk-scene scene's frames/kdu_<i>/, the colour
// images encoded beforehand to H.264 by HorizonVideoEncoder) and the options below.
// Gives: per frame a disparity packet (type 5, 240 x 320) and an H.264 packet (type 3,
// 640 x 480, one access unit) to the one connected client; ImageSequence is the frame's
// running index plus an offset, the time stamp the shared start time plus the scene time.
// Each connection starts at a key frame. A new connection replaces the old one.
// Threads: Start runs one serving thread (accept, pacing, writes, confirmations); Stop
// ends it. The object owns its sockets.
//
// Pacing: at a frame rate on the monotonic clock, or frame by frame: after each frame the
// serving thread waits for a confirmation datagram on its confirmation port
// (sensor_sim_confirm.h). The wait lasts while palk is still confirming: it ends when this
// frame (or a later one) is confirmed, when a new connection arrives, or once no
// confirmation at all has come for ConfirmWaitMs; then the frame is passed over. A wait
// longer than KeepAliveMs sends bare heads of no image type, so that palk never finds the
// stream silent while it catches up.
//
// Timeline (TimelineStartMs): the simulators of a pair play one timeline, as sensor modules
// that see the same moment stamp it alike. Frame r of the timeline (counted from 0 over
// every pass) is due at TimelineStartMs + r * 1000 / Fps, carries that time stamp and the
// sequence r + SequenceOffset, and shows scene frame r modulo the stream's length (with
// Loop; without, the timeline ends after the last frame). Nothing is sent before the start,
// nor before the start is known: with TimelineStartFile, the simulators of a pair (and palk)
// start first, and the start is fixed when that file is written.
// A connection starts at the key frame at or before the frame due (at the start: frame 0,
// at its moment); frames already due are sent at once. At a frame rate every frame goes at
// its moment; frame by frame, no frame goes before its moment nor before the previous one's
// wait has ended, so palk's pace holds the timeline back, and two simulators confirmed with
// the same moment (the controller's stand-in confirms both with the master's frame) stay on
// one frame. A later connection goes on from the next frame, moved on to a key frame; the
// frames it passes over are not sent but still take their turns (each its moment and its
// wait), so that a simulator whose palk reconnected is still at its pair's moment when the
// key frame goes, instead of up to a second of frames ahead of it for good.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sensorsim {

// One frame of a sensor as the module sends it.
struct SensorFrame {
    std::vector<uint8_t> Disparity;  // 8-bit, DisparityWidth x DisparityHeight, row by row
    uint16_t DisparityWidth = 240;
    uint16_t DisparityHeight = 320;
    std::vector<uint8_t> H264;  // one access unit
    uint16_t VideoWidth = 640;
    uint16_t VideoHeight = 480;
    bool KeyFrame = false;  // the access unit holds an IDR picture
};

struct SensorStream {
    std::vector<SensorFrame> Frames;
    double Fps = 20.0;  // scene time of frame n: n / Fps seconds
};

// True when an H.264 access unit (Annex B) holds an IDR slice (NAL type 5).
bool IsKeyFrame(const uint8_t* data, size_t size);

// Reads <scene>/frames/kdu_<sensor>/<frame>_disp.bmp and <frame>_rgb.bmp (frames 0 ..
// MaxFrames - 1, or all that scenario.json names when MaxFrames is 0) and encodes the
// colour images in order with HorizonVideoEncoder (20 fps: a key frame, with its header,
// once a second). Starts and stops the media system around the encoding. False with
// *Error on a missing or malformed file or an encoder failure.
bool LoadSceneStream(const std::string& SceneDir, int Sensor, int MaxFrames, SensorStream* Out, std::string* Error);

// The head fields of one packet; the checksum is computed by BuildImagePacket.
struct PacketHead {
    uint32_t ImageType = 0;
    uint32_t Sequence = 0;
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint64_t TimeStamp = 0;
    uint8_t Quality = 0;
};

// Head (little-endian, CheckSum32 at bytes 12 to 15) followed by the payload.
std::vector<uint8_t> BuildImagePacket(const PacketHead& Head, const uint8_t* Payload, size_t Size);

// What the serving thread does wrong, once, when it is about to send frame FaultAt
// (counted from 0 over every frame this simulator sends).
enum class Fault {
    None,
    BadChecksum,  // the frame's disparity packet carries a wrong checksum
    Pause,        // FaultArg ms without a byte, then on
    Silence,      // nothing more on this connection (it stays open)
    Close,        // the connection is closed; the next one starts at a key frame
    BadLength,    // a bare 32-byte head whose PacketLength is FaultArg, then on
};

struct Options {
    std::string BindAddress = "127.0.0.1";
    int ImagePort = 0;    // 0: a free one (ImagePort() tells)
    int ConfirmPort = 0;  // frame by frame: UDP port of confirmations, 0: a free one
    double Fps = 20.0;
    bool FrameByFrame = false;
    int ConfirmWaitMs = 800;
    // Frame by frame, a wait that outlasts this sends a packet of no image type (a bare head,
    // which palk counts as a sign of life and passes by), again after each such interval, so
    // that the stream never falls silent for palk's one-second check. 0: none.
    int KeepAliveMs = 500;
    uint32_t SequenceOffset = 0;
    uint64_t StartTimeMs = 0;  // wall-clock ms of scene time 0; 0: now at Start
    uint64_t TimelineStartMs = 0;  // wall-clock ms of the timeline's frame 0; 0: no timeline
    // Or the file whose first line gives it, once written (nothing is sent until then).
    std::string TimelineStartFile;
    uint8_t Quality = 100;
    int StartFrame = 0;  // where the first connection starts (moved on to a key frame)
    bool Loop = false;   // after the last frame, start again (sequence and time go on)
    // Write sizes: 0 writes each packet at once; N > 0 in pieces of N bytes.
    size_t SplitWrites = 0;
    // One write per frame (both packets together).
    bool MergeWrites = false;
    Fault FaultKind = Fault::None;
    uint64_t FaultAt = 0;
    uint64_t FaultArg = 0;
    // The sensor module's device-network side (the KDU role: image stream on StipPort,
    // control on StipPort + 2). False: a plain image-port listener; control is refused.
    // StipPort 0 starts no role either.
    bool KduRole = true;
    int StipPort = 0;  // palk's KduSTIPPort: the image stream on it, control on + 2
    std::function<void(const std::string&)> RoleLines;  // the role's lines (none when empty)
    bool RawFrames = false;  // the KDU role also sends each packet as a raw frame
};

// Called on the serving thread after the last byte of a frame was written.
using FrameWrittenHook = std::function<void(uint32_t Sequence, std::chrono::steady_clock::time_point At)>;

// The KDU role: the device-network peer side (the sensor module's role of the device
// network library, through wenkm_peer) that answers palk's WENKMConnectKDU. The library's
// state is process-wide: one simulator with its role per process.
class KduRole {
public:
    virtual ~KduRole() = default;
    // Lines of the role's callbacks go to Print.
    virtual bool Start(const std::string& BindAddress, int StipPort, std::function<void(const std::string&)> Print,
                       std::string* Error) = 0;
    virtual void Stop() = 0;
    // A whole packet, sent also as a raw frame (--raw-frames); true when the library
    // handed it to a connected image client.
    virtual bool SendRawFrame(const uint8_t* Packet, size_t Size) = 0;
};
using KduRoleFactory = std::function<std::unique_ptr<KduRole>()>;
// Replaces how roles are made (tests); an empty factory restores the device library's.
void SetKduRoleFactory(KduRoleFactory Factory);
// The device network library's KDU role (kdu_role.cpp).
std::unique_ptr<KduRole> NewWenkmKduRole();

class SensorSim {
public:
    SensorSim(SensorStream Stream, Options Opts);
    ~SensorSim();
    SensorSim(const SensorSim&) = delete;
    SensorSim& operator=(const SensorSim&) = delete;

    // Binds the ports and starts the serving thread. False with *Error when a port cannot
    // be bound or the stream is empty.
    bool Start(std::string* Error);
    void Stop();

    int ImagePort() const { return m_ImagePort; }
    int ConfirmPort() const { return m_ConfirmPort; }
    bool KduRoleRunning() const { return m_Role != nullptr; }
    void SetFrameWrittenHook(FrameWrittenHook Hook);

    // Counters for tests and reports.
    uint64_t Connections() const { return m_Connections.load(); }
    uint64_t FramesWritten() const { return m_FramesWritten.load(); }
    uint64_t ConfirmTimeouts() const { return m_ConfirmTimeouts.load(); }
    // Packets sent to keep the stream alive during long waits.
    uint64_t KeepAlives() const { return m_KeepAlives.load(); }
    // Packets the KDU role sent as raw frames to a connected client (--raw-frames).
    uint64_t RawFramesSent() const { return m_RawFramesSent.load(); }

    // The bytes of frame `Index` (0 .. stream size - 1) in pass `Loop` as they are
    // written: its disparity packet, then its H.264 packet.
    std::vector<uint8_t> FrameBytes(uint64_t Loop, size_t Index, bool BadChecksum = false) const;

private:
    void Serve();
    bool AcceptPending(bool wait, int timeoutMs);
    bool WriteAll(const uint8_t* data, size_t size);
    // `running` counts frames over every pass (negative: a looped timeline before its start).
    bool SendFrame(int64_t running, bool badChecksum);
    std::vector<uint8_t> RunningFrameBytes(int64_t running, bool badChecksum) const;
    size_t SceneIndex(int64_t running) const;
    // How a wait for a confirmation ended: the frame (or a later one) confirmed; passed over
    // (no confirmation at all for ConfirmWaitMs); or cut short (a new connection, the client
    // gone, the simulator stopping), the serving loop then taking up what happened.
    enum class Wait { Confirmed, PassedOver, Interrupted };
    // Waits for the confirmation of `sequence` as the pacing says.
    Wait WaitConfirmation(uint32_t sequence);
    void CloseClient();
    void SetTimelineZero();
    // Timeline: true once the start is known (read from the start file when there is one).
    bool TimelineStartKnown();
    // Timeline: the frame due at the monotonic time `now` (negative before the start).
    int64_t TimelineFrameAt(std::chrono::steady_clock::time_point now) const;
    std::chrono::steady_clock::time_point TimelineMoment(int64_t running) const;
    // Timeline: where a connection made at `now` starts.
    int64_t TimelineConnectionStart(std::chrono::steady_clock::time_point now) const;
    // Waits until `deadline` while accepting connections; false when stopping.
    bool IdleUntil(std::chrono::steady_clock::time_point deadline);

    SensorStream m_Stream;
    Options m_Opts;
    int m_ListenFd = -1;
    int m_ConfirmFd = -1;
    int m_ClientFd = -1;
    int m_WakePipe[2] = {-1, -1};
    int m_ImagePort = 0;
    int m_ConfirmPort = 0;
    uint64_t m_StartTimeMs = 0;
    // Timeline: its start (0 while the start file is not written) and the monotonic time of
    // its frame 0 (the wall clock read once, when the start became known).
    uint64_t m_TimelineStartMs = 0;
    std::chrono::steady_clock::time_point m_TimelineZero;
    bool m_NewConnection = false;
    std::unique_ptr<KduRole> m_Role;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
    std::mutex m_HookMutex;
    FrameWrittenHook m_Hook;
    std::atomic<uint64_t> m_Connections{0};
    std::atomic<uint64_t> m_FramesWritten{0};
    std::atomic<uint64_t> m_ConfirmTimeouts{0};
    std::atomic<uint64_t> m_KeepAlives{0};
    std::atomic<uint64_t> m_RawFramesSent{0};
};

}  // namespace sensorsim
