#include "a7_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <json/reader.h>

namespace a7client {

namespace {

// Reads the bytes as little-endian whatever the host's byte order; for example, the bytes 21 00 00
// 00 give 33.
uint32_t LoadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool AllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

constexpr int kPollMs = 100;  // how soon Run notices Stop

}  // namespace

uint32_t ReportChecksum(const uint8_t* Packet, size_t Length) {
    uint32_t sum = 0;
    for (size_t i = 0; i < Length; ++i) {
        // Once a packet is longer than 128 bytes, only its first and last 64 bytes count: a
        // 200-byte packet sums indices 0-63 and 136-199. Bytes 12-15 hold the stored checksum, so
        // they are always left out. The sum wraps modulo 2^32.
        const bool counted = Length <= 128 || i < 64 || i >= Length - 64;
        if (counted && (i < 12 || i > 15)) sum += Packet[i];
    }
    return ~sum;
}

void ReportDecoder::Feed(const uint8_t* Data, size_t Length) {
    // After kBad the framing is lost, so any further bytes are dropped.
    if (!m_Broken.empty() || Length == 0) return;
    // The consumed prefix is erased only once it is at least half the buffer, so the copying is
    // paid now and then rather than once per packet.
    if (m_Start > 0 && m_Start >= m_Bytes.size() / 2) {
        m_Bytes.erase(m_Bytes.begin(), m_Bytes.begin() + static_cast<std::ptrdiff_t>(m_Start));
        m_Start = 0;
    }
    m_Bytes.insert(m_Bytes.end(), Data, Data + Length);
}

ReportDecoder::Result ReportDecoder::Next(Report* Out, std::string* Error) {
    auto bad = [&](const std::string& why) {
        m_Broken = why;
        if (Error != nullptr) *Error = why;
        return Result::kBad;
    };
    if (!m_Broken.empty()) {
        if (Error != nullptr) *Error = m_Broken;
        return Result::kBad;
    }
    const size_t available = m_Bytes.size() - m_Start;
    // Four bytes are needed before the length can be read.
    if (available < 4) return Result::kNeedMore;
    const uint8_t* p = m_Bytes.data() + m_Start;
    const uint32_t length = LoadLE32(p);
    // An out-of-range length leaves no way to find the next packet, so the whole stream is marked
    // broken. The minimum of 33 is the 32-byte head plus the NUL, which means an empty text.
    if (length < kMinPacketLength || length > kMaxPacketLength) {
        return bad("packet length " + std::to_string(length) + " outside 33 to 4194303");
    }
    // A partial packet leaves m_Start where it is, so the next call reads the same length again
    // once more bytes have been fed.
    if (available < length) return Result::kNeedMore;
    // The length still frames the packet: a fault inside it skips this packet only.
    auto malformed = [&](const std::string& why) {
        m_Start += length;
        if (Error != nullptr) *Error = why;
        return Result::kMalformed;
    };
    // Checks bytes 4-11 and 16-31; bytes 12-15 hold the checksum.
    if (!AllZero(p + 4, 8) || !AllZero(p + 16, 16)) return malformed("reserved head bytes are not zero");
    const uint32_t stored = LoadLE32(p + 12);
    const uint32_t computed = ReportChecksum(p, length);
    if (stored != computed) {
        return malformed("checksum " + std::to_string(stored) + " differs from the computed " +
                         std::to_string(computed));
    }
    // The length is at least 33, so the last byte always lies after the head.
    if (p[length - 1] != 0) return malformed("the text does not end with a NUL");
    const char* text = reinterpret_cast<const char*>(p + kHeadSize);
    // The text leaves out the head and the NUL: a 40-byte packet carries 7 bytes of text.
    const size_t n = length - kHeadSize - 1;
    if (std::memchr(text, 0, n) != nullptr) return malformed("a NUL inside the text");
    Out->PacketLength = length;
    Out->Json.assign(text, n);
    m_Start += length;
    return Result::kReport;
}

namespace {

// Accepts only ASCII digits, with one leading minus when Signed. An empty string or a lone "-"
// fails, and so do "+1" and "1.0".
bool DecimalText(const Json::Value& v, bool Signed) {
    if (!v.isString()) return false;
    const std::string s = v.asString();
    size_t i = Signed && !s.empty() && s[0] == '-' ? 1 : 0;
    // At most 11 characters, sign included: "12345678901" passes, while a 12-digit string fails.
    if (i == s.size() || s.size() > 11) return false;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

}  // namespace

bool CheckReportText(Report* Out, std::string* Error) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string why;
    const char* begin = Out->Json.data();
    if (!reader->parse(begin, begin + Out->Json.size(), &root, &why)) {
        *Error = "the text is no JSON: " + why;
        return false;
    }
    if (!root.isObject()) {
        *Error = "the text is no JSON object";
        return false;
    }
    for (const char* key : {"FRAME1", "FRAME2", "QUALITY1", "QUALITY2", "NUMBER"}) {
        if (!DecimalText(root[key], true)) {
            *Error = std::string("\"") + key + "\" is missing or no decimal string";
            return false;
        }
    }
    // OBJECTS may be null, so a missing key has to be told apart from an explicit null.
    if (!root.isMember("OBJECTS")) {
        *Error = "\"OBJECTS\" is missing";
        return false;
    }
    // Every top-level value other than OBJECTS must be a string, unknown keys included.
    for (const std::string& key : root.getMemberNames()) {
        if (key != "OBJECTS" && !root[key].isString()) {
            *Error = "\"" + key + "\" is no string";
            return false;
        }
    }
    const Json::Value& objects = root["OBJECTS"];
    if (!objects.isNull()) {
        if (!objects.isArray()) {
            *Error = "\"OBJECTS\" is neither null nor an array";
            return false;
        }
        for (const Json::Value& object : objects) {
            if (!object.isObject()) {
                *Error = "an entry of \"OBJECTS\" is no object";
                return false;
            }
            for (const std::string& key : object.getMemberNames()) {
                if (!object[key].isString()) {
                    *Error = "object member \"" + key + "\" is no string";
                    return false;
                }
            }
        }
    }
    // FRAME1 has already been checked as decimal text. A negative value wraps when cast: "-1"
    // gives 4294967295.
    Out->Frame1 = static_cast<uint32_t>(std::strtoll(root["FRAME1"].asCString(), nullptr, 10));
    Out->Value = std::move(root);
    return true;
}

A7Client::~A7Client() { Close(); }

// Closing twice does nothing. -1 marks the client unconnected, and Run refuses to start in that
// state.
void A7Client::Close() {
    if (m_Fd >= 0) close(m_Fd);
    m_Fd = -1;
}

bool A7Client::Connect(const std::string& Host, int Port, std::string* Error) {
    Close();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // inet_pton accepts only dotted IPv4 text, so host names are rejected.
    if (Port <= 0 || Port > 65535 || inet_pton(AF_INET, Host.c_str(), &address.sin_addr) != 1) {
        *Error = "not an IPv4 address and port: " + Host + ":" + std::to_string(Port);
        return false;
    }
    address.sin_port = htons(static_cast<uint16_t>(Port));
    m_Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_Fd < 0 || connect(m_Fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        *Error = "cannot connect to " + Host + ":" + std::to_string(Port) + ": " + std::strerror(errno);
        Close();
        return false;
    }
    // A fresh decoder drops any partial bytes and any broken state left by the previous
    // connection. Clearing m_Stop means a Stop made before Connect does not end the next Run.
    m_Decoder = ReportDecoder();
    m_Stop = false;
    return true;
}

bool A7Client::Run(const ReportCallback& OnReport, std::string* Error, uint64_t MaxReports,
                   const MalformedCallback& OnMalformed) {
    if (m_Fd < 0) {
        *Error = "not connected";
        return false;
    }
    uint64_t handed = 0;
    std::vector<uint8_t> chunk(64 * 1024);
    while (!m_Stop.load()) {
        Report report;
        ReportDecoder::Result r;
        std::string why;
        // One receive can carry several reports, so all whole ones are handed over before waiting
        // on the socket again.
        while ((r = m_Decoder.Next(&report, &why)) != ReportDecoder::Result::kNeedMore) {
            // kBad ends Run, because nothing after the bad length can be framed. It is still
            // counted as malformed.
            if (r == ReportDecoder::Result::kBad) {
                ++m_Malformed;
                if (OnMalformed) OnMalformed(why);
                *Error = why;
                return false;
            }
            // The decoder has already stepped past a malformed packet, so skipping a bad one loses
            // nothing else.
            if (r == ReportDecoder::Result::kMalformed || !CheckReportText(&report, &why)) {
                ++m_Malformed;
                if (OnMalformed) OnMalformed(why);
                continue;
            }
            OnReport(report);
            // Only good reports count toward MaxReports.
            if (MaxReports != 0 && ++handed >= MaxReports) return true;
        }
        pollfd pfd{m_Fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, kPollMs);
        if (ready < 0 && errno != EINTR) {
            *Error = std::string("poll failed: ") + std::strerror(errno);
            return false;
        }
        // A time-out or an interrupted poll loops back, so that m_Stop is checked again.
        if (ready <= 0) continue;
        const ssize_t got = recv(m_Fd, chunk.data(), chunk.size(), 0);
        // An orderly close counts as success only when no partial packet is pending.
        if (got == 0) {
            if (m_Decoder.Pending() != 0) {
                *Error = "the board closed the connection inside a report";
                return false;
            }
            return true;
        }
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            *Error = std::string("receive failed: ") + std::strerror(errno);
            return false;
        }
        m_Decoder.Feed(chunk.data(), static_cast<size_t>(got));
    }
    return true;
}

}  // namespace a7client
