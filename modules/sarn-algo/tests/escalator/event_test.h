#pragma once

// The fixture of the escalator event tests.

#include <json/json.h>

#include "core/config.h"
#include "log_capture.h"
#include "passenger_builder.h"

// Log captured, g_event_config set to event_config() and reset afterwards.
class EventTest : public LogCaptureTest {
protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        g_event_config = passenger_builder::event_config();
    }
    void TearDown() override {
        g_event_config = Json::Value();
        LogCaptureTest::TearDown();
    }
    static void set_event(const char* section, const char* key, const Json::Value& value) {
        if (section == nullptr) {
            g_event_config["config"][key] = value;
        } else {
            g_event_config["config"][section][key] = value;
        }
    }
};
