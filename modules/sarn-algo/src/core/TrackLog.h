#pragma once

// The algorithm library's line logger and soft assertions.
//
// Every line goes through track_log, gated by the process-wide switch
// log_open_print. A soft assertion never stops the program: it writes one line
// (when asked to) and the caller reports the failure through its own result.

#include <string>

#include <json/json.h>

#if defined(__GNUC__)
#define TRACK_PRINTF_FORMAT(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define TRACK_PRINTF_FORMAT(fmt_index, first_arg)
#endif

// A printf-like sink that receives finished lines.
typedef int (*log_function_t)(const char* format, ...);

// Master switch of all output through track_log and escalator_track_log (true at load).
extern bool log_open_print;

// Formats into a 512-byte line (longer text is cut to 511 characters) and hands it
// to the installed sink, or to standard output (the default, also when printf is the
// installed sink), which gets it in one write. Does nothing while log_open_print is off.
void track_log(const char* format, ...) TRACK_PRINTF_FORMAT(1, 2);

// Installs the sink of track_log; a null argument installs printf.
void obj_track_log_init(log_function_t in_log_function);

// Soft assertion: with print set, writes
// "file:<file>, expression:<message>, line:<line> failed." through track_log.
void track_assert_impl_log(const char* in_message, const char* in_file, unsigned in_line, bool print);

// The silent form of track_assert_impl_log.
void track_assert_impl(const char* in_message, const char* in_file, unsigned in_line);

// Prints up to 32 frames of the calling thread's stack to standard output.
void print_stacktrace();

// Evaluate a condition; when it fails, report it (logged or silent) and yield false.
#define TRACK_ASSERT_LOG(cond) \
    ((cond) ? true : (track_assert_impl_log(#cond, __FILE__, __LINE__, true), false))
#define TRACK_ASSERT_SILENT(cond) \
    ((cond) ? true : (track_assert_impl_log(#cond, __FILE__, __LINE__, false), false))

// Configuration nodes read from JSON.
class JsonWrapper {
public:
    // A copy of node; a null node logs "config invalid:", prints the stack and
    // throws std::runtime_error("node is null").
    static Json::Value check_node(Json::Value& node);
};

// The library's version text.
class __attribute__((visibility("default"))) VersionPrinter {
public:
    static std::string version;
    static std::string get_version();
};
