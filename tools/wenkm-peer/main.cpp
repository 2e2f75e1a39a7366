// palk-wenkm-peer: one role of the device network library in its own process.
//   palk-wenkm-peer --role kdu|lmrt|hqb --base PORT [--server-ip A] [--local-ip A]
//                   [--test-flag N] [--interface NAME] [--broadcast A]
//                   [--reply CMD:RESULT[:VALUE]]... [--version-text T] [--discover]
// Prints "ready" once the role runs, then one line per callback. Reads commands from
// standard input: "image TYPE SEQUENCE SIZE", "objects NUMBER SIZE CHANNEL",
// "frame SIZE", "discover", "quit" (or the end of input).
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "peer.h"

namespace {

// Serialises output lines from the main loop and from the library's callback threads, so lines
// never interleave.
std::mutex g_out;

void PrintLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_out);
    // std::endl flushes after each line, so a process reading this output sees "ready" and every
    // callback line at once.
    std::cout << line << std::endl;
}

int Usage() {
    std::cerr << "usage: palk-wenkm-peer --role kdu|lmrt|hqb --base PORT [--server-ip A] [--local-ip A] "
                 "[--test-flag N] [--interface NAME] [--broadcast A] [--reply CMD:RESULT[:VALUE]]... "
                 "[--version-text T] [--discover]\n";
    // Exit status 2 for any command-line error, against 1 for a failed start.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    wenkm_peer::Options options;
    bool discover = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Every option except "--discover" takes a value, so such an option in last place is a
        // usage error.
        const bool has_value = i + 1 < argc;
        if (arg == "--discover") {
            discover = true;
        } else if (!has_value) {
            return Usage();
        } else if (arg == "--role") {
            const std::string role = argv[++i];
            // Role codes follow Options.role: kdu 1, lmrt 2, hqb 4; any other name is refused.
            options.role = role == "kdu" ? 1 : role == "lmrt" ? 2 : role == "hqb" ? 4 : -1;
            if (options.role < 0) return Usage();
        } else if (arg == "--base") {
            // std::atoi gives 0 for text that is not a number.
            options.base = std::atoi(argv[++i]);
        } else if (arg == "--server-ip") {
            options.server_ip = argv[++i];
        } else if (arg == "--local-ip") {
            options.local_ip = argv[++i];
        } else if (arg == "--test-flag") {
            options.test_flag = std::atoi(argv[++i]);
        } else if (arg == "--interface") {
            options.interface_name = argv[++i];
        } else if (arg == "--broadcast") {
            options.broadcast_address = argv[++i];
        } else if (arg == "--version-text") {
            options.version_text = argv[++i];
        } else if (arg == "--reply") {
            // "--reply" may repeat; a later reply for the same command replaces the earlier one in
            // the map.
            if (!wenkm_peer::ParseReply(argv[++i], &options)) return Usage();
        } else {
            return Usage();
        }
    }
    const int rc = wenkm_peer::Start(options, PrintLine);
    if (rc != 0) {
        std::cerr << "start failed: " << rc << "\n";
        return 1;
    }
    // Discovery starts before "ready" is printed, so a reader waiting for "ready" finds it already
    // running.
    if (discover) wenkm_peer::Discover();
    PrintLine("ready");
    std::string line;
    // End of input ends the loop as "quit" does. Fields missing from a command stay 0, and unknown
    // verbs and blank lines are skipped without any output line.
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        int result = 0;
        if (verb == "quit") {
            break;
        } else if (verb == "image") {
            uint32_t type = 0, sequence = 0, size = 0;
            in >> type >> sequence >> size;
            result = wenkm_peer::WriteImage(type, sequence, size);
        } else if (verb == "objects") {
            uint32_t number = 0, size = 0;
            int channel = 0;
            in >> number >> size >> channel;
            result = wenkm_peer::WriteObjects(number, size, channel);
        } else if (verb == "frame") {
            uint32_t size = 0;
            in >> size;
            result = wenkm_peer::SendRawFrame(size);
        } else if (verb == "discover") {
            result = wenkm_peer::Discover();
        } else {
            continue;
        }
        PrintLine(verb + " result=" + std::to_string(result));
    }
    // Stop runs on both "quit" and end of input.
    wenkm_peer::Stop();
    return 0;
}
