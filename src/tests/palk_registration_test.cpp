// A program linked like palk (palk_core and the framework whole) registers its
// components in source order: the timing statistics first, the detection service
// second, the framework's file thread last, whatever registers in between.
#include <gtest/gtest.h>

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
    // Each component once.
    for (size_t i = 0; i < names.size(); ++i) {
        for (size_t j = i + 1; j < names.size(); ++j) EXPECT_NE(names[i], names[j]);
    }
}
