// The per-channel container: concurrent creation, save spacing on the monotonic clock,
// the oldest fusion candidate, deletion into the wait list and the two time-out lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <thread>

#include "frame_form_test_util.h"
#include "frame_forms_container.h"

namespace {

using fftest::FrameFormFixture;
using fftest::Line;
using fftest::Matching;

class FrameFormContainerTest : public FrameFormFixture {
protected:
    void TearDown() override {
        // Unmap what is left and free everything the container handed out.
        for (FrameForm* form : created) container.Delete(form);
        std::list<FrameForm*> freed;
        container.GetWaitFree(freed);
        for (FrameForm* form : freed) delete form;
        FrameFormFixture::TearDown();
    }
    FrameForm* New(uint64_t id, bool* isNew = nullptr) {
        bool bnew = false;
        FrameForm* form = container.GetAndNew(bnew, 0, id, decoder, classifier, tracker, serverPtr, 0, &recorder);
        if (bnew) created.push_back(form);
        if (isNew) *isNew = bnew;
        return form;
    }

    FrameFormContainer container;
    std::vector<FrameForm*> created;
};

TEST_F(FrameFormContainerTest, PacketsOfOneIdFromManyThreadsCreateOneForm) {
    constexpr int kThreads = 8;
    constexpr uint64_t kIds = 200;
    std::vector<std::vector<std::pair<FrameForm*, bool>>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<uint64_t> ids(kIds);
            for (uint64_t i = 0; i < kIds; ++i) ids[i] = i + 1;
            std::shuffle(ids.begin(), ids.end(), std::mt19937(t));
            seen[t].resize(kIds + 1);
            for (uint64_t id : ids) {
                bool bnew = false;
                FrameForm* form =
                    container.GetAndNew(bnew, 0, id, decoder, classifier, tracker, serverPtr, 0, &recorder);
                seen[t][id] = {form, bnew};
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(container.Size(), kIds);
    for (uint64_t id = 1; id <= kIds; ++id) {
        int news = 0;
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(seen[t][id].first, seen[0][id].first);
            news += seen[t][id].second ? 1 : 0;
        }
        EXPECT_EQ(news, 1) << id;
        EXPECT_EQ(seen[0][id].first->m_FrameID, id);
        created.push_back(seen[0][id].first);
    }
    // The second packet finds the form and leaves the flag as the caller set it.
    bool flag = false;
    EXPECT_EQ(New(5, &flag), seen[0][5].first);
    EXPECT_FALSE(flag);
}

// Of the new forms of a saving channel, the first saves whatever the clock reads, then one
// in any 3000 ms of the monotonic clock; the wall clock plays no part.
TEST_F(FrameFormContainerTest, SaveSpacingRunsOnTheMonotonicClock) {
    fftest::g_Mono = 100;  // below the spacing: the first form saves all the same
    container.SetInfo(0, true);
    const struct {
        uint64_t mono;
        int64_t wallStep;
        bool saves;
    } rows[] = {
        {100, 0, true}, {3099, 0, false}, {3100, 0, true}, {6099, 86400000, false}, {6099, -172800000, false},
        {6100, 0, true}, {6100, 0, false},
    };
    uint64_t id = 1;
    for (const auto& row : rows) {
        fftest::g_Mono = row.mono;
        fftest::g_Wall = static_cast<uint64_t>(static_cast<int64_t>(fftest::g_Wall.load()) + row.wallStep);
        EXPECT_EQ(New(id)->SavesInferImage(), row.saves) << "mono " << row.mono;
        EXPECT_FALSE(New(id)->SavesInferImage() != row.saves);  // found again, unchanged
        ++id;
    }
    container.SetInfo(0, false);
    fftest::g_Mono = 100000;
    EXPECT_FALSE(New(id)->SavesInferImage());
}

TEST_F(FrameFormContainerTest, OldestFormIsTheReadyOneWithTheSmallestTimestamp) {
    EXPECT_EQ(container.GetOldestForm(), nullptr);
    auto ready = [&](uint64_t id, uint64_t ts) {
        FrameForm* f = New(id);
        f->m_Timestamp = ts;
        f->m_MonitorFrameDetectReadyFlag = true;
        return f;
    };
    FrameForm* f12 = ready(12, 500);
    FrameForm* f15 = ready(15, 400);
    ready(20, 400);
    ready(3, 0);                        // no time stamp
    New(2)->m_Timestamp = 100;          // extraction not ready
    ready(1, 50)->m_MonitorFuseReadyFlag = true;  // consumed
    EXPECT_EQ(container.GetOldestForm(), f15);
    EXPECT_EQ(container.GetOldestForm(), f15);  // not marked by being chosen
    f15->m_MonitorFuseReadyFlag = true;
    EXPECT_EQ(container.GetOldestForm()->m_FrameID, 20u);
    container.ClearAllForm();
    EXPECT_EQ(container.GetOldestForm(), nullptr);
    EXPECT_EQ(container.Size(), 6u);  // marked, still mapped
    EXPECT_TRUE(f12->m_MonitorFuseReadyFlag.load());
    FrameForm* f30 = ready(30, 900);
    EXPECT_EQ(container.GetOldestForm(), f30);
}

TEST_F(FrameFormContainerTest, DeleteMovesTheFormToTheWaitListOnce) {
    std::list<FrameForm*> freed = {nullptr};
    container.GetWaitFree(freed);
    EXPECT_EQ(freed, (std::list<FrameForm*>{nullptr}));  // empty wait list: unchanged

    FrameForm* form = New(7);
    const std::vector<uint8_t> depth(FRAME_FORM_DEPTH_SIZE, 0);
    form->SetDepthImage(0, depth.data(), depth.size());
    clocks.Advance(250);
    // Another form object with the same frame id, not the mapped one.
    auto stranger = MakeForm(0, 7);
    container.Delete(stranger.get());
    EXPECT_EQ(container.Size(), 1u);
    container.Delete(form);
    EXPECT_EQ(container.Size(), 0u);
    container.Delete(form);  // not mapped any more: nothing queued twice
    container.GetWaitFree(freed);
    EXPECT_EQ(freed, (std::list<FrameForm*>{nullptr, form}));
    std::list<FrameForm*> again;
    container.GetWaitFree(again);
    EXPECT_TRUE(again.empty());
    created.erase(std::remove(created.begin(), created.end(), form), created.end());
    delete form;

    const auto lines = Lines();
    EXPECT_EQ(Matching(lines, "ERROR, cannot find frame form"),
              (std::vector<Line>{
                  {"LogError",
                   "ERROR, cannot find frame form(channel0 frameid(7)) is not the same as form from container map"},
                  {"LogError", "ERROR, cannot find frame form(channel0 frameid(7)) from container map"}}));
    EXPECT_EQ(Matching(lines, "spent_time total: "),
              (std::vector<Line>{{"Debug", "spent_time total: channel1 frame form delete, live time: 250, 0_7"}}));
}

// Forms that time out, a decode that hangs, and a form that does both, in both lists.
TEST_F(FrameFormContainerTest, TimeOutListsOnTheMonotonicClock) {
    const uint64_t t = fftest::g_Mono;
    const std::vector<uint8_t> depth(FRAME_FORM_DEPTH_SIZE, 0);
    const uint8_t h264[] = {0, 0, 0, 1, 0x65};
    New(1);  // no data: never
    New(2)->SetDepthImage(0, depth.data(), depth.size());
    FrameForm* hanging = New(3);
    hanging->SetH264Image(h264, sizeof(h264));
    fftest::g_Mono = t + 1500;
    New(4)->SetH264Image(h264, sizeof(h264));

    using V = std::vector<uint64_t>;
    std::vector<std::pair<V, V>> seen;
    // The scan looks while form 3's decode, started at t + 1000, hangs in the decoder.
    fffake::Fake().decode = [&](const uint8_t*, int32_t, uint8_t*, uint32_t* size) {
        for (uint64_t now : {t + 2999, t + 3000, t + 4499, t + 4500}) {
            fftest::g_Mono = now;
            std::list<FrameForm*> timedOut, decodeHung;
            container.GetTimeOut(timedOut, decodeHung);
            V a, b;
            for (FrameForm* f : timedOut) a.push_back(f->m_FrameID);
            for (FrameForm* f : decodeHung) b.push_back(f->m_FrameID);
            seen.emplace_back(a, b);
        }
        *size = FRAME_FORM_YUV_SIZE;
        return 0;
    };
    fftest::g_Mono = t + 1000;
    ASSERT_TRUE(hanging->DecodeH264Image2RgbImage());
    const std::vector<std::pair<V, V>> expected = {
        {{}, {}},            // t + 2999
        {{2, 3}, {3}},       // t + 3000: form 3 both timed out and hung
        {{2, 3}, {3}},       // t + 4499
        {{2, 3, 4}, {3}},    // t + 4500
    };
    EXPECT_EQ(seen, expected);
    // Once decoded, the form is no longer hung.
    std::list<FrameForm*> timedOut, decodeHung;
    container.GetTimeOut(timedOut, decodeHung);
    EXPECT_EQ(timedOut.size(), 3u);
    EXPECT_TRUE(decodeHung.empty());
}

// The manager's end takes the mapped forms and the wait list, leaving the container empty.
TEST_F(FrameFormContainerTest, TakeAllHandsOverMappedAndWaitingForms) {
    FrameForm* waiting = New(3);
    FrameForm* mapped = New(4);
    container.Delete(waiting);
    std::list<FrameForm*> all = {nullptr};
    container.TakeAll(all);
    EXPECT_EQ(all, (std::list<FrameForm*>{nullptr, mapped, waiting}));
    EXPECT_EQ(container.Size(), 0u);
    std::list<FrameForm*> again;
    container.TakeAll(again);
    EXPECT_TRUE(again.empty());
    for (FrameForm* form : {waiting, mapped}) {
        created.erase(std::remove(created.begin(), created.end(), form), created.end());
        delete form;
    }
}

}  // namespace
