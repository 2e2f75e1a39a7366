/*
 * Runs outside programs from an argument vector through fork and execv, with no shell, and waits
 * for them. One process-wide RunnerState, guarded by its mutex, holds the dry-run flag (read from
 * the environment on first use), the log sink and an optional replacement runner. RunCommand
 * copies these under the lock and then dispatches: the replacement runner first, then a logged dry
 * run, then RunForReal. RunForReal resolves the program on PATH and learns of an execv failure
 * through a close-on-exec pipe. RecordingCommandRunner installs itself as the replacement runner
 * for its lifetime and records every call.
 */
#include "osal/command_runner.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace palk {
namespace {

struct RunnerState {
    std::mutex mutex;
    // dry_run_known separates "environment not read yet" from an explicit setting. Once
    // SetCommandDryRun sets it, the environment is never consulted.
    bool dry_run_known = false;
    bool dry_run = false;
    CommandLogSink sink;
    CommandRunnerFunction runner;
};

RunnerState& State() {
    static RunnerState* state = new RunnerState();  // never destroyed: usable during exit
    return *state;
}

bool DryRunLocked(RunnerState& s) {
    if (!s.dry_run_known) {
        const char* env = std::getenv("PALK_COMMAND_DRY_RUN");
        // An unset variable, "" or "0" leaves dry run off. Any other text turns it on, including
        // "1", "no" and "false".
        s.dry_run = env != nullptr && env[0] != '\0' && std::strcmp(env, "0") != 0;
        s.dry_run_known = true;
    }
    return s.dry_run;
}

void Log(const CommandLogSink& sink, const std::string& line) {
    if (sink) {
        sink(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    // Accepts only regular files that access() reports as executable, so a directory with its x
    // bit set is skipped.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Resolves argv[0] to the file to execute. Returns 0 or the errno to report.
int ResolveProgram(const std::string& name, std::string* path) {
    // A name containing a slash is not checked here. If the file is missing or not runnable, execv
    // fails in the child and the error comes back through the pipe.
    if (name.find('/') != std::string::npos) {
        *path = name;
        return 0;
    }
    const char* env = std::getenv("PATH");
    std::string search = (env != nullptr && env[0] != '\0') ? env : "/usr/local/bin:/usr/bin:/bin";
    int err = ENOENT;
    size_t start = 0;
    // The <= bound also handles an empty entry after a trailing colon, and empty entries mean the
    // current folder. So "/bin::/usr/bin" searches /bin, ., /usr/bin, and "/bin:" searches /bin
    // and then ".".
    while (start <= search.size()) {
        size_t end = search.find(':', start);
        if (end == std::string::npos) {
            end = search.size();
        }
        std::string dir = search.substr(start, end - start);
        if (dir.empty()) {
            dir = ".";
        }
        std::string candidate = dir + "/" + name;
        if (IsExecutableFile(candidate)) {
            *path = candidate;
            return 0;
        }
        // A later runnable match still wins over a file that exists but cannot run. With no match
        // at all the result is ENOENT, or EACCES if a non-runnable file was seen.
        if (::access(candidate.c_str(), F_OK) == 0) {
            err = EACCES;  // present but not runnable: remember, keep looking
        }
        start = end + 1;
    }
    return err;
}

// true gives a shell-like result: exit_code 127 and wait_status 32512 (127 << 8). false gives -1
// for both.
CommandResult NotStarted(int err, bool process_made) {
    CommandResult r;
    r.started = false;
    r.start_errno = err;
    r.exit_code = process_made ? 127 : -1;
    r.wait_status = process_made ? (127 << 8) : -1;
    return r;
}

CommandResult RunForReal(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) {
        return NotStarted(EINVAL, false);
    }
    std::string path;
    int err = ResolveProgram(argv[0], &path);
    if (err != 0) {
        // A program not found on PATH is reported in the shell style with 127, without forking.
        return NotStarted(err, true);
    }
    // Everything the child needs is prepared before fork: after fork only
    // async-signal-safe calls are made.
    std::vector<char*> args;
    // The pointers point into argv's strings. They are built before fork so the child only calls
    // async-signal-safe functions.
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    // The pipe is close-on-exec: a successful execv closes the child's write end, so the parent
    // reads end-of-file. A failed execv writes its errno into the pipe instead.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return NotStarted(errno, false);
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        int fork_err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return NotStarted(fork_err, false);
    }
    if (pid == 0) {
        // The child clears any signal mask inherited from the calling thread, so the program
        // starts with no blocked signals.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::close(report[0]);
        ::execv(path.c_str(), args.data());
        int exec_err = errno;
        // The write result is not acted on. _exit(127) skips the parent's atexit handlers and
        // stdio flushing in the child.
        ssize_t ignored = ::write(report[1], &exec_err, sizeof(exec_err));
        (void)ignored;
        ::_exit(127);
    }
    ::close(report[1]);
    // The parent's write end is already closed, so this read returns once the child execs or
    // exits; otherwise it would block forever.
    int exec_err = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &exec_err, sizeof(exec_err));
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // Anything but a full errno-sized read counts as a successful exec.
    if (n != static_cast<ssize_t>(sizeof(exec_err))) {
        exec_err = 0;  // pipe closed by a successful execv
    }

    // The child is always reaped, even after a failed exec, so no zombie is left; EINTR retries.
    int status = 0;
    pid_t w;
    do {
        w = ::waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);

    CommandResult r;
    // If waitpid itself fails, whether the program started is judged from the pipe alone.
    if (w < 0) {
        r.started = exec_err == 0;
        r.start_errno = exec_err;
        r.wait_status = -1;
        r.exit_code = -1;
        return r;
    }
    r.wait_status = status;
    // Traced through a failed exec with ENOENT: the child exits 127, so status is 32512, exit_code
    // is 127, started is false and start_errno is ENOENT.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (exec_err != 0) {
        r.started = false;
        r.start_errno = exec_err;
    } else {
        r.started = true;
        r.start_errno = 0;
    }
    return r;
}

// Empty arguments are quoted so they stay visible in the log line. Only alphanumerics and the
// listed punctuation pass unquoted.
bool NeedsQuotes(const std::string& a) {
    if (a.empty()) {
        return true;
    }
    for (char c : a) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_./=:,+@%", c) != nullptr)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string FormatCommand(const std::vector<std::string>& argv) {
    std::string line;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i != 0) {
            line += ' ';
        }
        const std::string& a = argv[i];
        if (!NeedsQuotes(a)) {
            line += a;
            continue;
        }
        // An embedded quote closes the quoting, adds an escaped quote and reopens it, so it's
        // becomes 'it'\''s'.
        line += '\'';
        for (char c : a) {
            if (c == '\'') {
                line += "'\\''";
            } else {
                line += c;
            }
        }
        line += '\'';
    }
    return line;
}

// State is copied under the lock and the lock is released before any command runs. A long command
// or a runner that calls SetCommandRunner therefore cannot deadlock. A replacement runner takes
// precedence over dry run.
CommandResult RunCommand(const std::vector<std::string>& argv) {
    RunnerState& s = State();
    CommandRunnerFunction runner;
    CommandLogSink sink;
    bool dry = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        runner = s.runner;
        sink = s.sink;
        dry = DryRunLocked(s);
    }
    if (runner) {
        return runner(argv);
    }
    if (dry) {
        Log(sink, "dry run: " + FormatCommand(argv));
        CommandResult r;
        r.started = true;
        r.exit_code = 0;
        r.wait_status = 0;
        return r;
    }
    return RunForReal(argv);
}

// Also marks the flag as known, so PALK_COMMAND_DRY_RUN is ignored from then on.
void SetCommandDryRun(bool on) {
    RunnerState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.dry_run = on;
    s.dry_run_known = true;
}

bool CommandDryRun() {
    RunnerState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return DryRunLocked(s);
}

void SetCommandLogSink(CommandLogSink sink) {
    RunnerState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sink = std::move(sink);
}

void SetCommandRunner(CommandRunnerFunction runner) {
    RunnerState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.runner = std::move(runner);
}

RecordingCommandRunner::RecordingCommandRunner() : RecordingCommandRunner(Exited(0)) {}

RecordingCommandRunner::RecordingCommandRunner(CommandResult result) : result_(result) {
    // The lambda captures this. Copying is deleted so the address stays valid, and the object must
    // outlive every RunCommand made while it is installed.
    SetCommandRunner([this](const std::vector<std::string>& argv) { return Record(argv); });
}

// Installs the empty runner, so a nested recorder's end restores the real runner, not an outer
// recorder.
RecordingCommandRunner::~RecordingCommandRunner() { SetCommandRunner(nullptr); }

// Returns a copy taken under the lock, so callers can inspect calls while other threads keep
// recording.
std::vector<std::vector<std::string>> RecordingCommandRunner::Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void RecordingCommandRunner::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

void RecordingCommandRunner::SetResult(const CommandResult& result) {
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = result;
}

CommandResult RecordingCommandRunner::Exited(int exit_code) {
    CommandResult r;
    r.started = true;
    // Only the low 8 bits survive, as with a real exit. Exited(1) gives code 1 and status 256,
    // Exited(256) gives 0 and 0, and Exited(-1) gives 255 and 65280.
    r.exit_code = exit_code & 0xff;
    r.wait_status = (exit_code & 0xff) << 8;
    return r;
}

// Appending and reading the answer under one lock orders each call against concurrent SetResult
// and Clear.
CommandResult RecordingCommandRunner::Record(const std::vector<std::string>& argv) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(argv);
    return result_;
}

}  // namespace palk
