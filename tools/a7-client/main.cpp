// palk-a7-client: stands in for the A7 controller. Connects to a board's object-report port,
// prints a line per report, writes each report as one JSON line (for palk-score), confirms
// each report's "FRAME1" to a frame-by-frame sensor simulator, counts malformed reports and
// connects again whenever the board goes away. See README.md.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <json/writer.h>

#include "a7_client.h"
#include "sensor_sim_confirm.h"

namespace {

const char kUsage[] =
    "usage: palk-a7-client ADDRESS PORT [options]\n"
    "  --reports N        stop after N good reports (0: until SIGINT/SIGTERM)\n"
    "  --jsonl FILE       append each report as one JSON line\n"
    "  --confirm-port P   confirm each report's FRAME1 to 127.0.0.1:P (UDP)\n"
    "  --drop-after N     close the connection after every N reports ...\n"
    "  --pause MS         ... and connect again MS ms later (also the retry delay, 200)\n"
    "  --quiet            no line per report\n"
    "Exit status: 0, or 1 when any report was malformed, 2 on bad arguments.\n";

// Shared with the signal handler. Stopping the client as well makes a blocked Run return within
// one poll interval.
std::atomic<bool> g_Stop{false};
a7client::A7Client* g_Client = nullptr;

void OnSignal(int) {
    g_Stop = true;
    if (g_Client != nullptr) g_Client->Stop();
}

// Accepts only whole unsigned decimal text up to max. A leading '-' is rejected, because strtoull
// would wrap "-1" to a huge value. Overflow is caught through errno and trailing characters
// through end: "65536" with max 65535 fails.
bool ParseU64(const char* text, uint64_t max, uint64_t* out) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || v > max) return false;
    *out = v;
    return true;
}

int Usage(const std::string& why) {
    if (!why.empty()) std::fprintf(stderr, "palk-a7-client: %s\n", why.c_str());
    std::fputs(kUsage, stderr);
    return 2;
}

// Waits Ms milliseconds, or less when a signal asks to stop.
void PauseMs(uint64_t Ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (!g_Stop && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage("");
    const std::string host = argv[1];
    uint64_t port = 0, reports = 0, confirmPort = 0, dropAfter = 0, pauseMs = 200;
    std::string jsonl;
    bool quiet = false;
    if (!ParseU64(argv[2], 65535, &port) || port == 0) return Usage(std::string("bad port: ") + argv[2]);
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quiet") {
            quiet = true;
            continue;
        }
        // Every option except --quiet takes the next argument as its value.
        if (i + 1 >= argc) return Usage(a + " needs a value");
        const char* v = argv[++i];
        bool ok = true;
        if (a == "--reports") {
            ok = ParseU64(v, UINT64_MAX, &reports);
        } else if (a == "--jsonl") {
            jsonl = v;
        } else if (a == "--confirm-port") {
            ok = ParseU64(v, 65535, &confirmPort) && confirmPort != 0;
        } else if (a == "--drop-after") {
            ok = ParseU64(v, UINT64_MAX, &dropAfter);
        } else if (a == "--pause") {
            ok = ParseU64(v, 3600000, &pauseMs);
        } else {
            return Usage("unknown option " + a);
        }
        if (!ok) return Usage("bad value for " + a + ": " + v);
    }

    std::ofstream out;
    if (!jsonl.empty()) {
        // The file is opened in append mode, so lines from successive runs accumulate.
        out.open(jsonl, std::ios::app);
        if (!out) {
            std::fprintf(stderr, "palk-a7-client: cannot open %s\n", jsonl.c_str());
            return 1;
        }
    }
    std::unique_ptr<sensorsim::ConfirmationSender> confirm;
    if (confirmPort != 0) confirm = std::make_unique<sensorsim::ConfirmationSender>(static_cast<int>(confirmPort));
    Json::StreamWriterBuilder line;
    // With no indentation, each report is written on one line, as JSONL needs.
    line["indentation"] = "";

    a7client::A7Client client;
    g_Client = &client;
    // The flags are zero and SA_RESTART is not set, so a signal interrupts poll and recv with
    // EINTR, which Run tolerates.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Ignoring SIGPIPE turns a write to a closed socket into an error return instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    uint64_t good = 0, connections = 0;
    bool connected = false;
    std::string error;
    while (!g_Stop && (reports == 0 || good < reports)) {
        if (!connected) {
            // A failed connect is retried after pauseMs, again and again until a signal arrives.
            if (!client.Connect(host, static_cast<int>(port), &error)) {
                PauseMs(pauseMs);
                continue;
            }
            connected = true;
            ++connections;
            std::printf("connected %llu to %s:%llu\n", static_cast<unsigned long long>(connections), host.c_str(),
                        static_cast<unsigned long long>(port));
            std::fflush(stdout);
            if (g_Stop) break;
        }
        // The limit is the number of reports still wanted, capped by dropAfter, with 0 meaning no
        // limit. With reports 10, good 7 and dropAfter 5 the limit is 3; with reports 0 and
        // dropAfter 5 it is 5.
        uint64_t limit = reports == 0 ? 0 : reports - good;
        if (dropAfter != 0 && (limit == 0 || limit > dropAfter)) limit = dropAfter;
        uint64_t handed = 0;
        const bool ok = client.Run(
            [&](const a7client::Report& r) {
                ++handed;
                ++good;
                if (confirm) confirm->Send(r.Frame1);
                if (out.is_open()) {
                    out << Json::writeString(line, r.Value) << '\n';
                    out.flush();
                }
                if (!quiet) {
                    std::printf("report FRAME1=%s FRAME2=%s QUALITY1=%s NUMBER=%s\n", r.Value["FRAME1"].asCString(),
                                r.Value["FRAME2"].asCString(), r.Value["QUALITY1"].asCString(),
                                r.Value["NUMBER"].asCString());
                    std::fflush(stdout);
                }
            },
            &error, limit,
            [&](const std::string& why) {
                std::printf("malformed %llu: %s\n", static_cast<unsigned long long>(client.Malformed()), why.c_str());
                std::fflush(stdout);
            });
        if (g_Stop) break;
        // The connection counts as dropped only when Run stopped at a dropAfter limit and more
        // reports are still wanted. With reports 10, good 7 and a limit of 3, handing over 3 makes
        // good 10, so the loop breaks instead.
        const bool dropped = ok && dropAfter != 0 && handed == limit && (reports == 0 || good < reports);
        if (ok && !dropped && reports != 0 && good >= reports) break;
        // Every other ending closes the socket and reconnects after the pause: the board closing,
        // an error, or a deliberate drop.
        client.Close();
        connected = false;
        std::printf("%s\n", dropped ? "dropped the connection"
                                    : ok ? "the board closed the connection" : ("connection ended: " + error).c_str());
        std::fflush(stdout);
        PauseMs(pauseMs);
    }
    client.Close();
    g_Client = nullptr;
    std::printf("reports %llu malformed %llu connections %llu\n", static_cast<unsigned long long>(good),
                static_cast<unsigned long long>(client.Malformed()), static_cast<unsigned long long>(connections));
    // Exits with 1 when any report on any connection was malformed.
    return client.Malformed() == 0 ? 0 : 1;
}
