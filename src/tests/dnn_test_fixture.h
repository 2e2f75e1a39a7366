// Base of the detector's test fixtures: a fresh accelerator seam, a model directory of its own,
// the run log, and nothing of the accelerator left held at the end.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "hb_media_test.h"
#include "model_writer.h"
#include "test_util.h"

class DnnFixture : public ::testing::Test {
protected:
    void SetUp() override {
        hbmedia_test::Reset();
        dir = fwtest::MakeTempDir("dnn");
    }
    void TearDown() override {
        hbmedia_test::Reset();
        EXPECT_EQ(hbmedia_test::LiveDnnBuffers(), 0);
        EXPECT_EQ(hbmedia_test::LiveDnnPackages(), 0);
        EXPECT_EQ(hbmedia_test::LiveDnnTasks(), 0);
        fwtest::RemoveTree(dir);
    }
    std::string RunLog() {
        fwtest::DrainLogs();
        return fwtest::ReadFile(logs.FilePath("run"));
    }
    // Writes model.bin and config.json into dir.
    void WriteModel(const hbdnn::ModelFile& m, const palk::model::ConfigValues& values = {}) {
        std::string error;
        ASSERT_TRUE(palk::model::WriteModelDirectory(dir, m, values, &error)) << error;
    }

    fwtest::ScopedLogRoot logs;
    std::string dir;
};
