/*
 * Implements the logger: track_log formats into a stack buffer and hands it to the sink set by
 * obj_track_log_init, or to standard output through write_stdout_line. The soft assertions format
 * their line through track_log, so log_open_print silences them too.
 */
#include "core/TrackLog.h"

#include <execinfo.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

bool log_open_print = true;

static log_function_t log_function = nullptr;

static const size_t kLogLineSize = 512;

// Standard output takes each line in one write, after whatever stdio still holds, under
// stdio's lock: lines of several threads (and of other writers of the same file, such as
// standard error) never run together, whatever the buffering of stdout.
static void write_stdout_line(const char* line, size_t size) {
    flockfile(stdout);
    fflush(stdout);
    size_t done = 0;
    while (done < size) {
        // Writes straight to the descriptor, past stdio's buffer; a short write is resumed where
        // it stopped.
        const ssize_t n = write(STDOUT_FILENO, line + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero or any error other than EINTR gives up, dropping the rest of the line.
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    funlockfile(stdout);
}

void track_log(const char* format, ...) {
    if (!log_open_print || format == nullptr) {
        return;
    }
    char line[kLogLineSize];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (n < 0) {
        return;
    }
    // The printf sink is bypassed so that its lines also go out in one write.
    if (log_function != nullptr && log_function != &printf) {
        // Passed as "%s" so percent signs in the formatted text are not read as conversions again.
        log_function("%s", line);
    } else {
        // n is the untruncated length; e.g. a 600-character message gives n = 600 but only 511
        // characters in the buffer, so 511 are written.
        write_stdout_line(line, std::min(static_cast<size_t>(n), sizeof(line) - 1));
    }
}

void obj_track_log_init(log_function_t in_log_function) {
    log_function = in_log_function != nullptr ? in_log_function : &printf;
}

void track_assert_impl_log(const char* in_message, const char* in_file, unsigned in_line, bool print) {
    if (!print) {
        return;
    }
    track_log("file:%s, expression:%s, line:%d failed.\n", in_file ? in_file : "",
              in_message ? in_message : "", static_cast<int>(in_line));
}

void track_assert_impl(const char* in_message, const char* in_file, unsigned in_line) {
    track_assert_impl_log(in_message, in_file, in_line, false);
}

void print_stacktrace() {
    void* frames[32];
    int count = backtrace(frames, 32);
    char** symbols = backtrace_symbols(frames, count);
    if (symbols == nullptr) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        printf("%s\n", symbols[i]);
    }
    free(symbols);
}

Json::Value JsonWrapper::check_node(Json::Value& node) {
    if (node.isNull()) {
        track_log("config invalid:\n");
        print_stacktrace();
        throw std::runtime_error("node is null");
    }
    return node;
}

std::string VersionPrinter::version = "v2.0.2022121933";

std::string VersionPrinter::get_version() {
    return version;
}
