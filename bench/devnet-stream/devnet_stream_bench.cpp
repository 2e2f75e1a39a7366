// Image streaming figures, each with a reference measured in the same run:
//  - a writer at 20 frames/s (a 76,800-byte disparity image and a 20 kB H.264 frame
//    per frame) to 1, 4 and 16 started loopback clients of the LMRT image server for
//    10 s: images each client received against the images written and against what
//    the single client received, and the "too slow" lines;
//  - appending 76,800-byte records to the image client's receive ring and cutting
//    them out again (handed to a taker), against a plain memcpy of the same records
//    into a buffer of the ring's size at the ring's positions: medians of repetitions,
//    and the median share over alternating rounds.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common_log.h"
#include "socket_proxy.h"
#include "stip_proxy.h"
#include "stip_session.h"

namespace {

constexpr int kFramesPerSecond = 20;
constexpr int kSeconds = 10;
constexpr uint32_t kDisparitySize = 76800;
constexpr uint32_t kH264Size = 20000;

std::atomic<int> g_too_slow{0};

void CountingSink(wenkm_log_level_t, const char*, ...) {}
void TooSlowSink(wenkm_log_level_t, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* text = va_arg(args, const char*);  // the library calls sink(level, "%s", text)
    va_end(args);
    if (std::strcmp(format, "%s") == 0 && text != nullptr && std::strstr(text, "too slow") != nullptr) {
        g_too_slow.fetch_add(1);
    }
}

bool ReadAll(int fd, char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(fd, out + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

uint32_t BigEndian32(const char* p) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
}

// One started client: asks for images, then counts every image packet it reads.
struct Client {
    int fd = -1;
    std::atomic<long> images{0};
    std::thread reader;

    bool Start(int port) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return false;
        const unsigned char start[] = {0x81, 0x42, 0x24, 0x18, 0x7E, 0xBD, 0xDB, 0xE7, 37, 0, 0, 0, 12,
                                       1,    1,    0,    20,   0,    0,    0,    5,    1,  64, 0, 240};
        if (send(fd, start, sizeof(start), 0) != static_cast<ssize_t>(sizeof(start))) return false;
        char ack[25];
        if (!ReadAll(fd, ack, sizeof(ack))) return false;
        reader = std::thread([this] {
            std::vector<char> data(kDisparitySize);
            char head[41];
            while (ReadAll(fd, head, sizeof(head))) {
                const uint32_t size = BigEndian32(head + 25);
                if (size > data.size() || !ReadAll(fd, data.data(), size)) break;
                images.fetch_add(1);
            }
        });
        return true;
    }
    void Stop() {
        shutdown(fd, SHUT_RDWR);
        if (reader.joinable()) reader.join();
        close(fd);
    }
};

double g_single_client_images = 0;

void BM_StreamToStartedClients(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    SocketRegisterLogImageFunc(TooSlowSink);
    STIPInit(1, 0.0);
    STIPServerCreateSession("127.0.0.1", 0, SERVER_TYPE_IMAGE_LMRT);
    sockaddr_in addr{};
    socklen_t length = sizeof(addr);
    getsockname(STIPServerGetSocketFDInfo(SERVER_TYPE_IMAGE_LMRT)->ServerSocketFd, reinterpret_cast<sockaddr*>(&addr),
                &length);
    const int port = ntohs(addr.sin_port);
    pthread_t proxy;
    pthread_create(&proxy, nullptr, LMRTImageProxyProcess, nullptr);

    std::vector<std::unique_ptr<Client>> group;
    for (int i = 0; i < clients; ++i) {
        group.emplace_back(new Client);
        if (!group.back()->Start(port)) {
            state.SkipWithError("client could not start");
            return;
        }
    }
    g_too_slow.store(0);
    const std::string disparity(kDisparitySize, 'd');
    const std::string h264(kH264Size, 'h');
    long written = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        for (int frame = 0; frame < kFramesPerSecond * kSeconds; ++frame) {
            std::this_thread::sleep_until(begin + std::chrono::milliseconds(1000 / kFramesPerSecond) * frame);
            ImageInfo info{};
            info.ImageSequence = static_cast<uint32_t>(frame);
            info.ImageType = 5;
            info.ImageSize = kDisparitySize;
            STIPServerWriteImage(&info, disparity.data(), static_cast<int>(kDisparitySize));
            info.ImageType = 3;
            info.ImageSize = kH264Size;
            STIPServerWriteImage(&info, h264.data(), static_cast<int>(kH264Size));
            written += 2;
        }
        // The last images on their way: wait until no client gets more for 200 ms.
        long before = -1, now = 0;
        while (before != now) {
            before = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            now = 0;
            for (auto& c : group) now += c->images.load();
        }
    }
    long least = written;
    for (auto& c : group) least = std::min(least, c->images.load());
    StopLMRTImageProxyProcess();
    pthread_join(proxy, nullptr);
    for (auto& c : group) c->Stop();
    STIPUnInit();
    SocketRegisterLogImageFunc(CountingSink);
    if (clients == 1) g_single_client_images = static_cast<double>(least);
    state.counters["images_written"] = static_cast<double>(written);
    state.counters["least_received"] = static_cast<double>(least);
    state.counters["received_of_written"] = static_cast<double>(least) / static_cast<double>(written);
    if (g_single_client_images > 0) {
        state.counters["received_of_single_client"] = static_cast<double>(least) / g_single_client_images;
    }
    state.counters["too_slow_lines"] = g_too_slow.load();
}
BENCHMARK(BM_StreamToStartedClients)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The records of the ring figures: 76,800 bytes, each starting with its own length.
std::vector<char> RingRecord() {
    std::vector<char> record(kDisparitySize, 'r');
    const uint32_t length = kDisparitySize;
    std::memcpy(record.data(), &length, sizeof(length));
    return record;
}

// A record taker that only counts the records (a callback that takes the pointer).
long g_records_taken = 0;
void TakeRecord(const char* data, uint32_t length, void*) {
    benchmark::DoNotOptimize(data);
    benchmark::DoNotOptimize(length);
    ++g_records_taken;
}

// The plain copy the ring is measured against: each record copied once into a 64-byte
// aligned buffer of the ring's size, at the positions the ring's writer uses (split in
// two where a record crosses the end).
struct PlainCopies {
    std::vector<char> space = std::vector<char>(STIP_RECV_RING_SIZE + 64);
    char* ring = space.data() + (64 - reinterpret_cast<uintptr_t>(space.data()) % 64) % 64;
    size_t pos = 0;

    void Copy(const std::vector<char>& record) {
        const size_t first = std::min(record.size(), STIP_RECV_RING_SIZE - pos);
        std::memcpy(ring + pos, record.data(), first);
        std::memcpy(ring, record.data() + first, record.size() - first);
        pos = (pos + record.size()) % STIP_RECV_RING_SIZE;
        benchmark::DoNotOptimize(ring);
        benchmark::ClobberMemory();
    }
};

// One record appended to ring 0 and delivered to a taker, as the proxy and delivery
// threads do it (records in one piece handed out of the ring, wrapped ones copied).
struct RingRound {
    std::vector<char> spare = std::vector<char>(STIP_RECV_RING_SIZE + 128);
    char* out = spare.data() + (64 - reinterpret_cast<uintptr_t>(spare.data()) % 64) + 56;

    void Pass(const std::vector<char>& record) {
        STIPProcessRecvBuffer(0, 0, 0, record.data(), static_cast<int>(record.size()), 1);
        STIPRecvRingDeliver(0, out, TakeRecord, nullptr);
        benchmark::ClobberMemory();
    }
};

void BM_RingAppendAndCut(benchmark::State& state) {
    SocketRegisterLogImageFunc(CountingSink);
    STIPRecvRingsInit();
    const std::vector<char> record = RingRecord();
    RingRound round;
    g_records_taken = 0;
    for (auto _ : state) {
        round.Pass(record);
    }
    STIPRecvRingsUnInit();
    state.counters["taken_of_appended"] = static_cast<double>(g_records_taken) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(record.size()));
}
BENCHMARK(BM_RingAppendAndCut)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_MemcpyRecords(benchmark::State& state) {
    const std::vector<char> record = RingRecord();
    PlainCopies copies;
    for (auto _ : state) {
        copies.Copy(record);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(record.size()));
}
BENCHMARK(BM_MemcpyRecords)->Repetitions(5)->ReportAggregatesOnly(true);

// The figure itself, robust against a shared machine: rounds of 64 records (more than
// one pass through the ring) alternate strictly between the ring and the plain copies of
// the same record, each round timed alone and each following a round of the other kind
// (a round after one of its own kind runs faster, whichever kind it is). Counters: the
// median over rounds of the ring's speed as a share of the plain copies' in the next
// round (and its tenth percentile), and the share of the two median round times.
void BM_RingAgainstMemcpy(benchmark::State& state) {
    constexpr int kRecordsPerRound = 64;
    SocketRegisterLogImageFunc(CountingSink);
    STIPRecvRingsInit();
    const std::vector<char> record = RingRecord();
    RingRound ring;
    PlainCopies copies;
    std::vector<double> shares, ring_seconds, copy_seconds;
    g_records_taken = 0;
    using Clock = std::chrono::steady_clock;
    auto timed = [&](auto&& one) {
        const auto begin = Clock::now();
        for (int i = 0; i < kRecordsPerRound; ++i) one();
        return std::chrono::duration<double>(Clock::now() - begin).count();
    };
    for (auto _ : state) {
        ring_seconds.push_back(timed([&] { ring.Pass(record); }));
        copy_seconds.push_back(timed([&] { copies.Copy(record); }));
        shares.push_back(copy_seconds.back() / ring_seconds.back());
    }
    STIPRecvRingsUnInit();
    auto at = [](std::vector<double>& v, double q) {
        std::sort(v.begin(), v.end());
        return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
    };
    state.counters["ring_of_memcpy_median"] = at(shares, 0.5);
    state.counters["ring_of_memcpy_p10"] = at(shares, 0.1);
    state.counters["ring_of_memcpy_median_times"] = at(copy_seconds, 0.5) / at(ring_seconds, 0.5);
    state.counters["rounds"] = static_cast<double>(shares.size());
    state.counters["taken_of_appended"] =
        static_cast<double>(g_records_taken) / static_cast<double>(shares.size() * kRecordsPerRound);
}
BENCHMARK(BM_RingAgainstMemcpy)->Iterations(1000);

}  // namespace

BENCHMARK_MAIN();
