#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace palk {

// The one way this system runs an outside program ("reboot", "date", "hwclock -w",
// helper scripts, adb). The program is started from an argument vector with
// fork/execv and waited for; nothing goes through a shell, so arguments are passed
// to the program exactly as given (blanks and shell metacharacters included).
//
// argv[0] names the program: a name holding '/' is used as it stands, a bare name
// is looked up on PATH (PATH unset or empty: "/usr/local/bin:/usr/bin:/bin").

struct CommandResult {
    // True when the program was started and waited for.
    bool started = false;
    // The exit code when the program ended normally; -1 when it was killed by a
    // signal. A program that cannot be started reports 127, as a shell would.
    int exit_code = -1;
    // The raw status of waitpid() (what the C library's shell call would have returned), e.g. 256 for
    // exit code 1; 127 << 8 when the program cannot be started (not found, not
    // executable), -1 when no process could be made at all.
    int wait_status = -1;
    // errno of a failed start (ENOENT for a program that is not found, EACCES,
    // the errno of fork or execv ...); 0 when the program started.
    int start_errno = 0;

    // The program ran and exited with code 0.
    bool Succeeded() const { return started && exit_code == 0; }
};

// Runs argv (argv[0] the program) and waits for it. An empty argv or an empty
// program name fails with start_errno EINVAL. In dry-run mode (below) nothing is
// run: the line is logged and success is returned.
CommandResult RunCommand(const std::vector<std::string>& argv);

// The command line as text for logs: arguments separated by blanks, each argument
// that holds blanks, quotes or shell metacharacters in single quotes.
std::string FormatCommand(const std::vector<std::string>& argv);

// Dry run: RunCommand logs "dry run: <command>" and returns success (exit code 0,
// status 0) without running anything. Off by default; the environment variable
// PALK_COMMAND_DRY_RUN set to a value other than "" or "0" turns it on at the first
// use.
void SetCommandDryRun(bool on);
bool CommandDryRun();

// Where the runner's own lines go (dry-run lines). Default: standard error.
// An empty function restores the default.
using CommandLogSink = std::function<void(const std::string& line)>;
void SetCommandLogSink(CommandLogSink sink);

// Replaces the runner for the whole process (tests). An empty function restores
// the real runner. The replacement is called instead of starting a program, also
// in dry-run mode.
using CommandRunnerFunction = std::function<CommandResult(const std::vector<std::string>& argv)>;
void SetCommandRunner(CommandRunnerFunction runner);

// Test helper: while it lives, every RunCommand is recorded here instead of run
// and answered with `result` (by default: started, exit code 0, status 0).
// Restores the real runner when destroyed. Safe to use from several threads.
class RecordingCommandRunner {
public:
    RecordingCommandRunner();
    explicit RecordingCommandRunner(CommandResult result);
    ~RecordingCommandRunner();
    RecordingCommandRunner(const RecordingCommandRunner&) = delete;
    RecordingCommandRunner& operator=(const RecordingCommandRunner&) = delete;

    // The argument vectors received so far, in order.
    std::vector<std::vector<std::string>> Calls() const;
    void Clear();
    // The answer given to later calls.
    void SetResult(const CommandResult& result);

    // A result as a real run with this exit code would give it.
    static CommandResult Exited(int exit_code);

private:
    CommandResult Record(const std::vector<std::string>& argv);

    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> calls_;
    CommandResult result_;
};

}  // namespace palk
