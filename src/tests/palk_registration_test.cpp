// A program linked like palk (palk_core and the framework whole) registers its
// components in source order: the timing statistics first, the detection service
// second, the framework's file thread last; the frame-form manager's ten executors and
// its scan thread between them, in the manager's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KTglobaldef/initcontainer.h"

TEST(PalkRegistration, StatisticsFirstServiceSecondFileThreadLast) {
    std::vector<std::string> names;
    for (TovraneSpace::BaseInit* init : TovraneSpace::InitContainer::Instance().GetInitList()) {
        names.push_back(init->GetName());
    }
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "PalkCounter");
    EXPECT_EQ(names[1], "PalkServer");
    EXPECT_EQ(names.back(), "Thread_File");
    const std::vector<std::string> manager = {
        "Thread_TaskDecode0",    "Thread_TaskInference0", "Thread_TaskMonitor0", "Thread_TaskRTSP0",
        "Thread_TaskDecode1",    "Thread_TaskInference1", "Thread_TaskMonitor1", "Thread_TaskRTSP1",
        "Thread_TaskFuse",       "Thread_TaskSetFrameDetectResultFinish",        "Thread_FrameFormScan"};
    const auto first = std::find(names.begin(), names.end(), manager.front());
    ASSERT_NE(first, names.end());
    EXPECT_GT(first - names.begin(), 1);
    ASSERT_LT(static_cast<size_t>(first - names.begin()) + manager.size(), names.size());
    EXPECT_EQ(std::vector<std::string>(first, first + static_cast<long>(manager.size())), manager);
    // Each component once.
    for (size_t i = 0; i < names.size(); ++i) {
        for (size_t j = i + 1; j < names.size(); ++j) EXPECT_NE(names[i], names[j]);
    }
}
