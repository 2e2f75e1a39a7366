// The disparity background of one sensor: its feeding and saving schedule, the stored
// background file and the foreground cut against the reference background.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "log_capture.h"
#include "osal/atomic_file.h"
#include "temp_dir.h"
#include "utils/Tessan/DispBackground_Tessan.h"

namespace {

// Frames and stored files are built at the model's own size, so a size mismatch only happens where
// a test asks for one.
constexpr int kRows = DispBackground_Tessan::kRows;
constexpr int kCols = DispBackground_Tessan::kCols;

// These defaults make the reference background after each fed frame exactly that frame. Every
// frame feeds from frame 0, and with save interval 1000 a short run saves only frame 0, as the
// first schedule case expects.
struct Settings {
    int threshold = 3;
    int sample_interval = 1;
    int shift_count = 0;
    int kernel = 1;
    int ignore_count = 0;
    double learning_rate = 1.0;  // the model's background is the last fed image
    int save_interval = 1000;
};

// Builds the "DispBackground" object that the constructor reads. Key names must match the
// constructor's spelling as they stand, since any missing key makes construction throw.
Json::Value config_of(const Settings& s) {
    Json::Value c;
    Json::Value& b = c["DispBackground"];
    b["disparity_foreground_threshold"] = s.threshold;
    b["background_update_sample_interval"] = s.sample_interval;
    b["shift_background_count"] = s.shift_count;
    b["dilate_kernel_size"] = s.kernel;
    b["ignore_first_frame_count"] = s.ignore_count;
    b["mog_learning_rate"] = s.learning_rate;
    b["save_sampleing_interval"] = s.save_interval;
    return c;
}

cv::Mat frame16(int value) {
    return cv::Mat(kRows, kCols, CV_16SC1, cv::Scalar(value));
}

// Writes the 8-bit gray background.bmp that the constructor loads; rows and cols allow a wrongly
// sized file. A failed ASSERT_TRUE returns only from this helper, so the caller goes on.
void write_background(const std::string& dir, int value, int rows = kRows, int cols = kCols) {
    ASSERT_TRUE(cv::imwrite(dir + "/background.bmp", cv::Mat(rows, cols, CV_8UC1, cv::Scalar(value))));
}

// Reads the whole file as raw bytes, for byte-for-byte before-and-after comparisons; a file that
// cannot be opened gives an empty string.
std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The single value of a uniform image, or -1 when it is not uniform.
int uniform_value(const cv::Mat& image) {
    // Equal minimum and maximum over the whole image mean every pixel holds one value, for example
    // 10 + i for frame i or 7 for the stored background.
    double lo = 0, hi = 0;
    cv::minMaxLoc(image, &lo, &hi);
    return lo == hi ? static_cast<int>(lo) : -1;
}

// Only file names are kept, so a temporary left behind by a failed atomic write shows up as an
// extra entry next to background.bmp.
std::set<std::string> folder_entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

class DispBackgroundTest : public LogCaptureTest {
protected:
    // Clears the before-rename hook so that a failing hook set by one test cannot make writes fail
    // in later tests; this runs before the base class tears down.
    void TearDown() override {
        palk::SetAtomicWriteBeforeRenameHook(nullptr);
        LogCaptureTest::TearDown();
    }
};

// Frame i carries the value 10 + i, so the reference background after a call names
// the last frame that replaced it, and a saved file names the frame it came from.
struct ScheduleCase {
    const char* name;
    Settings settings;
    int frames;
    std::vector<int> replacing_frames;  // frames after which the reference background is that frame
    // After these frames background.bmp holds that frame's value; for every other frame the log
    // must show no write.
    std::vector<int> saving_frames;
};

TEST_F(DispBackgroundTest, FeedingAndSavingFollowTheSchedule) {
    // Only the schedule fields vary; threshold, kernel and learning rate 1.0 stay at their
    // defaults, so the output names the last replacing frame.
    auto with = [](int sample, int shift, int ignore, int save) {
        Settings s;
        s.sample_interval = sample;
        s.shift_count = shift;
        s.ignore_count = ignore;
        s.save_interval = save;
        return s;
    };
    // In the fourth case, shift count 1 keeps frame 0 from replacing the stored 7, frames 1 to 5
    // replace it, and save interval 2 expects writes only at frames 2 and 4. In the last case,
    // ignore count 2 makes frames 0 and 1 neither replace nor save.
    const ScheduleCase cases[] = {
        {"sample interval 3 feeds 0, 3, 6", with(3, 0, 0, 1000), 8, {0, 3, 6}, {0}},
        {"sample interval 0 feeds only frame 0", with(0, 0, 0, 1000), 4, {0}, {0}},
        {"shift count 2: replacing from frame 2 on", with(1, 2, 0, 1000), 5, {2, 3, 4}, {}},
        {"save interval 2 from the shift count", with(1, 1, 0, 2), 6, {1, 2, 3, 4, 5}, {2, 4}},
        {"save interval 0 saves frame 0 with shift 0", with(1, 0, 0, 0), 3, {0, 1, 2}, {0}},
        {"save interval 0 with shift -1", with(1, -1, 0, 0), 3, {0, 1, 2}, {0}},
        {"save interval 0 and shift 1 never save", with(1, 1, 0, 0), 3, {1, 2}, {}},
        {"save frames that feed nothing save nothing", with(2, 0, 0, 1), 5, {0, 2, 4}, {0, 2, 4}},
        {"ignored frames fetch nothing and save nothing", with(1, 0, 2, 1), 4, {2, 3}, {2, 3}},
    };
    for (const ScheduleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder, so it starts from a stored background of 7 and no file
        // from an earlier case carries over.
        TempDir dir;
        write_background(dir.path(), 7);
        DispBackground_Tessan background(dir.path(), config_of(c.settings), Json::Value(), false);
        // Until a frame replaces it the reference is the stored 7; with shift count 2, the outputs
        // of frames 0 and 1 are both 7.
        int expected_reference = 7;
        int expected_file = 7;
        for (int i = 0; i < c.frames; ++i) {
            clear_log();
            cv::Mat out;
            // The third argument is i here, but ScheduleHoldsPastTwoToTheThirtyFirstFrames shows
            // that the schedule follows the model's own index, not this argument.
            background.update_background(frame16(10 + i), "KDU1", i, out);
            const bool replaces =
                std::find(c.replacing_frames.begin(), c.replacing_frames.end(), i) != c.replacing_frames.end();
            const bool saves = std::find(c.saving_frames.begin(), c.saving_frames.end(), i) != c.saving_frames.end();
            if (replaces) {
                expected_reference = 10 + i;
            }
            if (saves) {
                expected_file = 10 + i;
            }
            EXPECT_EQ(uniform_value(out), expected_reference) << "frame " << i;
            // A save is detected from the log line, not only from the file, so a rewrite with an
            // unchanged value would still count.
            EXPECT_EQ(log().find("writing background.bmp") != std::string::npos, saves) << "frame " << i;
            EXPECT_EQ(uniform_value(cv::imread(dir.file("background.bmp"), cv::IMREAD_GRAYSCALE)), expected_file)
                << "frame " << i;
        }
        // The model's index rises once per call, whether the frame feeds, is ignored or saves.
        EXPECT_EQ(background.disp_image_index(), c.frames);
    }
}

// While i is below the ignore count a feeding frame feeds the stored background: a
// model that learned it slowly still holds it when the first frame reaches it.
TEST_F(DispBackgroundTest, IgnoredFramesFeedTheStoredBackground) {
    // Ignore count 0 is the control: nothing stored is fed first, so the single frame of 200 is
    // the whole model.
    for (int ignore : {0, 1, 3}) {
        SCOPED_TRACE(ignore);
        TempDir dir;
        write_background(dir.path(), 100);
        Settings s;
        s.ignore_count = ignore;
        // Setting the shift count equal to the ignore count makes the call at i == ignore the
        // first one that replaces the reference.
        s.shift_count = ignore;
        // A slow learning rate means one frame of 200 hardly moves a model already fed 100.
        s.learning_rate = 0.001;
        DispBackground_Tessan background(dir.path(), config_of(s), Json::Value(), false);
        cv::Mat out;
        // The loop makes ignore + 1 calls: for ignore 3, calls 0, 1 and 2 feed the stored 100 and
        // call 3 feeds the frame of 200.
        for (int i = 0; i <= ignore; ++i) {
            background.update_background(frame16(200), "KDU2", i, out);
        }
        // Fed 100 before, the model keeps it against one far frame; fed nothing
        // before, the frame is all it knows.
        EXPECT_EQ(uniform_value(out), ignore > 0 ? 100 : 200);
    }
}

TEST_F(DispBackgroundTest, StoredBackgroundMissingOrOfAnotherSizeIsZero) {
    struct Case {
        const char* name;
        int rows, cols;  // 0: no file
    };
    // The "turned" case swaps rows and columns: it has the same pixel count but the wrong shape,
    // and must still count as another size.
    const Case cases[] = {{"no file", 0, 0}, {"rows one short", kRows - 1, kCols}, {"turned", kCols, kRows},
                          {"right size", kRows, kCols}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.rows > 0) {
            write_background(dir.path(), 50, c.rows, c.cols);
        }
        clear_log();
        Settings s;
        s.threshold = 3;
        // Shift count 1000 keeps every frame in this test from replacing the reference, so the
        // output shows what was loaded.
        s.shift_count = 1000;
        DispBackground_Tessan background(dir.path(), config_of(s), Json::Value(), false);
        const bool zero = c.rows != kRows || c.cols != kCols;
        const std::string message = "read background.bmp failed, use zero background.\n";
        // The log must equal the message exactly: a file of the right size logs nothing, and a
        // missing or misshapen one logs only this line.
        EXPECT_EQ(log() == message, zero) << log();

        cv::Mat out_background;
        background.update_background(frame16(0), "KDU1", 0, out_background);
        EXPECT_EQ(uniform_value(out_background), zero ? 0 : 50);
        const int base = zero ? 0 : 50;
        // A pixel equal to background + threshold is foreground; one below is not.
        cv::Mat disp = frame16(base + 2);
        // With background 50 and threshold 3, pixels at 52 fall below the cut, while this one at
        // 53 lies on it and counts as foreground.
        disp.at<short>(5, 7) = static_cast<short>(base + 3);
        cv::Mat fore;
        background.get_foreground(disp, "KDU1", 0, fore);
        EXPECT_EQ(cv::countNonZero(fore), 1);
        // The foreground keeps the pixel's disparity value, here base + 3, rather than a mask
        // value.
        EXPECT_EQ(fore.at<short>(5, 7), base + 3);
    }
}

TEST_F(DispBackgroundTest, FramesOfAnotherTypeOrSizeLeaveTheForegroundUntouched) {
    TempDir dir;
    DispBackground_Tessan background(dir.path(), config_of(Settings()), Json::Value(), false);
    // A 4 x 4 image of 9 differs from any result of the model's size, so an untouched output is
    // easy to spot.
    const cv::Mat previous(4, 4, CV_16SC1, cv::Scalar(9));
    struct Case {
        const char* name;
        cv::Mat frame;
        const char* expression;
    };
    const Case cases[] = {
        {"8-bit", cv::Mat(kRows, kCols, CV_8UC1, cv::Scalar(200)), "expression:in_disp.type() == CV_16S"},
        {"one column short", cv::Mat(kRows, kCols - 1, CV_16SC1, cv::Scalar(200)),
         "expression:in_disp.size() == m_background.size()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_log();
        cv::Mat out = previous.clone();
        background.get_foreground(c.frame, "KDU1", 0, out);
        EXPECT_EQ(out.size(), previous.size());
        EXPECT_EQ(uniform_value(out), 9);
        EXPECT_NE(log().find(c.expression), std::string::npos) << log();
    }
    // An all-zero frame with a positive threshold has no foreground.
    cv::Mat fore;
    // After refusing the frames above, the model still cuts normally: with the default threshold
    // 3, a frame of 0 yields an empty 16-bit foreground.
    background.get_foreground(frame16(0), "KDU1", 0, fore);
    EXPECT_EQ(fore.type(), CV_16SC1);
    EXPECT_EQ(cv::countNonZero(fore), 0);
}

TEST_F(DispBackgroundTest, SavingFrameWithoutModelBackgroundKeepsTheFileByteForByte) {
    // Frame 0 is a saving frame but lies in the ignore phase; frame 1 saves but does
    // not feed.
    struct Case {
        const char* name;
        int sample, ignore;
    };
    // There are two routes to a saving frame that yields no new background: an ignored frame, and
    // a frame off the sample interval.
    for (const Case& c : {Case{"ignored feeding frame", 1, 5}, Case{"frame that does not feed", 2, 0}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_background(dir.path(), 33);
        const std::string before = file_bytes(dir.file("background.bmp"));
        Settings s;
        s.sample_interval = c.sample;
        s.ignore_count = c.ignore;
        s.save_interval = 1;
        DispBackground_Tessan background(dir.path(), config_of(s), Json::Value(), false);
        cv::Mat out;
        // With sample interval 2, index 1 does not feed, so this call becomes a saving frame (save
        // interval 1) without a model background.
        if (c.ignore == 0) {
            background.set_disp_image_index_for_test(1);
        }
        clear_log();
        background.update_background(frame16(80), "KDU1", 0, out);
        // The bytes must be identical, not only the image, so the file was not rewritten at all.
        EXPECT_EQ(file_bytes(dir.file("background.bmp")), before);
        EXPECT_EQ(log().find("writing background.bmp"), std::string::npos);
    }
}

TEST_F(DispBackgroundTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
    TempDir dir;
    write_background(dir.path(), 33);
    const std::string before = file_bytes(dir.file("background.bmp"));
    Settings s;
    s.save_interval = 1;
    DispBackground_Tessan background(dir.path(), config_of(s), Json::Value(), false);
    // A hook returning false before the rename makes the atomic write fail after the temporary is
    // written; the old file must survive and the temporary must be gone.
    palk::SetAtomicWriteBeforeRenameHook([](const std::string&) { return false; });
    cv::Mat out;
    background.update_background(frame16(80), "KDU1", 0, out);
    EXPECT_NE(log().find("writing background.bmp"), std::string::npos);
    EXPECT_EQ(file_bytes(dir.file("background.bmp")), before);
    EXPECT_EQ(folder_entries(dir.path()), std::set<std::string>{"background.bmp"});
    // The next save goes through.
    palk::SetAtomicWriteBeforeRenameHook(nullptr);
    // The index is now 1 and save interval 1 saves again; with the hook cleared, the file becomes
    // 81.
    background.update_background(frame16(81), "KDU1", 1, out);
    EXPECT_EQ(uniform_value(cv::imread(dir.file("background.bmp"), cv::IMREAD_GRAYSCALE)), 81);
    EXPECT_EQ(folder_entries(dir.path()), std::set<std::string>{"background.bmp"});
}

// The frame count is 64 bits: past 2^31 frames the schedule goes on.
TEST_F(DispBackgroundTest, ScheduleHoldsPastTwoToTheThirtyFirstFrames) {
    TempDir dir;
    write_background(dir.path(), 7);
    Settings s;
    s.sample_interval = 3;
    s.save_interval = 3;
    s.shift_count = 100;
    DispBackground_Tessan background(dir.path(), config_of(s), Json::Value(), false);
    // Calls run at indices 2^31 - 1 to 2^31 + 4. With sample interval 3, only 2^31 + 1 and 2^31 +
    // 4 feed, carrying k = 2 (value 12) and k = 5 (value 15).
    const int64_t start = (int64_t{1} << 31) - 1;  // 2^31 + 1 is a multiple of 3
    background.set_disp_image_index_for_test(start);
    cv::Mat out;
    // The index is far past shift count 100, so fed frames replace the reference at once and the
    // other frames keep the last one.
    const int expected_reference[] = {7, 7, 12, 12, 12, 15};
    for (int k = 0; k < 6; ++k) {
        background.update_background(frame16(10 + k), "KDU1", k, out);
        EXPECT_EQ(uniform_value(out), expected_reference[k]) << "index " << start + k;
    }
    EXPECT_EQ(background.disp_image_index(), start + 6);
    EXPECT_EQ(uniform_value(cv::imread(dir.file("background.bmp"), cv::IMREAD_GRAYSCALE)), 15);
}

TEST_F(DispBackgroundTest, EveryKeyIsRequired) {
    const char* keys[] = {"disparity_foreground_threshold", "background_update_sample_interval",
                          "shift_background_count",         "dilate_kernel_size",
                          "ignore_first_frame_count",       "mog_learning_rate",
                          "save_sampleing_interval"};
    TempDir dir;
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        Json::Value c = config_of(Settings());
        // One key is removed from an otherwise complete config, so any throw can come only from
        // that key.
        c["DispBackground"].removeMember(key);
        try {
            DispBackground_Tessan background(dir.path(), c, Json::Value(), false);
            ADD_FAILURE() << "constructed without " << key;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "node is null");
        }
    }
}

}  // namespace

namespace {

// The dilation kernel is checked where it is read: a size OpenCV refuses (none, negative)
// or one beyond the image is a configuration error naming the key, never an OpenCV
// exception.
TEST_F(DispBackgroundTest, DilateKernelSizeOutsideTheImageIsRefused) {
    TempDir dir;
    const struct {
        int kernel;
        bool accepted;
    } rows[] = {{-1, false}, {0, false}, {1, true}, {320, true}, {321, false}, {INT32_MAX, false}, {INT32_MIN, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kernel);
        Settings s;
        s.kernel = row.kernel;
        try {
            DispBackground_Tessan background(dir.path(), config_of(s), Json::Value(), false);
            EXPECT_TRUE(row.accepted);
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(row.accepted);
            const std::string expected =
                "config value \"DispBackground.dilate_kernel_size\" must be 1 to 320, is " + std::to_string(row.kernel);
            EXPECT_EQ(std::string(e.what()), expected);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not a configuration error: " << e.what();
        }
    }
}

}  // namespace
