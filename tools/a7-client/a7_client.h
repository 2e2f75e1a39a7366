#pragma once
// A7 controller stand-in: receives the object reports a single or master board sends on its
// report port and checks each one against the report's byte layout, with code of its own
// (not the link library's), so that a fault shared by the library's two ends still shows.
//
// One report on the wire:
//   0-3    PacketLength (u32, little-endian) = 33 + n, at most 0x3FFFFF
//   4-11   zero
//   12-15  CheckSum (u32, little-endian): the complement of the sum of every other byte
//          of the packet, or of its first and last 64 bytes once it is longer than 128
//   16-31  zero
//   32..   the JSON text (n bytes), then one NUL
//
// ReportDecoder cuts reports out of a byte stream; A7Client connects to the report port and
// hands each report to a callback on the calling thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace a7client {

constexpr size_t kHeadSize = 32;
constexpr uint32_t kMinPacketLength = 33;
constexpr uint32_t kMaxPacketLength = 0x3FFFFF;

// The checksum of a whole packet (bytes 12-15 left out).
uint32_t ReportChecksum(const uint8_t* Packet, size_t Length);

struct Report {
    uint32_t PacketLength = 0;
    std::string Json;  // the text without its NUL
};

class ReportDecoder {
public:
    enum class Result {
        kNeedMore,  // no whole report yet
        kReport,    // *Out holds the next report
        kBad,       // the stream breaks the layout (Error says how); nothing after it is trusted
    };

    void Feed(const uint8_t* Data, size_t Length);
    // The next report in the bytes fed so far. After kBad every call gives kBad again.
    Result Next(Report* Out, std::string* Error);
    // Bytes fed and not yet taken.
    size_t Pending() const { return m_Bytes.size() - m_Start; }

private:
    std::vector<uint8_t> m_Bytes;
    size_t m_Start = 0;
    std::string m_Broken;
};

class A7Client {
public:
    using ReportCallback = std::function<void(const Report&)>;

    A7Client() = default;
    ~A7Client();
    A7Client(const A7Client&) = delete;
    A7Client& operator=(const A7Client&) = delete;

    // Connects to Host (dotted IPv4 text) and Port. False with Error set otherwise.
    bool Connect(const std::string& Host, int Port, std::string* Error);
    // Receives until the board closes the connection (true), a report breaks the layout or
    // the connection fails (false, Error set), MaxReports reports were handed over (0: no
    // limit; true) or Stop is called (true). OnReport runs on this thread.
    bool Run(const ReportCallback& OnReport, std::string* Error, uint64_t MaxReports = 0);
    // Makes Run return soon; callable from any thread.
    void Stop() { m_Stop = true; }
    void Close();

private:
    int m_Fd = -1;
    std::atomic<bool> m_Stop{false};
    ReportDecoder m_Decoder;
};

}  // namespace a7client
