// palk-sensor-sim: one simulated sensor module serving a palk-scene scene. See README.md.
#include <signal.h>

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sensor_sim.h"

namespace {

// Printed to stdout for -h and to stderr for every usage error. The values in parentheses are the
// defaults.
const char kUsage[] =
    "usage: palk-sensor-sim --scene DIR [options]\n"
    "  --sensor I            the scene's sensor (1)\n"
    "  --frames N            serve the first N frames only (all)\n"
    "  --bind ADDR           address of the listeners (127.0.0.1)\n"
    "  --port P              image port, palk's KduBTMPort (0: a free one)\n"
    "  --stip-port P         the KDU role's ports, palk's KduSTIPPort: image stream on P, control on P + 2\n"
    "  --fps F               frames a second (20)\n"
    "  --frame-by-frame      await each frame's confirmation while palk confirms (a frame is\n"
    "                        passed over after 800 ms without any confirmation)\n"
    "  --confirm-port P      UDP port of confirmations (0: a free one)\n"
    "  --sequence-offset N   ImageSequence = frame + N (0)\n"
    "  --start-time MS       wall-clock ms of scene time 0 (now)\n"
    "  --timeline-start MS|@FILE\n"
    "                        play the timeline a pair of simulators shares, starting at\n"
    "                        wall-clock ms MS (or at the ms on FILE's first line: nothing is\n"
    "                        sent until FILE is written): frame r is due at MS + r / fps, stamped so,\n"
    "                        numbered r + the sequence offset, scene frame r mod the frames\n"
    "                        (with --loop), nothing before the start; a connection starts at\n"
    "                        the key frame at or before the frame due; frame by frame, no frame\n"
    "                        goes before its moment\n"
    "  --quality Q           ImageQuality of every packet (100)\n"
    "  --start-frame N       where the first connection starts, moved on to a key frame (0)\n"
    "  --loop                start again after the last frame (default: fall silent)\n"
    "  --split-writes N      write packets in pieces of N bytes\n"
    "  --merge-writes        write each frame's two packets at once\n"
    "  --fault KIND --fault-at N   once, at the N-th frame sent: bad-checksum, pause=MS,\n"
    "                        silence, close, length=N (a bare head with that length)\n"
    "  --no-kdu              no KDU role: a plain image listener, control refused\n"
    "  --raw-frames          the KDU role also sends each packet as a raw frame\n";

// Exit status 2 marks bad arguments, as opposed to 1 for a runtime failure.
int Usage(const std::string& why) {
    if (!why.empty()) std::fprintf(stderr, "palk-sensor-sim: %s\n", why.c_str());
    std::fputs(kUsage, stderr);
    return 2;
}

// Decimal only. More than 20 characters cannot fit in 64 bits, and a value over max, trailing text
// or a range error is refused.
bool ParseU64(const std::string& text, uint64_t max, uint64_t* out) {
    if (text.empty() || text.size() > 20) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // strtoull accepts "-1" as the largest value without setting errno, so the leading minus is
    // refused explicitly.
    if (errno != 0 || *end != '\0' || text[0] == '-' || v > max) return false;
    *out = v;
    return true;
}

// KIND or KIND=ARG. bad-checksum, silence and close take no argument, pause takes up to 3600000
// ms, and length takes any 32-bit value.
bool ParseFault(const std::string& text, sensorsim::Options* o) {
    const size_t eq = text.find('=');
    const std::string kind = text.substr(0, eq);
    const std::string arg = eq == std::string::npos ? "" : text.substr(eq + 1);
    if (kind == "bad-checksum" && arg.empty()) {
        o->FaultKind = sensorsim::Fault::BadChecksum;
    } else if (kind == "silence" && arg.empty()) {
        o->FaultKind = sensorsim::Fault::Silence;
    } else if (kind == "close" && arg.empty()) {
        o->FaultKind = sensorsim::Fault::Close;
    } else if (kind == "pause") {
        o->FaultKind = sensorsim::Fault::Pause;
        return ParseU64(arg, 3600000, &o->FaultArg);
    } else if (kind == "length") {
        o->FaultKind = sensorsim::Fault::BadLength;
        return ParseU64(arg, 0xFFFFFFFFull, &o->FaultArg);
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string scene;
    uint64_t sensor = 1, frames = 0;
    sensorsim::Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // These options take no value; every other option consumes the next argument.
        const bool flag = a == "--frame-by-frame" || a == "--loop" || a == "--merge-writes" || a == "--no-kdu" ||
                          a == "--raw-frames";
        if (flag) {
            if (a == "--frame-by-frame") o.FrameByFrame = true;
            if (a == "--loop") o.Loop = true;
            if (a == "--merge-writes") o.MergeWrites = true;
            if (a == "--no-kdu") o.KduRole = false;
            if (a == "--raw-frames") o.RawFrames = true;
            continue;
        }
        if (i + 1 >= argc) return Usage("missing value of " + a);
        const std::string v = argv[++i];
        uint64_t n = 0;
        bool ok = true;
        if (a == "--scene") {
            scene = v;
        } else if (a == "--bind") {
            o.BindAddress = v;
        } else if (a == "--fps") {
            char* end = nullptr;
            o.Fps = std::strtod(v.c_str(), &end);
            // The whole text must be a number, and the rate must lie in (0, 1000]. An empty text
            // stops at once with Fps 0 and is refused.
            ok = *end == '\0' && o.Fps > 0 && o.Fps <= 1000;
        } else if (a == "--fault") {
            ok = ParseFault(v, &o);
        } else if (a == "--start-time") {
            // Milliseconds since the epoch need more than 32 bits.
            ok = ParseU64(v, ~0ull, &o.StartTimeMs);
        } else if (a == "--timeline-start") {
            if (!v.empty() && v[0] == '@') {
                o.TimelineStartFile = v.substr(1);
                ok = !o.TimelineStartFile.empty();
            } else {
                // 0 is refused because a start of 0 means no timeline to the simulator.
                ok = ParseU64(v, ~0ull, &o.TimelineStartMs) && o.TimelineStartMs != 0;
            }
        } else if ((ok = ParseU64(v, 0xFFFFFFFFull, &n))) {
            if (a == "--sensor") {
                // The scene holds sensors 1 and 2 only.
                ok = n >= 1 && n <= 2;
                sensor = n;
            } else if (a == "--frames") {
                ok = n <= 1000000;
                frames = n;
            } else if (a == "--port" || a == "--stip-port" || a == "--confirm-port") {
                ok = n <= 65535;
                (a == "--port" ? o.ImagePort : a == "--stip-port" ? o.StipPort : o.ConfirmPort) = static_cast<int>(n);
            } else if (a == "--sequence-offset") {
                // Any 32-bit offset; sequence numbers wrap modulo 2^32.
                o.SequenceOffset = static_cast<uint32_t>(n);
            } else if (a == "--quality") {
                ok = n <= 255;
                o.Quality = static_cast<uint8_t>(n);
            } else if (a == "--start-frame") {
                ok = n <= 1000000;
                o.StartFrame = static_cast<int>(n);
            } else if (a == "--split-writes") {
                ok = n >= 1;
                o.SplitWrites = n;
            } else if (a == "--fault-at") {
                // The fault fires when the number of frames already sent equals this value, so 0
                // targets the first frame.
                o.FaultAt = n;
            } else {
                return Usage("unknown option " + a);
            }
        }
        if (!ok) return Usage("bad value of " + a + ": " + v);
    }
    if (scene.empty()) return Usage("--scene is required");
    // Raw frames go out through the KDU role, so the role must be on.
    if (o.RawFrames && !o.KduRole) return Usage("--raw-frames needs the KDU role");

    sensorsim::SensorStream stream;
    std::string error;
    // frames 0 serves every frame in the scene.
    if (!sensorsim::LoadSceneStream(scene, static_cast<int>(sensor), static_cast<int>(frames), &stream, &error)) {
        std::fprintf(stderr, "palk-sensor-sim: %s\n", error.c_str());
        return 1;
    }

    // Stop on SIGINT or SIGTERM, taken with sigwait on this thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before the simulator starts its threads, which inherit the mask, so SIGINT and
    // SIGTERM reach only the sigwait below.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Flushed per line so the role's messages appear at once when stdout is a pipe.
    o.RoleLines = [](const std::string& line) {
        std::printf("palk-sensor-sim: kdu: %s\n", line.c_str());
        std::fflush(stdout);
    };
    sensorsim::SensorSim sim(std::move(stream), o);
    if (!sim.Start(&error)) {
        std::fprintf(stderr, "palk-sensor-sim: %s\n", error.c_str());
        return 1;
    }
    // The role only starts with a nonzero --stip-port, so without one the run falls back to the
    // image port alone.
    if (o.KduRole && !sim.KduRoleRunning()) {
        std::fprintf(stderr, "palk-sensor-sim: no --stip-port, no KDU role: serving the image port alone\n");
    }
    std::printf("palk-sensor-sim: sensor %u, image port %d, confirm port %d\n", static_cast<unsigned>(sensor),
                sim.ImagePort(), sim.ConfirmPort());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stopSignals, &sig);
    // Stop joins the serving thread before the counters are read.
    sim.Stop();
    std::printf("palk-sensor-sim: %llu connections, %llu frames written, %llu confirmations missed, %llu raw frames sent, "
                "%llu keep-alives sent\n",
                static_cast<unsigned long long>(sim.Connections()), static_cast<unsigned long long>(sim.FramesWritten()),
                static_cast<unsigned long long>(sim.ConfirmTimeouts()), static_cast<unsigned long long>(sim.RawFramesSent()),
                static_cast<unsigned long long>(sim.KeepAlives()));
    return 0;
}
