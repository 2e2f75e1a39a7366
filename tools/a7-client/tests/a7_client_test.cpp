// The A7 stand-in's report decoder on hand-made packets (a golden one, every broken head
// field, split and joined streams), its text check, and its connection against
// libpalk_link's server and a raw server on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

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

// Feeds Stream in pieces of Step bytes and takes every report; *Malformed counts the
// skipped packets, *Bad tells whether the framing broke.
std::vector<std::string> Decode(const Bytes& Stream, size_t Step, std::string* Error, bool* Bad,
                                int* Malformed = nullptr) {
    ReportDecoder decoder;
    std::vector<std::string> texts;
    *Bad = false;
    int malformed = 0;
    for (size_t at = 0; at < Stream.size() && !*Bad; at += Step) {
        decoder.Feed(Stream.data() + at, std::min(Step, Stream.size() - at));
        Report r;
        ReportDecoder::Result result;
        while ((result = decoder.Next(&r, Error)) != ReportDecoder::Result::kNeedMore &&
               result != ReportDecoder::Result::kBad) {
            if (result == ReportDecoder::Result::kReport) texts.push_back(r.Json);
            if (result == ReportDecoder::Result::kMalformed) ++malformed;
        }
        *Bad = result == ReportDecoder::Result::kBad;
    }
    if (Malformed != nullptr) *Malformed = malformed;
    return texts;
}

// A well-framed packet around Text.
Bytes Packet(const std::string& Text) {
    Bytes p(32 + Text.size() + 1, 0);
    std::copy(Text.begin(), Text.end(), p.begin() + 32);
    StoreLE32(p, 0, static_cast<uint32_t>(p.size()));
    StoreLE32(p, 12, a7client::ReportChecksum(p.data(), p.size()));
    return p;
}

const char kGoodText[] =
    "{\"FRAME1\":\"5\",\"FRAME2\":\"0\",\"NUMBER\":\"0\",\"OBJECTS\":null,\"QUALITY1\":\"9\",\"QUALITY2\":\"0\"}";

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
        // A fault inside a well-framed packet skips that packet only: the next one decodes.
        const Bytes next = GoldenPacket();
        p.insert(p.end(), next.begin(), next.end());
        int malformed = 0;
        const auto texts = Decode(p, p.size(), &error, &bad, &malformed);
        EXPECT_FALSE(bad) << error;
        EXPECT_EQ(malformed, c.error == nullptr ? 0 : 1);
        EXPECT_EQ(texts, std::vector<std::string>(c.error == nullptr ? 2 : 1, "{}"));
        if (c.error != nullptr) {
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
        int malformed = 0;
        const auto texts = Decode(p, p.size(), &error, &bad, &malformed);
        EXPECT_EQ(!bad && malformed == 0, c.ok) << error;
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
        int malformed = 0;
        Decode(q, q.size(), &error, &bad, &malformed);
        EXPECT_FALSE(bad);
        EXPECT_EQ(malformed == 1, at >= 300 - 64) << at << ": " << error;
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
    // After a length out of range nothing more is taken from the stream.
    Bytes broken = GoldenPacket();
    broken[3] = 1;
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
    std::vector<Report> reports;
    EXPECT_TRUE(client.Run(
        [&](const Report& r) {
            got.push_back(r.Json);
            reports.push_back(r);
        },
        &error, frames.size()))
        << error;
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_TRUE(reports[0].Value["OBJECTS"].isNull());
    EXPECT_EQ(reports[0].Frame1, 77u);
    ASSERT_TRUE(reports[1].Value["OBJECTS"].isArray());
    ASSERT_EQ(reports[1].Value["OBJECTS"].size(), 2u);
    EXPECT_EQ(reports[1].Value["OBJECTS"][1]["ID"].asString(), "2");
    EXPECT_EQ(reports[1].Value["OBJECTS"][1]["CONFIDENCE"].asString(), "0.500000");
    EXPECT_EQ(reports[1].Value["FRAME2"].asString(), "68");
    EXPECT_EQ(reports[2].Value["NUMBER"].asString(), "300");
    ASSERT_EQ(got.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(got[i], PackFrameInfo2Json(frames[i].get())) << i;
    EXPECT_EQ(client.Malformed(), 0u);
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

// Every value must be a string (or "OBJECTS" null or an array of such objects).
TEST(ReportText, RequiresStringValues) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {kGoodText, true},
        {"{\"FRAME1\":\"-3\",\"FRAME2\":\"0\",\"NUMBER\":\"1\",\"OBJECTS\":[{\"ID\":\"1\",\"X\":\"-4\"}],"
         "\"QUALITY1\":\"9\",\"QUALITY2\":\"0\"}",
         true},
        {"{\"FRAME1\":5,\"FRAME2\":\"0\",\"NUMBER\":\"0\",\"OBJECTS\":null,\"QUALITY1\":\"9\",\"QUALITY2\":\"0\"}", false},
        {"{\"FRAME1\":\"5x\",\"FRAME2\":\"0\",\"NUMBER\":\"0\",\"OBJECTS\":null,\"QUALITY1\":\"9\",\"QUALITY2\":\"0\"}",
         false},
        {"{\"FRAME2\":\"0\",\"NUMBER\":\"0\",\"OBJECTS\":null,\"QUALITY1\":\"9\",\"QUALITY2\":\"0\"}", false},
        {"{\"FRAME1\":\"5\",\"FRAME2\":\"0\",\"NUMBER\":\"0\",\"QUALITY1\":\"9\",\"QUALITY2\":\"0\"}", false},
        {"{\"FRAME1\":\"5\",\"FRAME2\":\"0\",\"NUMBER\":\"1\",\"OBJECTS\":[{\"ID\":1}],\"QUALITY1\":\"9\",\"QUALITY2\":\"0\"}",
         false},
        {"{\"FRAME1\":\"5\",\"FRAME2\":\"0\",\"NUMBER\":\"1\",\"OBJECTS\":[\"1\"],\"QUALITY1\":\"9\",\"QUALITY2\":\"0\"}",
         false},
        {"{\"FRAME1\":\"5\",\"FRAME2\":\"0\",\"NUMBER\":\"0\",\"OBJECTS\":{},\"QUALITY1\":\"9\",\"QUALITY2\":\"0\"}", false},
        {"[]", false},
        {"{", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Report r;
        r.Json = c.text;
        std::string error;
        EXPECT_EQ(a7client::CheckReportText(&r, &error), c.ok) << error;
    }
}

// A raw board sends good reports around a wrong checksum, a missing NUL and a number, then a
// wrong length: the client hands over the good ones, counts four malformed reports and ends
// the connection at the length.
TEST(A7Client, CountsMalformedReports) {
    linktest::RawListener listener;
    A7Client client;
    std::string error;
    ASSERT_TRUE(client.Connect("127.0.0.1", listener.Port(), &error)) << error;
    const int board = listener.Accept();
    ASSERT_GE(board, 0);
    Bytes stream;
    auto add = [&](const Bytes& p) { stream.insert(stream.end(), p.begin(), p.end()); };
    add(Packet(kGoodText));
    Bytes checksum = Packet(kGoodText);
    checksum[12] ^= 1;
    add(checksum);
    Bytes noNul = Packet(kGoodText);
    noNul.back() = ' ';
    StoreLE32(noNul, 12, a7client::ReportChecksum(noNul.data(), noNul.size()));
    add(noNul);
    std::string number = kGoodText;
    number.replace(number.find("\"5\""), 3, "5");
    add(Packet(number));
    add(Packet(kGoodText));
    Bytes length = Packet(kGoodText);
    StoreLE32(length, 0, 31);
    add(length);
    add(Packet(kGoodText));  // past the broken length: never taken
    ASSERT_TRUE(linktest::SendAll(board, stream.data(), stream.size()));
    std::vector<uint32_t> frames;
    std::vector<std::string> why;
    EXPECT_FALSE(client.Run([&](const Report& r) { frames.push_back(r.Frame1); }, &error, 0,
                            [&](const std::string& w) { why.push_back(w); }));
    EXPECT_EQ(frames, (std::vector<uint32_t>{5, 5}));
    EXPECT_EQ(client.Malformed(), 4u);
    ASSERT_EQ(why.size(), 4u);
    EXPECT_NE(why[0].find("checksum"), std::string::npos) << why[0];
    EXPECT_NE(why[1].find("NUL"), std::string::npos) << why[1];
    EXPECT_NE(why[2].find("FRAME1"), std::string::npos) << why[2];
    EXPECT_NE(why[3].find("packet length 31"), std::string::npos) << why[3];
    EXPECT_EQ(error, why[3]);
    close(board);
}
