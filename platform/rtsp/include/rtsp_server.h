#pragma once
// The live-video server: one RTSP mount per channel, each fed with the channel's encoded
// access units. Stand-in for the board's RTSP server library, on GStreamer's RTSP server.
//
// rtsp_server.json (read by RtspServerConfig and by RtspServer::Init, one reader):
//   {
//     "address": "0.0.0.0",          bind address (optional, this default)
//     "port": 8554,                  0 takes a free port (GetPort tells which)
//     "max_sessions": 16,            sessions at once (optional, this default; 0: no cap)
//     "channels": [                  channel i is the i-th entry
//       { "mount": "/live/0", "video_type": 0 }    0 H.264, 1 H.265
//     ]
//   }
// A file that cannot be read, or a key of the wrong type or out of range, fails Init and
// LoadConfig with a log line.
//
// Each channel's mount is shared by its clients: appsrc (live, time format, time stamps on
// arrival, byte-stream access units) -> h264parse -> rtph264pay config-interval=-1 (pay0);
// h265parse and rtph265pay for type 1. The pipeline exists while a client watches; frames
// sent while none does are dropped.
//
// Threads: Start runs the server's GLib main loop on a thread of its own; SendData may be
// called from any thread, also while another calls Stop.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rtspcomponent {

// One channel of the configuration.
struct RtspChannelSettings {
    std::string Mount;
    int32_t VideoType = 0;  // 0 H.264, 1 H.265
};

// The whole configuration.
struct RtspServerSettings {
    std::string Address = "0.0.0.0";
    int32_t Port = 8554;
    int32_t MaxSessions = 16;
    std::vector<RtspChannelSettings> Channels;
};

// Parses the text of rtsp_server.json. False with Error set when it is not the format above.
bool ParseRtspServerSettings(const std::string& Text, RtspServerSettings* Settings, std::string* Error);
// Reads and parses the file. False with Error set (the path included) otherwise.
bool ReadRtspServerSettings(const std::string& Path, RtspServerSettings* Settings, std::string* Error);

class RtspServerConfig {
public:
    explicit RtspServerConfig(const std::string& ConfigPath);
    ~RtspServerConfig();
    // Reads the file (again); false with a log line when it cannot be used.
    bool LoadConfig();
    // The channel's video type (0 H.264, 1 H.265); -1 for a channel the file does not have
    // (or before a successful LoadConfig).
    int32_t GetChnVideoType(int32_t Channel);

private:
    std::string m_ConfigPath;
    RtspServerSettings m_Settings;
};

class RtspServer {
public:
    explicit RtspServer(const std::string& ConfigPath);
    ~RtspServer();
    RtspServer(const RtspServer&) = delete;
    RtspServer& operator=(const RtspServer&) = delete;

    // Reads the configuration, makes the mounts and binds the listening socket. 0 on
    // success; non-zero (with a log line) on a bad file, a port in use, or a second Init.
    int32_t Init();
    // Runs the main loop on its own thread. 0 on success; non-zero without Init or when
    // already started.
    int32_t Start();
    // Pushes a copy of Length bytes (one access unit) to the channel's clients. 0 when
    // accepted, also with no client (the frame is dropped); non-zero for an unknown
    // channel, a media type other than the channel's, no data or a length <= 0.
    int32_t SendData(uint8_t* Data, int32_t Length, int32_t MediaType, int32_t Channel);
    // Quits the main loop and waits for its thread. 0; also when not started.
    int32_t Stop();
    // Stops, closes every client and releases everything. 0; also when never initialised.
    int32_t DeInit();

    // The bound port after Init (the chosen one for port 0), -1 before.
    int32_t GetPort() const;

    struct Impl;

private:
    std::string m_ConfigPath;
    std::unique_ptr<Impl> m_Impl;
};

}  // namespace rtspcomponent
