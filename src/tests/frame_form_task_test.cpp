// The tasks of a form: the frame-gap check, the end of a form decided by exactly one
// task on running executors, cancelled forms, and the slave's and single board's ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "frame_form_test_util.h"
#include "frame_forms_container.h"
#include "taskexecutor.h"

namespace {

using fftest::FrameFormFixture;
using fftest::Line;
using fftest::Matching;

class FrameFormTaskTest : public FrameFormFixture {
protected:
    // Executors with running worker threads, stopped (and joined) by the destructor.
    struct RunningExecutors {
        explicit RunningExecutors(const std::vector<std::string>& names) {
            for (const std::string& n : names) {
                executors.push_back(std::make_unique<TaskExecutor>(n));
                EXPECT_TRUE(executors.back()->Init().IsSussess());
                executors.back()->ResetWatchDog();
                executors.back()->Start();
            }
        }
        ~RunningExecutors() {
            for (auto& e : executors) e->PreExit();
            for (auto& e : executors) e->Exit();
        }
        TaskExecutor& operator[](size_t i) { return *executors[i]; }
        std::vector<std::unique_ptr<TaskExecutor>> executors;
    };

    // Queues the four tasks of a sensor form, as the manager does for a new form.
    static void QueueSensorTasks(RunningExecutors& ex, FrameForm* form) {
        ex[0].PutIn(&form->m_TaskDecode);
        ex[1].PutIn(&form->m_TaskInference);
        ex[2].PutIn(&form->m_TaskMonitor);
        ex[3].PutIn(&form->m_TaskRTSP);
        form->DelRef();  // the result-finish task is never queued for a sensor form
    }
};

// Frame-gap check, in call order: channel 0 with last 0, a step of one, a gap, a step back,
// a repeat; channel 1 beside it.
TEST_F(FrameFormTaskTest, FrameGapTable) {
    const struct {
        int32_t channel;
        uint64_t id;
        const char* warning;  // null: none
    } rows[] = {
        {0, 100, nullptr},
        {0, 104, "App error code: E2014, monitor detect, skip frame, channel: 0, count: 3, last sn: 100, current sn:104"},
        {0, 90, nullptr},
        {0, 91, nullptr},
        {0, 91, nullptr},
        {1, 50, nullptr},
        {0, 93, "App error code: E2014, monitor detect, skip frame, channel: 0, count: 1, last sn: 91, current sn:93"},
        {1, 52, "App error code: E2014, monitor detect, skip frame, channel: 1, count: 1, last sn: 50, current sn:52"},
        {1, 53, nullptr},
    };
    size_t seen = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.channel) + "_" + std::to_string(row.id));
        FrameFormTaskMonitor::CheckSkipFrame(row.channel, row.id);
        EXPECT_EQ(FrameFormTaskMonitor::m_LastFrameID[row.channel], row.id);
        const auto warnings = Matching(Lines(), "skip frame");
        ASSERT_EQ(warnings.size(), seen + (row.warning ? 1 : 0));
        if (row.warning) {
            EXPECT_EQ(warnings.back(), (Line{"LogWarn", row.warning}));
        }
        seen = warnings.size();
    }
}

// The monitor task checks the gap before its trace line and its step.
TEST_F(FrameFormTaskTest, MonitorTaskChecksTheGapFirst) {
    FrameFormTaskMonitor::m_LastFrameID[1] = 7;
    auto form = MakeForm(1, 10);
    form->m_TaskMonitor.Proc();
    const auto lines = Lines();
    const auto first = std::find_if(lines.begin(), lines.end(), [](const Line& l) {
        return l.message.find("skip frame") != std::string::npos || l.message.find("task_trace") != std::string::npos;
    });
    ASSERT_NE(first, lines.end());
    EXPECT_EQ(first->message, "App error code: E2014, monitor detect, skip frame, channel: 1, count: 2, last sn: 7, "
                              "current sn:10");
    EXPECT_EQ(Matching(lines, "task_trace: frame form monitor detect, 1_10").size(), 1u);
    EXPECT_EQ(Matching(lines, "MonitorFrameDetect, info=FrameForm:{Channel:1,FrameID:10,").size(), 1u);
}

TEST_F(FrameFormTaskTest, TasksAreReadyWithTheFlagsOfTheirInputs) {
    auto form = MakeForm(0, 1);
    auto ready = [&] {
        return std::vector<bool>{form->m_TaskDecode.IsReady(), form->m_TaskInference.IsReady(),
                                 form->m_TaskMonitor.IsReady(), form->m_TaskRTSP.IsReady(),
                                 form->m_TaskSetFrameDetectResultFinish.IsReady()};
    };
    EXPECT_EQ(ready(), (std::vector<bool>{false, false, false, false, false}));
    form->m_DepthFrameReadyFlag = true;
    EXPECT_EQ(ready(), (std::vector<bool>{false, false, false, false, false}));
    form->m_H264FrameReadyFlag = true;
    EXPECT_EQ(ready(), (std::vector<bool>{true, false, false, true, false}));
    form->m_RgbFrameReadyFlag = true;
    EXPECT_EQ(ready(), (std::vector<bool>{true, true, false, true, false}));
    form->m_X3ObjInfoReadyFlag = true;
    EXPECT_EQ(ready(), (std::vector<bool>{true, true, true, true, false}));
    form->m_MonitorFrameDetectReadyFlag = true;
    EXPECT_EQ(ready(), (std::vector<bool>{true, true, true, true, true}));
}

// Four tasks made ready at once on four running executors: exactly one end per form, every
// time. The forms carry no data: the steps refuse quickly and only the ends matter.
TEST_F(FrameFormTaskTest, FormWhoseTasksEndTogetherIsEndedExactlyOnce) {
    constexpr int kForms = 1000;
    std::vector<std::unique_ptr<FrameForm>> forms;
    {
        RunningExecutors ex({"Thread_TaskDecode0", "Thread_TaskInference0", "Thread_TaskMonitor0", "Thread_TaskRTSP0"});
        for (int i = 0; i < kForms; ++i) {
            forms.push_back(MakeForm(0, static_cast<uint64_t>(i + 1)));
            FrameForm* form = forms.back().get();
            QueueSensorTasks(ex, form);
            form->m_H264FrameReadyFlag = true;
            form->m_RgbFrameReadyFlag = true;
            form->m_DepthFrameReadyFlag = true;
            form->m_X3ObjInfoReadyFlag = true;
            // The end asks the alignment ("fuse") and frees the empty pair ("free").
            ASSERT_TRUE(fffake::WaitForEvents(2 * static_cast<size_t>(i + 1))) << i;
        }
    }  // executors joined before the forms go
    std::map<std::string, int> ends;
    for (const std::string& e : fffake::Events()) ends[e]++;
    EXPECT_EQ(ends["free -|-"], kForms);
    EXPECT_EQ(ends.size(), static_cast<size_t>(kForms) + 1);
    for (int i = 0; i < kForms; ++i) {
        ASSERT_EQ(ends["fuse 0_" + std::to_string(i + 1)], 1) << i;
        EXPECT_EQ(forms[i]->m_RefNum.load(), 0u);
    }
}

// A timed-out form is cancelled while its monitor task waits: that task ends without its
// Proc, and the last end deletes the form.
TEST_F(FrameFormTaskTest, CancelledFormEndsWithoutRunningTheWaitingTask) {
    FrameFormContainer container;
    container.SetInfo(0, false);
    fffake::Fake().containers[0] = &container;
    bool created = false;
    FrameForm* form = container.GetAndNew(created, 0, 61, decoder, classifier, tracker, serverPtr, 0, &recorder);
    ASSERT_TRUE(created);
    {
        RunningExecutors ex({"Thread_TaskDecode0", "Thread_TaskInference0", "Thread_TaskMonitor0", "Thread_TaskRTSP0"});
        QueueSensorTasks(ex, form);
        // Decode, inference and live video run; the monitor task waits for a disparity
        // image that never comes.
        const uint8_t h264[] = {0, 0, 0, 1, 0x65};
        form->SetH264Image(h264, sizeof(h264));
        ASSERT_TRUE(fffake::WaitUntil([](fffake::World& w) {
            return w.decodeCounts.size() == 1 && w.sends.size() == 1 && w.recorderCalls.size() == 1;
        }));
        EXPECT_TRUE(fffake::Events().empty());
        form->CancelTask();
        ASSERT_TRUE(fffake::WaitForEvents(1));
    }
    EXPECT_EQ(fffake::Events(), (std::vector<std::string>{"delete 0_61"}));
    EXPECT_EQ(form->m_RefNum.load(), 0u);
    EXPECT_EQ(container.Size(), 0u);
    std::list<FrameForm*> freed;
    container.GetWaitFree(freed);
    EXPECT_EQ(freed, (std::list<FrameForm*>{form}));
    const auto lines = Lines();
    EXPECT_EQ(Matching(lines, "task_trace: frame form monitor detect").size(), 0u);
    EXPECT_EQ(Matching(lines, "task_trace: frame form decode, 0_61").size(), 1u);
    EXPECT_EQ(Matching(lines, "task_trace: frame form rtsp live, 0_61").size(), 1u);
    EXPECT_EQ(Matching(lines, "task_trace: frame form inference, 0_61").size(), 1u);
    const auto ends = Matching(lines, "TaskEnd");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].message.rfind("TaskEnd cancel,info=FrameForm:{Channel:0,FrameID:61,", 0), 0u);
    delete form;
}

// A slave sends the result and deletes the form, whether or not the extraction succeeded.
TEST_F(FrameFormTaskTest, SlaveSendsThenDeletes) {
    fffake::Fake().workMode = PalkWorkMode_SlaveMode;
    for (bool extracted : {true, false}) {
        SCOPED_TRACE(extracted ? "extracted" : "extraction failed");
        fffake::Fake().events.clear();
        auto form = MakeForm(0, extracted ? 5 : 6);
        form->m_MonitorFrameDetectReadyFlag = extracted;
        form->DelRef(4);
        CallBackTaskEnd(form.get());
        const std::string info = form->m_InfoStr;
        EXPECT_EQ(fffake::Events(), (std::vector<std::string>{"send " + info, "delete " + info}));
    }
    const auto ends = Matching(Lines(), "TaskEnd");
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].message.rfind("TaskEnd,info=FrameForm:{Channel:0,FrameID:5,", 0), 0u);
}

// On a single or master board the end asks for a fusion: a chosen pair goes to a fuse task,
// an empty answer frees the empty pair and leaves the form in place. Only the last drop ends.
TEST_F(FrameFormTaskTest, SingleBoardAsksTheAlignment) {
    auto other = MakeForm(1, 3);
    for (bool paired : {false, true}) {
        SCOPED_TRACE(paired ? "paired" : "not paired");
        fffake::Fake().events.clear();
        fffake::Fake().framesFuse = [&](FrameForm* f, FrameFormFuse& fuse) {
            if (paired) {
                fuse.m_FrameForm[0] = f;
                fuse.m_FrameForm[1] = other.get();
            }
            return paired;
        };
        auto form = MakeForm(0, paired ? 9 : 8);
        form->DelRef(3);
        CallBackTaskEnd(form.get());  // 2 -> 1: not the last
        EXPECT_TRUE(fffake::Events().empty());
        CallBackTaskEnd(form.get());
        if (paired) {
            EXPECT_EQ(fffake::Events(), (std::vector<std::string>{"fuse 0_9", "fusetask 0_9|1_3", "put"}));
            ASSERT_EQ(fffake::Fake().fuseTasks.size(), 1u);
            EXPECT_EQ(form->m_RefNum.load(), 1u);   // held by the fuse task
            EXPECT_EQ(other->m_RefNum.load(), 6u);
            BaseTask* task = fffake::Fake().fuseTasks[0];
            EXPECT_TRUE(task->m_Delete);
            task->End();
            delete task;
            EXPECT_EQ(form->m_RefNum.load(), 0u);
        } else {
            EXPECT_EQ(fffake::Events(), (std::vector<std::string>{"fuse 0_8", "free -|-"}));
        }
    }
}

}  // namespace
