/*
 * Turns one sensor's rendered scene into the stream a palk client reads. LoadSceneStream reads
 * each frame's disparity and colour bitmaps once and H.264-encodes the colour images up front.
 * SensorSim then serves every frame from one background thread as a depth packet followed by an
 * H.264 packet over TCP. Start binds the image listener, an optional UDP confirmation socket, a
 * wake pipe and the optional KDU role, then launches Serve. Stop sets m_Stop, writes the wake pipe
 * so any poll returns, joins the thread and closes everything. Serve paces by a fixed period, a
 * wall-clock timeline shared with a second simulator, or confirmations. Every wait also polls the
 * listener and reports a new client through m_NewConnection, which restarts the stream on a key
 * frame.
 */
#include "sensor_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include <json/json.h>
#include <libyuv.h>
#include <opencv2/imgcodecs.hpp>

#include "frame_form_type.h"
#include "horizon_video_decoder.h"
#include "horizon_video_encoder.h"
#include "sensor_sim_confirm.h"

namespace sensorsim {

namespace {

constexpr int kVideoWidth = 640;
constexpr int kVideoHeight = 480;
// 640 * 480 luma bytes plus two quarter-size chroma planes: 460800 bytes. The same size serves as
// the encoder's output buffer.
constexpr size_t kI420Size = kVideoWidth * kVideoHeight * 3 / 2;
constexpr uint32_t kVideoBitrate = 2000u * 1024u;

// Guards the factory, which may be set from another thread. An empty factory means the default
// role.
std::mutex g_RoleMutex;
KduRoleFactory g_RoleFactory;

uint64_t WallMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// Little endian whatever the host order: 0x01020304 is written as 04 03 02 01.
void PutU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Returns false so callers can write return Fail(...).
bool Fail(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
    return false;
}

// A socket bound to address:port (0: a free one); the bound port in *bound.
int BoundSocket(int type, const std::string& address, int port, int* bound, std::string* error) {
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // A bad port or address is refused before any socket exists.
    if (port < 0 || port > 65535 || inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        Fail(error, "bad address " + address + ":" + std::to_string(port));
        return -1;
    }
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Fail(error, std::string("socket: ") + std::strerror(errno));
        return -1;
    }
    const int one = 1;
    // Lets a restart rebind a port whose previous connections are still closing.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    socklen_t len = sizeof(addr);
    // Only stream sockets listen. getsockname reads back the port picked when 0 was asked for.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        (type == SOCK_STREAM && listen(fd, 4) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        Fail(error, "cannot bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno));
        close(fd);
        return -1;
    }
    *bound = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

// Looks for an H.264 start code 00 00 01 followed by a NAL header of type 5, an IDR slice. For
// example, 00 00 01 65 matches because 0x65 & 0x1F is 5. A four-byte start code contains the
// three-byte one, so it matches too.
bool IsKeyFrame(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == 5) return true;
    }
    return false;
}

bool LoadSceneStream(const std::string& SceneDir, int Sensor, int MaxFrames, SensorStream* Out, std::string* Error) {
    Json::Value scenario;
    {
        std::ifstream in(SceneDir + "/scenario.json");
        Json::CharReaderBuilder builder;
        std::string errs;
        if (!in || !Json::parseFromStream(builder, in, &scenario, &errs) || !scenario.isObject()) {
            return Fail(Error, "cannot read " + SceneDir + "/scenario.json");
        }
    }
    const Json::Value& framesValue = scenario["frames"];
    const Json::Value& fpsValue = scenario["fps"];
    if (!framesValue.isIntegral() || framesValue.asInt64() <= 0 || !fpsValue.isNumeric() || fpsValue.asDouble() <= 0) {
        return Fail(Error, "scenario.json has no positive \"frames\" and \"fps\"");
    }
    // Capped at 1000000 frames, then at MaxFrames when that is positive.
    int frames = static_cast<int>(std::min<int64_t>(framesValue.asInt64(), 1000000));
    if (MaxFrames > 0) frames = std::min(frames, MaxFrames);
    SensorStream stream;
    stream.Fps = fpsValue.asDouble();

    // The encoder runs only inside these media modules. A failure to start the encoder shuts the
    // decoder module down again before returning.
    if (HorizonVideoDecoder::InitDecoderModule() != 0) return Fail(Error, "cannot start the media system");
    if (HorizonVideoEncoder::InitEncoderModule() != 0) {
        HorizonVideoDecoder::DeinitDecoderModule();
        return Fail(Error, "cannot start the encoder module");
    }
    HorizonVideoEncoder encoder;
    bool ok = encoder.Init(0, kVideoWidth, kVideoHeight, static_cast<float>(stream.Fps), kVideoBitrate, 0, false) == 0;
    // On failure, ok stays false, the loop is skipped and the cleanup below still runs.
    if (!ok) Fail(Error, "cannot set up the encoder");
    std::vector<uint8_t> i420(kI420Size), packet(kI420Size);
    const std::string dir = SceneDir + "/frames/kdu_" + std::to_string(Sensor) + "/";
    for (int f = 0; ok && f < frames; ++f) {
        char name[32];
        std::snprintf(name, sizeof(name), "%06d", f);
        const cv::Mat disp = cv::imread(dir + name + "_disp.bmp", cv::IMREAD_GRAYSCALE);
        const cv::Mat rgb = cv::imread(dir + name + "_rgb.bmp", cv::IMREAD_COLOR);
        // Colour frames must be exactly the encoder's size. A disparity size only has to fit the
        // 16-bit width and height fields of the packet head.
        if (disp.empty() || rgb.empty() || rgb.cols != kVideoWidth || rgb.rows != kVideoHeight || disp.cols > 65535 ||
            disp.rows > 65535) {
            ok = Fail(Error, "missing or malformed frame " + dir + name + "_disp.bmp / _rgb.bmp");
            break;
        }
        SensorFrame frame;
        frame.DisparityWidth = static_cast<uint16_t>(disp.cols);
        frame.DisparityHeight = static_cast<uint16_t>(disp.rows);
        frame.Disparity.resize(disp.total());
        // Copied row by row because a Mat row can be padded beyond cols; the result is packed
        // tightly at cols bytes per row.
        for (int r = 0; r < disp.rows; ++r) {
            std::memcpy(frame.Disparity.data() + static_cast<size_t>(r) * disp.cols, disp.ptr(r), disp.cols);
        }
        uint8_t* y = i420.data();
        // libyuv's RGB24 is B, G, R in memory, the order imread gives. The U plane starts at
        // 307200 and the V plane at 384000, each 320 wide.
        libyuv::RGB24ToI420(rgb.data, static_cast<int>(rgb.step), y, kVideoWidth, y + kVideoWidth * kVideoHeight,
                            kVideoWidth / 2, y + kVideoWidth * kVideoHeight * 5 / 4, kVideoWidth / 2, kVideoWidth,
                            kVideoHeight);
        int32_t size = 0;
        // Scene time of the frame: frame 3 at 20 fps is 150 ms.
        const uint64_t ms = static_cast<uint64_t>(f * 1000.0 / stream.Fps);
        if (encoder.Encode(i420.data(), static_cast<int32_t>(kI420Size), ms, packet.data(), &size) != 0 || size <= 0) {
            ok = Fail(Error, "cannot encode frame " + std::to_string(f));
            break;
        }
        frame.H264.assign(packet.begin(), packet.begin() + size);
        // Kept so a connection can start on a frame the decoder can begin from.
        frame.KeyFrame = IsKeyFrame(frame.H264.data(), frame.H264.size());
        stream.Frames.push_back(std::move(frame));
    }
    encoder.Deinit();
    HorizonVideoEncoder::DeinitEncoderModule();
    HorizonVideoDecoder::DeinitDecoderModule();
    // *Out is only written on success.
    if (ok) *Out = std::move(stream);
    return ok;
}

// Head layout: total length at 0, type at 4, sequence at 8, checksum at 12, width at 16, height at
// 18, timestamp low and high words at 20 and 24, and quality at 28. Every other head byte is zero.
std::vector<uint8_t> BuildImagePacket(const PacketHead& Head, const uint8_t* Payload, size_t Size) {
    std::vector<uint8_t> packet(IMAGE_FRAME_HEAD_SIZE + Size, 0);
    uint8_t* p = packet.data();
    PutU32(p + 0, static_cast<uint32_t>(packet.size()));
    PutU32(p + 4, Head.ImageType);
    PutU32(p + 8, Head.Sequence);
    PutU16(p + 16, Head.Width);
    PutU16(p + 18, Head.Height);
    PutU32(p + 20, static_cast<uint32_t>(Head.TimeStamp));
    PutU32(p + 24, static_cast<uint32_t>(Head.TimeStamp >> 32));
    p[28] = Head.Quality;
    if (Size > 0) std::memcpy(p + IMAGE_FRAME_HEAD_SIZE, Payload, Size);
    // The checksum is taken last, over the whole packet while its own field is still zero.
    PutU32(p + 12, CheckSum32(p, static_cast<int32_t>(packet.size())));
    return packet;
}

void SetKduRoleFactory(KduRoleFactory Factory) {
    std::lock_guard<std::mutex> lock(g_RoleMutex);
    g_RoleFactory = std::move(Factory);
}

SensorSim::SensorSim(SensorStream Stream, Options Opts) : m_Stream(std::move(Stream)), m_Opts(std::move(Opts)) {}

SensorSim::~SensorSim() { Stop(); }

void SensorSim::SetFrameWrittenHook(FrameWrittenHook Hook) {
    std::lock_guard<std::mutex> lock(m_HookMutex);
    m_Hook = std::move(Hook);
}

// Each failure after the listener opens calls Stop, which closes whatever has been opened so far.
bool SensorSim::Start(std::string* Error) {
    if (m_Stream.Frames.empty()) return Fail(Error, "no frames to serve");
    if (m_Thread.joinable()) return Fail(Error, "already started");
    m_ListenFd = BoundSocket(SOCK_STREAM, m_Opts.BindAddress, m_Opts.ImagePort, &m_ImagePort, Error);
    if (m_ListenFd < 0) return false;
    if (m_Opts.FrameByFrame) {
        // Confirmations are only awaited frame by frame, and they arrive on the loopback address
        // whatever the bind address.
        m_ConfirmFd = BoundSocket(SOCK_DGRAM, "127.0.0.1", m_Opts.ConfirmPort, &m_ConfirmPort, Error);
        if (m_ConfirmFd < 0) {
            Stop();
            return false;
        }
    }
    if (pipe2(m_WakePipe, O_CLOEXEC) != 0) {
        Stop();
        return Fail(Error, "pipe");
    }
    if (m_Opts.KduRole && m_Opts.StipPort != 0) {
        KduRoleFactory factory;
        {
            std::lock_guard<std::mutex> lock(g_RoleMutex);
            // The factory is copied under the lock and called outside it.
            factory = g_RoleFactory;
        }
        m_Role = factory ? factory() : NewWenkmKduRole();
        std::function<void(const std::string&)> lines = m_Opts.RoleLines;
        // The role always gets a callable, a no-op when no line sink was given.
        if (!lines) lines = [](const std::string&) {};
        std::string roleError;
        if (m_Role == nullptr || !m_Role->Start(m_Opts.BindAddress, m_Opts.StipPort, lines, &roleError)) {
            m_Role.reset();
            Stop();
            return Fail(Error, "KDU role: " + roleError);
        }
    }
    // A start time of 0 means now.
    m_StartTimeMs = m_Opts.StartTimeMs != 0 ? m_Opts.StartTimeMs : WallMs();
    m_TimelineStartMs = m_Opts.TimelineStartMs;
    if (m_TimelineStartMs != 0) SetTimelineZero();
    m_Stop = false;
    // The thread starts last, once every field it reads is set.
    m_Thread = std::thread([this] { Serve(); });
    return true;
}

// Can be called more than once, for example after a failed Start and again from the destructor.
// Each descriptor is closed once and set to -1.
void SensorSim::Stop() {
    m_Stop = true;
    if (m_WakePipe[1] >= 0) {
        const char c = 0;
        (void)!write(m_WakePipe[1], &c, 1);
    }
    if (m_Thread.joinable()) m_Thread.join();
    if (m_Role != nullptr) {
        m_Role->Stop();
        m_Role.reset();
    }
    CloseClient();
    for (int* fd : {&m_ListenFd, &m_ConfirmFd, &m_WakePipe[0], &m_WakePipe[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

std::vector<uint8_t> SensorSim::FrameBytes(uint64_t Loop, size_t Index, bool BadChecksum) const {
    return RunningFrameBytes(static_cast<int64_t>(Loop * m_Stream.Frames.size() + Index), BadChecksum);
}

// A true modulo for negative numbers: with 10 frames, running -3 gives (-3 + 10) % 10 = 7. Start
// refuses an empty stream, so count is never 0 here.
size_t SensorSim::SceneIndex(int64_t running) const {
    const int64_t count = static_cast<int64_t>(m_Stream.Frames.size());
    return static_cast<size_t>(((running % count) + count) % count);
}

std::vector<uint8_t> SensorSim::RunningFrameBytes(int64_t running, bool BadChecksum) const {
    const SensorFrame& f = m_Stream.Frames[SceneIndex(running)];
    PacketHead head;
    // Wraps modulo 2^32, like the offset.
    head.Sequence = static_cast<uint32_t>(static_cast<int64_t>(m_Opts.SequenceOffset) + running);
    if (m_TimelineStartMs != 0) {
        // On a timeline the stamp is the rounded moment of frame running at the options' rate:
        // start + 150 for frame 3 at 20 fps. Otherwise it is the truncated scene time at the
        // stream's rate.
        head.TimeStamp = static_cast<uint64_t>(static_cast<int64_t>(m_TimelineStartMs) +
                                               std::llround(static_cast<double>(running) * 1000.0 / m_Opts.Fps));
    } else {
        head.TimeStamp = m_StartTimeMs + static_cast<uint64_t>(static_cast<double>(running) * 1000.0 / m_Stream.Fps);
    }
    head.Quality = m_Opts.Quality;
    head.ImageType = IMAGE_TYPE_DEPTH;
    head.Width = f.DisparityWidth;
    head.Height = f.DisparityHeight;
    std::vector<uint8_t> bytes = BuildImagePacket(head, f.Disparity.data(), f.Disparity.size());
    // Only the depth packet's checksum is spoiled, by flipping its lowest bit.
    if (BadChecksum) bytes[12] ^= 0x01;
    head.ImageType = IMAGE_TYPE_H264;
    head.Width = f.VideoWidth;
    head.Height = f.VideoHeight;
    const std::vector<uint8_t> video = BuildImagePacket(head, f.H264.data(), f.H264.size());
    bytes.insert(bytes.end(), video.begin(), video.end());
    return bytes;
}

void SensorSim::SetTimelineZero() {
    // The wall clock read once: the timeline then runs on the monotonic clock.
    const int64_t sinceStart = static_cast<int64_t>(WallMs()) - static_cast<int64_t>(m_TimelineStartMs);
    // If the start was 1000 ms ago, zero lies 1000 ms back on the steady clock; a start in the
    // future puts zero ahead.
    m_TimelineZero = std::chrono::steady_clock::now() - std::chrono::milliseconds(sinceStart);
}

bool SensorSim::TimelineStartKnown() {
    if (m_TimelineStartMs != 0) return true;
    std::ifstream in(m_Opts.TimelineStartFile);
    std::string line;
    if (!in || !std::getline(in, line) || in.eof()) return false;  // not there, or not a whole line yet
    char* end = nullptr;
    errno = 0;
    const unsigned long long ms = std::strtoull(line.c_str(), &end, 10);
    // Only a whole nonzero decimal number counts. Anything else leaves the start unknown, and the
    // file is read again later.
    if (line.empty() || errno != 0 || *end != '\0' || ms == 0) return false;
    m_TimelineStartMs = ms;
    SetTimelineZero();
    return true;
}

int64_t SensorSim::TimelineFrameAt(std::chrono::steady_clock::time_point now) const {
    const double ms = std::chrono::duration<double, std::milli>(now - m_TimelineZero).count();
    // 175 ms after zero at 20 fps gives floor(3.5) = 3. Before zero the frame is negative.
    return static_cast<int64_t>(std::floor(ms * m_Opts.Fps / 1000.0));
}

std::chrono::steady_clock::time_point SensorSim::TimelineMoment(int64_t running) const {
    return m_TimelineZero + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double, std::milli>(static_cast<double>(running) * 1000.0 / m_Opts.Fps));
}

int64_t SensorSim::TimelineConnectionStart(std::chrono::steady_clock::time_point now) const {
    const int64_t count = static_cast<int64_t>(m_Stream.Frames.size());
    // Before the start: the first frame, at its moment.
    const int64_t r = std::max<int64_t>(TimelineFrameAt(now), 0);
    // The key frame at or before the frame due, within one pass back (not before the
    // timeline's first frame).
    for (int64_t back = 0; back < count && back <= r; ++back) {
        // Example: 10 frames with key frames at scene indices 0 and 5, due frame 13. Checking 13,
        // 12 and 11 finds nothing, and 10 (index 0) is returned.
        if (m_Stream.Frames[SceneIndex(r - back)].KeyFrame) return r - back;
    }
    // None yet (the first pass starts without one): the next key frame, at its moment.
    for (int64_t ahead = 1; ahead < count; ++ahead) {
        // Example: due frame 2 with the only key frame at index 5. Frames 2, 1 and 0 fail, so the
        // search goes forward to 5, which waits for its own moment.
        if (m_Stream.Frames[SceneIndex(r + ahead)].KeyFrame) return r + ahead;
    }
    return r;  // no key frame at all
}

void SensorSim::CloseClient() {
    if (m_ClientFd >= 0) close(m_ClientFd);
    m_ClientFd = -1;
}

bool SensorSim::AcceptPending(bool wait, int timeoutMs) {
    pollfd fds[3] = {{m_ListenFd, POLLIN, 0}, {m_WakePipe[0], POLLIN, 0}, {m_ClientFd, POLLIN, 0}};
    // The client is polled only while one is connected.
    const nfds_t n = m_ClientFd >= 0 ? 3 : 2;
    // A timeout or a poll error counts as no event; the result only reports whether to go on.
    if (poll(fds, n, wait ? timeoutMs : 0) <= 0) return !m_Stop;
    if (fds[1].revents != 0 || m_Stop) return false;
    if (n == 3 && fds[2].revents != 0) {
        // palk sends nothing on the image port: readable means closed (or junk to drop).
        char junk[256];
        const ssize_t got = recv(m_ClientFd, junk, sizeof(junk), MSG_DONTWAIT);
        // Data that was read is dropped. EAGAIN and EINTR keep the connection.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) CloseClient();
    }
    if (fds[0].revents & POLLIN) {
        const int fd = accept4(m_ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            // A new client replaces the current one.
            CloseClient();
            const int one = 1;
            // Packets go out at once instead of being held back by Nagle's algorithm.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            m_ClientFd = fd;
            m_NewConnection = true;
            ++m_Connections;
        }
    }
    return !m_Stop;
}

bool SensorSim::IdleUntil(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return !m_Stop;
        // The extra millisecond keeps the truncated wait from waking just before the deadline and
        // polling again at once.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        // Returns when the deadline passes even if a client arrived meanwhile; callers check
        // m_NewConnection themselves.
        if (!AcceptPending(true, static_cast<int>(left))) return false;
    }
}

bool SensorSim::WriteAll(const uint8_t* data, size_t size) {
    size_t done = 0;
    // Example: 100 bytes with SplitWrites 30 go out as 30, 30, 30 and 10.
    const size_t piece = m_Opts.SplitWrites > 0 ? m_Opts.SplitWrites : size;
    while (done < size && m_ClientFd >= 0 && !m_Stop) {
        const size_t want = std::min(piece, size - done);
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
        const ssize_t sent = send(m_ClientFd, data + done, want, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            CloseClient();
            return false;
        }
        done += static_cast<size_t>(sent);
    }
    // Stopping, or a client closed during the write, leaves done short, so the result is false.
    return done == size;
}

bool SensorSim::SendFrame(int64_t running, bool badChecksum) {
    const std::vector<uint8_t> bytes = RunningFrameBytes(running, badChecksum);
    // The depth packet's length, where the H.264 packet begins.
    const size_t first = IMAGE_FRAME_HEAD_SIZE + m_Stream.Frames[SceneIndex(running)].Disparity.size();
    bool ok;
    if (m_Opts.MergeWrites) {
        ok = WriteAll(bytes.data(), bytes.size());
    } else {
        ok = WriteAll(bytes.data(), first) && WriteAll(bytes.data() + first, bytes.size() - first);
    }
    if (ok && m_Role != nullptr && m_Opts.RawFrames) {
        // Raw frames follow only a complete TCP write, one per packet, and each failure is simply
        // not counted.
        m_RawFramesSent += m_Role->SendRawFrame(bytes.data(), first) ? 1 : 0;
        m_RawFramesSent += m_Role->SendRawFrame(bytes.data() + first, bytes.size() - first) ? 1 : 0;
    }
    if (!ok) return false;
    ++m_FramesWritten;
    const auto at = std::chrono::steady_clock::now();
    // The hook receives the same sequence as the header and the time just after the write.
    std::lock_guard<std::mutex> lock(m_HookMutex);
    if (m_Hook) m_Hook(static_cast<uint32_t>(static_cast<int64_t>(m_Opts.SequenceOffset) + running), at);
    return true;
}

SensorSim::Wait SensorSim::WaitConfirmation(uint32_t sequence) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(m_Opts.ConfirmWaitMs);
    auto lastWrite = Clock::now();
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) {
            ++m_ConfirmTimeouts;
            return Wait::PassedOver;
        }
        auto until = deadline;
        const auto keepAlive = lastWrite + std::chrono::milliseconds(m_Opts.KeepAliveMs);
        // The earlier of the deadline and the next keep-alive decides how long to poll, and
        // keep-alives go only to a connected client.
        if (m_Opts.KeepAliveMs > 0 && m_ClientFd >= 0 && keepAlive < until) until = keepAlive;
        if (now >= until) {
            // A long wait: a packet of no image type keeps the stream alive for palk's
            // silence check without giving it a frame.
            PacketHead head;
            head.Sequence = sequence;
            // A head with no payload, carrying the sequence awaited.
            const std::vector<uint8_t> alive = BuildImagePacket(head, nullptr, 0);
            if (WriteAll(alive.data(), alive.size())) ++m_KeepAlives;
            lastWrite = Clock::now();
            continue;
        }
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) + 1;
        pollfd fds[4] = {{m_ConfirmFd, POLLIN, 0}, {m_WakePipe[0], POLLIN, 0}, {m_ListenFd, POLLIN, 0}, {m_ClientFd, POLLIN, 0}};
        // A timeout loops back to check the deadline and the keep-alive.
        if (poll(fds, m_ClientFd >= 0 ? 4 : 3, left) <= 0) continue;
        if (fds[1].revents != 0 || m_Stop) return Wait::Interrupted;
        // A new connection, or the client gone (palk sends nothing on the image port):
        // this frame cannot be confirmed on it any more; the serving loop takes it up.
        if (fds[2].revents != 0 || (m_ClientFd >= 0 && fds[3].revents != 0)) return Wait::Interrupted;
        if (fds[0].revents == 0) continue;
        char text[32];
        const ssize_t got = recv(m_ConfirmFd, text, sizeof(text), MSG_DONTWAIT);
        uint32_t confirmed = 0;
        if (got <= 0 || !ParseConfirmation(text, static_cast<size_t>(got), &confirmed)) continue;
        // Compared modulo 2^32, so a confirmation at or past this frame ends the wait even across
        // a wrap. For example, sequence 0xFFFFFFFF and confirmed 0 give a difference of 1.
        if (static_cast<int32_t>(confirmed - sequence) >= 0) return Wait::Confirmed;
        // An earlier frame (a late confirmation): palk is still confirming, so the wait
        // goes on from here, without counting for this frame.
        deadline = Clock::now() + std::chrono::milliseconds(m_Opts.ConfirmWaitMs);
    }
}

void SensorSim::Serve() {
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / (m_Opts.Fps > 0 ? m_Opts.Fps : 20.0)));
    const bool timeline = m_Opts.TimelineStartMs != 0 || !m_Opts.TimelineStartFile.empty();
    const int64_t count = static_cast<int64_t>(m_Stream.Frames.size());
    // The next frame, counted over every pass.
    int64_t running = timeline ? 0 : std::min<int64_t>(std::max(m_Opts.StartFrame, 0), count - 1);
    uint64_t sent = 0;
    // Frame by frame on a timeline: the frame whose turn comes next. It is `running` but
    // after a new connection that moved on to a key frame: the frames passed over still take
    // their turns first (see below).
    int64_t turn = running;
    // Without a fault the fault branch below never runs.
    bool faultDone = m_Opts.FaultKind == Fault::None;
    bool silent = false;
    bool finished = false;
    auto due = std::chrono::steady_clock::now();
    while (!m_Stop) {
        // No client, silenced or finished: waits in 100 ms slices for a connection. Only a new
        // connection clears silence or resumes a finished stream.
        if (m_ClientFd < 0 || silent || finished) {
            if (!AcceptPending(true, 100)) break;
            if (m_NewConnection) silent = false;
            if (m_ClientFd < 0 || silent || (finished && !m_NewConnection)) continue;
        }
        if (timeline && m_TimelineStartMs == 0) {
            // The start is not known yet: nothing to send; connections are taken meanwhile.
            if (!TimelineStartKnown()) {
                // The start file is polled every 20 ms while connections are still taken.
                if (!IdleUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) break;
                continue;
            }
            m_NewConnection = true;  // the connection starts on the timeline now
        }
        if (m_NewConnection) {
            m_NewConnection = false;
            // On a timeline, a connection starts at the frame now due. The exception is frame by
            // frame after a send, where only moving forward keeps numbers from repeating.
            if (timeline && !(m_Opts.FrameByFrame && sent > 0)) {
                running = TimelineConnectionStart(std::chrono::steady_clock::now());
                turn = running;
            } else {
                // (Frame by frame palk's pace holds a timeline back.) A connection goes on
                // from the next frame, moved on to a key frame, into the next pass when this
                // one has none left: never back to frames (and numbers) already sent.
                for (int64_t ahead = 0; ahead < count; ++ahead) {
                    // At most one pass is searched; a stream without key frames leaves running
                    // unchanged.
                    if (m_Stream.Frames[SceneIndex(running + ahead)].KeyFrame) {
                        running += ahead;
                        break;
                    }
                }
            }
            // Example: 10 frames without --loop and running at 10 means nothing is left to send.
            finished = !m_Opts.Loop && running >= count;
            if (finished) continue;
            // Fixed-rate sending starts immediately instead of catching up on frames missed while
            // idle.
            due = std::chrono::steady_clock::now();
        }
        if (timeline && m_Opts.FrameByFrame && turn < running) {
            // A frame passed over on the way to the connection's key frame still takes its
            // turn: its moment, then the wait its confirmation would end, as if it were sent.
            // The other simulator of the pair sends that frame meanwhile, so both are still
            // at one moment when the key frame goes (as sensor modules that see one scene:
            // the one palk reconnected has lost those frames, not its place in time).
            if (!IdleUntil(TimelineMoment(turn)) || !AcceptPending(false, 0)) break;
            if (m_NewConnection || m_ClientFd < 0) continue;
            if (WaitConfirmation(static_cast<uint32_t>(static_cast<int64_t>(m_Opts.SequenceOffset) + turn)) ==
                Wait::Interrupted) {
                continue;  // a new connection or none: the turn is taken up again
            }
            ++turn;
            continue;
        }
        if (timeline) {
            if (!IdleUntil(TimelineMoment(running))) break;
            // Frame by frame, a connection waiting to be taken replaces this one first.
            if (m_Opts.FrameByFrame && !AcceptPending(false, 0)) break;
            if (m_NewConnection || m_ClientFd < 0) continue;
        } else if (!m_Opts.FrameByFrame) {
            if (!IdleUntil(due)) break;
            // The schedule advances from the previous due time rather than from now, so a late
            // frame is followed by frames back to back until it is back on time.
            due += period;
            if (m_NewConnection || m_ClientFd < 0) continue;
        } else if (!AcceptPending(false, 0)) {
            break;
        } else if (m_NewConnection || m_ClientFd < 0) {
            continue;
        }
        bool badChecksum = false;
        // Fires once, when the number of frames sent equals FaultAt.
        if (!faultDone && sent == m_Opts.FaultAt) {
            faultDone = true;
            switch (m_Opts.FaultKind) {
                case Fault::BadChecksum:
                    badChecksum = true;
                    break;
                case Fault::Pause:
                    if (!IdleUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(m_Opts.FaultArg))) {
                        // IdleUntil fails only when stopping; the loop condition then ends the
                        // thread.
                        continue;
                    }
                    // The paused time is not caught up afterwards.
                    due = std::chrono::steady_clock::now();
                    break;
                case Fault::Silence:
                    silent = true;
                    // The frame is not sent; the stream stays silent until a new connection.
                    continue;
                case Fault::Close:
                    CloseClient();
                    // The frame is not sent. The client has to reconnect, and it starts again on a
                    // key frame.
                    continue;
                case Fault::BadLength: {
                    PacketHead head;
                    head.ImageType = IMAGE_TYPE_DEPTH;
                    std::vector<uint8_t> bare = BuildImagePacket(head, nullptr, 0);
                    // The length is overwritten after the checksum was taken over the true
                    // 28-plus-byte head. The normal frame still follows.
                    PutU32(bare.data(), static_cast<uint32_t>(m_Opts.FaultArg));
                    WriteAll(bare.data(), bare.size());
                    break;
                }
                case Fault::None:
                    break;
            }
            // Skips the send if the client went away during the fault.
            if (m_ClientFd < 0) continue;
        }
        // A failed write has closed the client or the thread is stopping; running stays, and the
        // next connection moves on from it.
        if (!SendFrame(running, badChecksum)) continue;
        ++sent;
        const uint32_t sequence = static_cast<uint32_t>(static_cast<int64_t>(m_Opts.SequenceOffset) + running);
        // When looping, running keeps growing across passes, so sequence numbers and timestamps
        // keep rising.
        if (++running % count == 0 && !m_Opts.Loop) finished = true;
        turn = running;
        // Passed over and confirmed both go on to the next frame. An interrupted wait is taken up
        // at the top of the loop.
        if (m_Opts.FrameByFrame) WaitConfirmation(sequence);
    }
}

}  // namespace sensorsim
