// The A7 stand-in's report decoder on hand-made packets (a golden one, every broken head
// field, split and joined streams) and against libpalk_link's server on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PALKTransportModule.h"
#include "a7_client.h"
#include "link_test_util.h"

using a7client::A7Client;
using a7client::Report;
using a7client::ReportDecoder;
using Bytes = std::vector<uint8_t>;

namespace {

// The report of the text "{}": length 35, checksum ~(35 + '{' + '}') = 0xFFFFFEE4.
Bytes GoldenPacket() {
    Bytes p(35, 0);
    p[0] = 35;
    p[12] = 0xE4;
    p[13] = 0xFE;
    p[14] = 0xFF;
    p[15] = 0xFF;
    p[32] = '{';
    p[33] = '}';
    return p;
}

void StoreLE32(Bytes& p, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Feeds Stream in pieces of Step bytes and takes every report.
std::vector<std::string> Decode(const Bytes& Stream, size_t Step, std::string* Error, bool* Bad) {
    ReportDecoder decoder;
    std::vector<std::string> texts;
    *Bad = false;
    for (size_t at = 0; at < Stream.size() && !*Bad; at += Step) {
        decoder.Feed(Stream.data() + at, std::min(Step, Stream.size() - at));
        Report r;
        ReportDecoder::Result result;
        while ((result = decoder.Next(&r, Error)) == ReportDecoder::Result::kReport) texts.push_back(r.Json);
        *Bad = result == ReportDecoder::Result::kBad;
    }
    return texts;
}

struct FrameDeleter {
    void operator()(PALKTFrameInfo* f) const { free(f); }
};
using FramePtr = std::unique_ptr<PALKTFrameInfo, FrameDeleter>;

FramePtr Frame(int Count, int Id) {
    FramePtr f(static_cast<PALKTFrameInfo*>(calloc(1, sizeof(PALKTFrameInfo) + sizeof(PALKTObjInfo) * size_t(Count))));
    f->FrameID1 = Id;
    f->FrameID2 = Id - 10;
    f->FrameQuality1 = 9;
    f->ObjCount = Count;
    for (int i = 0; i < Count; ++i) f->ObjList[i] = {i + 1, PALKTObjType_Head, 1700, 1690, i, -i, 1, 2, 3, 4, 0.5};
    return f;
}

}  // namespace

TEST(ReportDecoder, GoldenPacketAndEveryBrokenHeadField) {
    struct Case {
        const char* what;
        size_t at;          // byte changed (SIZE_MAX: none)
        uint8_t value;
        const char* error;  // nullptr: the report decodes
    };
    const Case cases[] = {
        {"golden", SIZE_MAX, 0, nullptr},
        {"reserved byte 4", 4, 1, "reserved head bytes are not zero"},
        {"reserved byte 11", 11, 1, "reserved head bytes are not zero"},
        {"reserved byte 16", 16, 1, "reserved head bytes are not zero"},
        {"reserved byte 31", 31, 1, "reserved head bytes are not zero"},
        {"checksum one off", 12, 0xE5, "checksum"},
        {"text changed", 33, ']', "checksum"},
        {"no closing NUL", 34, 'x', "checksum"},  // the checksum sees it first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes p = GoldenPacket();
        if (c.at != SIZE_MAX) p[c.at] = c.value;
        std::string error;
        bool bad = false;
        const auto texts = Decode(p, p.size(), &error, &bad);
        if (c.error == nullptr) {
            EXPECT_FALSE(bad) << error;
            EXPECT_EQ(texts, std::vector<std::string>{"{}"});
        } else {
            EXPECT_TRUE(bad);
            EXPECT_TRUE(texts.empty());
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

TEST(ReportDecoder, LengthLimitsAndNuls) {
    struct Case {
        const char* what;
        uint32_t length;
        bool nulInside;
        bool ok;
    };
    const Case cases[] = {
        {"32: no room for the NUL", 32, false, false}, {"33: empty text", 33, false, true},
        {"200: long", 200, false, true},               {"NUL inside", 200, true, false},
        {"0x3FFFFF", 0x3FFFFF, false, true},           {"0x400000", 0x400000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes p(std::max<uint32_t>(c.length, 32), 'a');
        std::fill(p.begin(), p.begin() + 32, 0);
        StoreLE32(p, 0, c.length);
        p.back() = 0;
        if (c.nulInside) p[40] = 0;
        StoreLE32(p, 12, a7client::ReportChecksum(p.data(), p.size()));
        std::string error;
        bool bad = false;
        const auto texts = Decode(p, p.size(), &error, &bad);
        EXPECT_EQ(!bad, c.ok) << error;
        EXPECT_EQ(texts.size(), c.ok ? 1u : 0u);
        if (c.ok && !texts.empty()) {
            EXPECT_EQ(texts[0], std::string(c.length - 33, 'a'));
        }
    }
}

// A long packet counts its first and last 64 bytes only: a change in the middle goes unseen
// by the checksum, one in the last 64 bytes does not.
TEST(ReportDecoder, LongPacketChecksumCountsBothEnds) {
    Bytes p(300, 'b');
    std::fill(p.begin(), p.begin() + 32, 0);
    StoreLE32(p, 0, 300);
    p.back() = 0;
    StoreLE32(p, 12, a7client::ReportChecksum(p.data(), p.size()));
    for (size_t at : {size_t(150), size_t(236), size_t(235)}) {
        Bytes q = p;
        q[at] = 'c';
        std::string error;
        bool bad = false;
        Decode(q, q.size(), &error, &bad);
        EXPECT_EQ(bad, at >= 300 - 64) << at << ": " << error;
    }
}

TEST(ReportDecoder, SplitAndJoinedStreams) {
    Bytes stream = GoldenPacket();
    Bytes second = GoldenPacket();
    stream.insert(stream.end(), second.begin(), second.end());
    for (size_t step : {size_t(1), size_t(3), size_t(34), size_t(70)}) {
        std::string error;
        bool bad = false;
        EXPECT_EQ(Decode(stream, step, &error, &bad), (std::vector<std::string>{"{}", "{}"})) << step;
        EXPECT_FALSE(bad) << error;
    }
    // After a broken report nothing more is taken from the stream.
    Bytes broken = GoldenPacket();
    broken[5] = 1;
    broken.insert(broken.end(), second.begin(), second.end());
    std::string error;
    bool bad = false;
    EXPECT_TRUE(Decode(broken, 1, &error, &bad).empty());
    EXPECT_TRUE(bad);
}

TEST(A7Client, ReceivesTheLinkLibrarysReports) {
    void* server = nullptr;
    ASSERT_EQ(PALKTInitServer(0, linktest::CaptureLog, &server, "127.0.0.1"), 0);
    int port = 0;
    ASSERT_EQ(PALKTGetServerInfo(&server, &port, nullptr), 0);
    A7Client client;
    std::string error;
    ASSERT_TRUE(client.Connect("127.0.0.1", port, &error)) << error;
    ASSERT_TRUE(linktest::WaitFor([&] {
        size_t n = 0;
        PALKTGetServerInfo(&server, nullptr, &n);
        return n == 1;
    }));
    const std::vector<FramePtr> frames = [] {
        std::vector<FramePtr> v;
        v.push_back(Frame(0, 77));
        v.push_back(Frame(2, 78));
        v.push_back(Frame(300, 79));  // about 90 kB
        return v;
    }();
    for (const FramePtr& f : frames) ASSERT_EQ(PALKTSendObjInfo2Client(&server, f.get()), 0);
    std::vector<std::string> got;
    EXPECT_TRUE(client.Run([&](const Report& r) { got.push_back(r.Json); }, &error, frames.size())) << error;
    ASSERT_EQ(got.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(got[i], PackFrameInfo2Json(frames[i].get())) << i;
    // The board going away ends the run without an error.
    PALKTDeinitServer(&server);
    EXPECT_TRUE(client.Run([&](const Report&) { ADD_FAILURE() << "no more reports"; }, &error)) << error;
}

TEST(A7Client, ConnectRefusesWhatItCannotReach) {
    A7Client client;
    std::string error;
    EXPECT_FALSE(client.Connect("localhost", 80, &error));
    EXPECT_NE(error.find("not an IPv4 address"), std::string::npos) << error;
    EXPECT_FALSE(client.Connect("127.0.0.1", 0, &error));
    EXPECT_FALSE(client.Connect("127.0.0.1", linktest::UnusedPort(), &error));
    EXPECT_NE(error.find("cannot connect"), std::string::npos) << error;
    EXPECT_FALSE(client.Run([](const Report&) {}, &error));
    EXPECT_EQ(error, "not connected");
}
