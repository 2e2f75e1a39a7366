// One role of the device network library (sensor module KDU, counting module LMRT or
// querying device HQB), run as a peer for tests and simulators: it answers command
// records with the values it was given, writes images, raw frames and object lists on
// request, and reports every callback as one line. The library's state is
// process-wide, so one process runs one peer.
#ifndef WENKM_PEER_H
#define WENKM_PEER_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace wenkm_peer {

struct Options {
    int role = 2;  // 1 KDU, 2 LMRT, 4 HQB
    std::string server_ip = "127.0.0.1";
    std::string local_ip = "127.0.0.1";
    int base = 0;  // ports: images base and base + 1, control + 2, discovery + 3, objects + 4
    int test_flag = 0;
    std::string interface_name;     // the interface of the address and broadcast queries
    std::string broadcast_address;  // the broadcast address setting
    // Answers: command -> result and up to one value (result only: the 16-byte reply).
    std::map<int, std::vector<long>> replies;
    std::string version_text;  // the answer of command 1
};

using PrintLine = std::function<void(const std::string&)>;

// Starts the role; lines of the callbacks go to `print`. 0 or the library's code.
int Start(const Options& options, PrintLine print);
void Stop();
// Querying role: switches discovery on and runs the discovery client thread.
int Discover();
int WriteImage(uint32_t type, uint32_t sequence, uint32_t size);
int WriteObjects(uint32_t number, uint32_t size, int channel);
int SendRawFrame(uint32_t size);

// Parses "CMD:RESULT[:VALUE]" into options.replies; false for a malformed text.
bool ParseReply(const std::string& text, Options* options);

}  // namespace wenkm_peer

#endif
