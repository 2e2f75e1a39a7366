/*
 * Tests for the process-running helper. Argument vectors reach the program with no shell in
 * between. The result separates whether the program started, its exit code and the raw wait
 * status. Process-wide switches (dry run, a log sink and a recording replacement) divert calls.
 * Several tests run real programs through /bin/sh and rely on PATH lookup.
 */
#include "osal/command_runner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "test_util.h"

namespace {

using palk::CommandResult;
using palk::RecordingCommandRunner;
using palk::RunCommand;

TEST(CommandRunner, ExitStatusesTable) {
    struct Case {
        std::vector<std::string> argv;
        bool started;
        int exit_code;
        int wait_status;
        int start_errno;
    };
    // wait_status is the raw wait word, where a normal exit keeps its code in bits 8..15, so exit
    // 3 gives 3 << 8 = 768. Programs that fail to start report 127 plus the start errno. An empty
    // argv or an empty program name is refused with -1 and EINVAL.
    const Case cases[] = {
        {{"true"}, true, 0, 0, 0},
        {{"false"}, true, 1, 256, 0},
        {{"/bin/sh", "-c", "exit 3"}, true, 3, 3 << 8, 0},
        {{"palk-no-such-program-here"}, false, 127, 127 << 8, ENOENT},
        {{"/nonexistent/dir/program"}, false, 127, 127 << 8, ENOENT},
        {{"/etc"}, false, 127, 127 << 8, EACCES},
        {{}, false, -1, -1, EINVAL},
        {{""}, false, -1, -1, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(palk::FormatCommand(c.argv));
        CommandResult r = RunCommand(c.argv);
        EXPECT_EQ(r.started, c.started);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.wait_status, c.wait_status);
        EXPECT_EQ(r.start_errno, c.start_errno);
        // For every row, Succeeded must equal "started and exit code zero".
        EXPECT_EQ(r.Succeeded(), c.started && c.exit_code == 0);
    }
}

TEST(CommandRunner, SignalledProgramHasNoExitCode) {
    // The shell kills itself with SIGTERM, so there is no exit code: exit_code is -1 and only
    // wait_status tells what happened.
    CommandResult r = RunCommand({"/bin/sh", "-c", "kill -TERM $$"});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_TRUE(WIFSIGNALED(r.wait_status));
    EXPECT_FALSE(r.Succeeded());
}

TEST(CommandRunner, ShellMetacharactersReachTheProgramUnchanged) {
    palk_test::TempDir dir;
    const std::string out = dir.File("out.txt");
    const std::string marker = dir.File("pwned");
    // The payload holds spaces, ;, &&, $(), backticks, |, >, quotes, * and a newline. If any of
    // these reached a shell as syntax, the marker file would appear or the output would differ.
    const std::string nasty = "a b; touch " + marker + " && echo $(id) `id` | cat > /dev/null 'q' \"d\" *\n";
    // The payload travels as $1 and the output path as $2, while "sh" fills $0.
    CommandResult r = RunCommand({"/bin/sh", "-c", "printf %s \"$1\" > \"$2\"", "sh", nasty, out});
    ASSERT_TRUE(r.Succeeded()) << r.wait_status;
    EXPECT_EQ(palk_test::ReadFile(out), nasty);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(CommandRunner, BareNameIsFoundOnPath) {
    palk_test::TempDir dir;
    const std::string script = dir.File("palk-probe");
    palk_test::WriteFile(script, "#!/bin/sh\nexit 7\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* old = getenv("PATH");
    std::string saved = old ? old : "";
    // The temp dir goes first on PATH so the bare name resolves to the script. PATH is put back
    // right after the call, before any assertion can leave the test.
    setenv("PATH", (dir.path() + ":" + saved).c_str(), 1);
    CommandResult r = RunCommand({"palk-probe"});
    setenv("PATH", saved.c_str(), 1);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 7);
}

TEST(CommandRunner, DryRunLogsAndRunsNothing) {
    palk_test::TempDir dir;
    const std::string marker = dir.File("made");
    std::vector<std::string> lines;
    palk::SetCommandLogSink([&](const std::string& line) { lines.push_back(line); });
    palk::SetCommandDryRun(true);
    // The apostrophe tests the quoting in the log line, where it appears as 'it'\''s'.
    CommandResult r = RunCommand({"touch", marker, "it's"});
    // Both switches are process-wide, so they are reset before any ASSERT could end the test early
    // and leave later tests diverted.
    palk::SetCommandDryRun(false);
    palk::SetCommandLogSink(nullptr);
    EXPECT_TRUE(r.Succeeded());
    EXPECT_EQ(r.wait_status, 0);
    EXPECT_FALSE(std::filesystem::exists(marker));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "dry run: touch " + marker + " 'it'\\''s'");
}

TEST(CommandRunner, RecordingReplacementRecordsArgumentVectors) {
    {
        // While the recorder lives, it stands in for the real runner: calls are recorded, nothing
        // runs, and each call answers success until SetResult changes the answer.
        RecordingCommandRunner recorder;
        EXPECT_TRUE(RunCommand({"reboot"}).Succeeded());
        recorder.SetResult(RecordingCommandRunner::Exited(1));
        CommandResult r = RunCommand({"date", "-s", "2026-01-02 03:04:05"});
        EXPECT_EQ(r.exit_code, 1);
        // Exited(1) fills wait_status the way a real exit does: 1 << 8 = 256.
        EXPECT_EQ(r.wait_status, 256);
        std::vector<std::vector<std::string>> expected = {{"reboot"}, {"date", "-s", "2026-01-02 03:04:05"}};
        EXPECT_EQ(recorder.Calls(), expected);
    }
    // Restored: the real runner answers again.
    EXPECT_EQ(RunCommand({"false"}).exit_code, 1);
}

TEST(CommandRunner, RecordingFromSeveralThreads) {
    RecordingCommandRunner recorder;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i) {
                RunCommand({"adb", std::to_string(t), std::to_string(i)});
            }
        });
    }
    for (auto& th : threads) th.join();
    // 4 threads times 25 calls give 100, so every call must land in the shared record and none may
    // be lost.
    EXPECT_EQ(recorder.Calls().size(), 100u);
}

TEST(CommandRunner, RealRunsFromSeveralThreads) {
    std::vector<std::thread> threads;
    std::vector<int> codes(4, -2);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &codes] { codes[t] = RunCommand({"/bin/sh", "-c", "exit $1", "sh", std::to_string(t)}).exit_code; });
    }
    for (auto& th : threads) th.join();
    // Each thread writes only its own slot, and each code shows that a thread got its own child's
    // status.
    EXPECT_EQ(codes, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
