/*
 * Sends the tracking library's log output into one process-wide string so tests can compare exact
 * text. capture_log_sink formats each call into a 2048-byte buffer and appends it. LogCaptureTest
 * installs that sink with log_open_print on and default escalator switches both before and after
 * each test. log() returns a copy of the text, and clear_log() empties it between checks.
 */
#pragma once

// Installs a sink on the algorithm library's logger that collects every line, and
// restores the library's log switches afterwards.

#include <cstdarg>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "core/TrackLog.h"
#include "escalator/EscalatorUtils.h"

inline std::string& captured_log() {
    static std::string text;
    return text;
}

inline int capture_log_sink(const char* format, ...) {
    char buffer[2048];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n > 0) {
        captured_log() += buffer;
    }
    return n;
}

class LogCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        captured_log().clear();
        log_open_print = true;
        obj_track_log_init(&capture_log_sink);
        escalator_init_log(escalator_log_config_t());
    }
    void TearDown() override {
        log_open_print = true;
        escalator_init_log(escalator_log_config_t());
        obj_track_log_init(&capture_log_sink);
        captured_log().clear();
    }
    static std::string log() { return captured_log(); }
    static void clear_log() { captured_log().clear(); }
};
