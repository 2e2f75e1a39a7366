// The crash dump's time line follows a change of the local-time offset (a
// daylight-saving switch while the program runs), as the log lines' stamps do.
#include <gtest/gtest.h>

#include <time.h>

#include <sstream>
#include <string>

#include "KTglobaldef/appsignal.h"
#include "KTglobaldef/kttimer.h"
#include "test_util.h"

using namespace TovraneSpace;

namespace {

TEST(CrashDumpTime, FollowsALocalTimeChange) {
    const std::string dir = fwtest::MakeTempDir("dumptime");
    {
        fwtest::ScopedEnv tz("TZ", "UTC0");
        tzset();
        PrepareCrashDump(dir + "/app");
        // Five hours ahead from now on; the main loop's once-a-second refresh sees it.
        setenv("TZ", "PLK-5", 1);
        tzset();
        RefreshCrashDumpLocalTime();
        char before[TIME_FORMAT_SIZE];
        FormatMSecTimeStr(before, GetCurMSec());
        ASSERT_TRUE(WriteCrashDump());
        char after[TIME_FORMAT_SIZE];
        FormatMSecTimeStr(after, GetCurMSec());
        std::istringstream in(fwtest::ReadFile(dir + "/app.dump"));
        std::string line;
        ASSERT_TRUE(std::getline(in, line));
        // Year to minute as the log stamp writes them at that moment.
        const std::string got = line.substr(0, 12);
        EXPECT_TRUE(got == std::string(before, 12) || got == std::string(after, 12))
            << line << " / " << before << " / " << after;
    }
    tzset();
    fwtest::RemoveTree(dir);
}

}  // namespace
