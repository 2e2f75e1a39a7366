// Supervising-daemon stand-in: prints, for every application type of the shared-memory
// control block, the process id and the age of the watchdog stamp, and sets the
// block's switches. It restarts nothing.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "KTglobaldef/appcontrol.h"
#include "heartbeat.h"
#include "standin.h"

using namespace TovraneSpace;

namespace {

// Set by the signal handler and read by both the heartbeat loop and the control-block loop. The
// sig_atomic_t type keeps the single write atomic with respect to the handler.
volatile sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

void Usage() {
    std::cerr << "usage: daemon_standin [--count N] [--interval MS]\n"
                 "                      [--set-watch on|off] [--set-dog on|off]\n"
                 "                      [--debug APP on|off] [--remove]\n"
                 "       daemon_standin --heartbeat ADDR:PORT [--count N]\n"
                 "  Prints the control block every interval (default 1000 ms), N times\n"
                 "  (default 1; 0: until SIGINT/SIGTERM). The key follows palk's rule:\n"
                 "  ftok of PALK_SHM_KEY_FILE when set, else of /dev/null.\n"
                 "  --remove deletes the segment after the last print (only for blocks of\n"
                 "  one's own, e.g. a demonstration's).\n"
                 "  --heartbeat receives the program's UDP heartbeats on ADDR:PORT and prints each\n"
                 "  one (size, header, pid, name, gap since the previous one), counting malformed\n"
                 "  ones; N datagrams (default: until SIGINT/SIGTERM). Exit status 1 when any was\n"
                 "  malformed or the port could not be bound.\n";
}

// Accepts "on"/"1" and "off"/"0". Any other text leaves out unchanged and returns false, so the
// option falls through to the usage branch.
bool ParseOnOff(const char* text, bool& out) {
    if (strcmp(text, "on") == 0 || strcmp(text, "1") == 0) { out = true; return true; }
    if (strcmp(text, "off") == 0 || strcmp(text, "0") == 0) { out = false; return true; }
    return false;
}

bool ParseNumber(const char* text, long& out) {
    char* end = nullptr;
    errno = 0;
    const long v = strtol(text, &end, 10);
    // Refuses overflow (errno), empty text, trailing characters and negative values. For example,
    // "12x", "" and "-1" all fail.
    if (errno != 0 || end == text || *end != '\0' || v < 0) return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long count = 1;
    long intervalMs = 1000;
    // A value of -1 marks an option that was not given. A given switch holds 0 or 1, and debugApp
    // holds the parsed application type.
    int setWatch = -1, setDog = -1, debugApp = -1, debugOn = -1;
    bool remove = false;
    bool countGiven = false;
    std::string heartbeat;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        bool on = false;
        // An option whose value is missing or does not parse falls through to the final else,
        // which prints the usage text and exits with status 2.
        if (a == "--count" && hasValue && ParseNumber(argv[i + 1], count)) {
            countGiven = true;
            ++i;
        } else if (a == "--heartbeat" && hasValue) {
            heartbeat = argv[++i];
        } else if (a == "--interval" && hasValue && ParseNumber(argv[i + 1], intervalMs)) {
            ++i;
        } else if (a == "--set-watch" && hasValue && ParseOnOff(argv[i + 1], on)) {
            setWatch = on;
            ++i;
        } else if (a == "--set-dog" && hasValue && ParseOnOff(argv[i + 1], on)) {
            setDog = on;
            ++i;
        } else if (a == "--debug" && i + 2 < argc && standin::ParseAppType(argv[i + 1]) >= 0 &&
                   ParseOnOff(argv[i + 2], on)) {
            debugApp = standin::ParseAppType(argv[i + 1]);
            debugOn = on;
            i += 2;
        } else if (a == "--remove") {
            remove = true;
        } else {
            Usage();
            return 2;
        }
    }

    signal(SIGINT, OnStop);
    signal(SIGTERM, OnStop);

    if (!heartbeat.empty()) {
        // Without --count the receiver runs until a signal. The control-block mode instead
        // defaults to a single print.
        const long malformed = standin::RunHeartbeatReceiver(heartbeat, countGiven ? count : 0, &g_stop);
        // A negative result means the address could not be parsed or the socket could not be
        // created or bound.
        if (malformed < 0) {
            std::cerr << "daemon_standin: cannot receive on " << heartbeat << "\n";
            return 1;
        }
        return malformed == 0 ? 0 : 1;
    }

    AppControl control;
    if (!control.IsOK()) {
        std::cerr << "daemon_standin: control block not attached (key file "
                  << AppControl::KeyFilePath() << ")\n";
        return 1;
    }
    // The switches are set before the first report, so the first printed block already shows them.
    standin::ControlBlockWatcher watcher(control);
    if (setWatch >= 0) watcher.SetWatch(setWatch != 0);
    if (setDog >= 0) watcher.SetDog(setDog != 0);
    if (debugApp >= 0) watcher.SetDebug(static_cast<uint32_t>(debugApp), debugOn != 0);

    // A count of 0 repeats until SIGINT or SIGTERM sets g_stop.
    for (long n = 0; (count == 0 || n < count) && !g_stop; ++n) {
        // Slept in short steps so that SIGINT/SIGTERM end the wait soon.
        for (long slept = 0; n > 0 && slept < intervalMs && !g_stop; slept += 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs - slept < 20 ? intervalMs - slept : 20));
        }
        if (g_stop) break;
        std::cout << watcher.Report() << std::flush;
    }
    // The segment is removed only when --remove was given and the block has a valid id, and only
    // after the last print.
    if (remove && control.GetShmId() >= 0) shmctl(control.GetShmId(), IPC_RMID, nullptr);
    return 0;
}
