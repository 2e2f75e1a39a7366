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
// The JSON text is one object whose values are all strings: "FRAME1", "FRAME2", "QUALITY1",
// "QUALITY2", "NUMBER", and "OBJECTS", null or an array of objects of string values.
//
// ReportDecoder cuts reports out of a byte stream; CheckReportText checks a report's text;
// A7Client connects to the report port, counts malformed reports and hands each good one to a
// callback on the calling thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <json/value.h>

namespace a7client {

constexpr size_t kHeadSize = 32;
constexpr uint32_t kMinPacketLength = 33;
constexpr uint32_t kMaxPacketLength = 0x3FFFFF;

// The checksum of a whole packet (bytes 12-15 left out).
uint32_t ReportChecksum(const uint8_t* Packet, size_t Length);

struct Report {
    uint32_t PacketLength = 0;
    std::string Json;   // the text without its NUL
    Json::Value Value;  // the parsed text (set by CheckReportText)
    uint32_t Frame1 = 0;  // "FRAME1" as a number
};

// Parses Report->Json and checks the values: false with Error set on a text that is no JSON
// object, lacks a key, or holds anything but a string where a string belongs.
bool CheckReportText(Report* Out, std::string* Error);

class ReportDecoder {
public:
    enum class Result {
        kNeedMore,  // no whole report yet
        kReport,     // *Out holds the next report
        kMalformed,  // the next packet's head, checksum or NUL is wrong (Error says how); it
                     // was skipped, as its length still frames it
        kBad,        // the length is out of range (Error says how); nothing after it is trusted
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
    using MalformedCallback = std::function<void(const std::string& Why)>;

    // Receives until the board closes the connection (true), a length breaks the framing or
    // the connection fails (false, Error set), MaxReports reports were handed over (0: no
    // limit; true) or Stop is called (true). A report whose packet or text is malformed is
    // counted, given to OnMalformed (if set) and skipped. Both callbacks run on this thread.
    bool Run(const ReportCallback& OnReport, std::string* Error, uint64_t MaxReports = 0,
             const MalformedCallback& OnMalformed = nullptr);
    // Malformed reports since construction, over every connection (a broken length counts).
    uint64_t Malformed() const { return m_Malformed; }
    // Makes Run return soon; callable from any thread.
    void Stop() { m_Stop = true; }
    void Close();

private:
    int m_Fd = -1;
    std::atomic<bool> m_Stop{false};
    uint64_t m_Malformed = 0;
    ReportDecoder m_Decoder;
};

}  // namespace a7client
