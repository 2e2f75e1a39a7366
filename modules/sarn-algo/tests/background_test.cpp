// The learned disparity background: its phases, the three foreground forms, the
// stored-background helpers and the disparity smoothing.

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "core/DispAnalysis.h"
#include "core/DisparityBackground.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace {

// The base's log() and clear_log() give the text logged since the last clear, which the tests
// compare exactly or search for assertion messages.
class BackgroundTest : public LogCaptureTest {};

constexpr int kWidth = 32;
constexpr int kHeight = 24;

// BackgroundStoreHook shows a write attempt once the update count reaches the frequency; the
// default 1000 lies above the 52 updates PhasesOfTheModel makes.
disparity_background_config_t config_for(const std::string& background_path, int write_frequency = 1000) {
    disparity_background_config_t c;
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.disparity_range = 32;
    c.background_path = background_path;
    c.write_frequency = write_frequency;
    return c;
}

// CV_16SC1 is the only type the foreground forms accept, as
// ThresholdForegroundAgainstTheDilatedBackground checks.
cv::Mat frame(short value) {
    return cv::Mat(kHeight, kWidth, CV_16SC1, cv::Scalar(value));
}

// True when the minimum and the maximum both equal value; minMaxLoc needs a single-channel matrix.
bool all_equal(const cv::Mat& m, double value) {
    double lo = 0, hi = 0;
    cv::minMaxLoc(m, &lo, &hi);
    return lo == value && hi == value;
}

TEST_F(BackgroundTest, PhasesOfTheModel) {
    TempDir dir;
    DisparityBackground background(config_for(dir.file("missing.bmp")));
    // A missing file is reported as 0x0 and replaced by a zero background.
    EXPECT_NE(log().find("is missing or 0x0 instead of 32x24, using zeros"), std::string::npos);
    EXPECT_FALSE(background.fast_init(frame(1)));
    EXPECT_FALSE(background.is_ready());

    // A frame of the wrong size is refused and not counted.
    clear_log();
    EXPECT_FALSE(background.update(cv::Mat(kHeight, kWidth + 1, CV_16SC1, cv::Scalar(0))));
    EXPECT_NE(log().find("expression:in_disparity_image.cols == m_config.image_width, line:"), std::string::npos);
    // The refused frame is not counted, so the index stays 0.
    EXPECT_EQ(background.disp_image_index(), 0);

    // Frames 1 to 20 are only counted: their values never reach the model.
    for (int i = 0; i < 20; ++i) {
        // 200 differs from the later 100: had these frames reached the model, the background at
        // frame 52 would not be exactly 100.
        ASSERT_TRUE(background.update(frame(200)));
    }
    EXPECT_EQ(background.disp_image_index(), 20);
    // Frames 21 to 51 feed the model while the stored background stays in use.
    cv::Mat current;
    for (int i = 20; i < 51; ++i) {
        ASSERT_TRUE(background.update(frame(100)));
        ASSERT_TRUE(background.get_background(current));
        // The background stays the zero stored one through frame 51 even though frames 21 onward
        // feed the model.
        ASSERT_TRUE(all_equal(current, 0)) << "frame " << i + 1;
    }
    // From frame 52 the model's background is used.
    ASSERT_TRUE(background.update(frame(100)));
    EXPECT_EQ(background.disp_image_index(), 52);
    ASSERT_TRUE(background.get_background(current));
    EXPECT_EQ(current.type(), CV_16SC1);
    EXPECT_TRUE(all_equal(current, 100));

    cv::Mat foreground;
    // Threshold 5 over background 100 keeps pixels of 105 or more: 104 gives 0, and 105 keeps its
    // own value 105, not the difference.
    ASSERT_TRUE(background.get_foreground(frame(104), 5, foreground));
    EXPECT_TRUE(all_equal(foreground, 0));
    ASSERT_TRUE(background.get_foreground(frame(105), 5, foreground));
    EXPECT_TRUE(all_equal(foreground, 105));
    // Switching to the model's background at frame 52 does not make is_ready true.
    EXPECT_FALSE(background.is_ready());
}

// A stored background of 10 with one pixel at 30, as an 8-bit bitmap.
std::string stored_background(const TempDir& dir) {
    cv::Mat image(kHeight, kWidth, CV_8UC1, cv::Scalar(10));
    // The 30 sits at row 12, column 16, the centre the dilation checks below measure from.
    image.at<uchar>(12, 16) = 30;
    std::string path = dir.file("background.bmp");
    // A failed write is recorded by the EXPECT, but the path is still returned and the test goes
    // on.
    EXPECT_TRUE(cv::imwrite(path, image));
    return path;
}

TEST_F(BackgroundTest, ThresholdForegroundAgainstTheDilatedBackground) {
    TempDir dir;
    DisparityBackground background(config_for(stored_background(dir)));
    // A stored background of the right size logs nothing.
    EXPECT_EQ(log(), "");

    cv::Mat disparity = frame(13);
    disparity.at<short>(0, 0) = 12;
    cv::Mat foreground;
    ASSERT_TRUE(background.get_foreground(disparity, 3, foreground));
    EXPECT_EQ(foreground.type(), CV_16SC1);
    EXPECT_EQ(foreground.at<short>(0, 1), 13);  // equal to background + threshold
    EXPECT_EQ(foreground.at<short>(0, 0), 0);   // below it
    // Within 3 pixels of the 30 the dilated background is 30.
    EXPECT_EQ(foreground.at<short>(15, 19), 0);
    EXPECT_EQ(foreground.at<short>(12, 20), 13);
    // The dilated 30 covers rows 9 to 15 and columns 13 to 19, 49 pixels where 13 is below 33;
    // with the single 12 at (0, 0), 768 - 1 - 49 = 718 pixels stay nonzero.
    EXPECT_EQ(cv::countNonZero(foreground), kWidth * kHeight - 1 - 49);

    // Threshold 0 keeps every pixel at least as high as the dilated background.
    ASSERT_TRUE(background.get_foreground(frame(30), 0, foreground));
    // At threshold 0 a frame of 30 reaches both the plain 10 and the dilated 30.
    EXPECT_TRUE(all_equal(foreground, 30));

    // A view of a larger image reads the same pixels.
    cv::Mat wide(kHeight, kWidth + 8, CV_16SC1, cv::Scalar(0));
    disparity.copyTo(wide(cv::Rect(8, 0, kWidth, kHeight)));
    cv::Mat from_view;
    // The view is not continuous (its rows are 40 shorts apart), so equal results show the row
    // stride is respected.
    ASSERT_TRUE(background.get_foreground(wide(cv::Rect(8, 0, kWidth, kHeight)), 3, from_view));
    cv::Mat expected;
    ASSERT_TRUE(background.get_foreground(disparity, 3, expected));
    EXPECT_EQ(cv::countNonZero(from_view != expected), 0);

    // The mask form copies everything (no mask is loaded).
    cv::Mat masked;
    ASSERT_TRUE(background.get_foreground(disparity, 3, cv::Mat(), masked));
    EXPECT_EQ(cv::countNonZero(masked != expected), 0);

    // Every form refuses frames that are not CV_16S.
    clear_log();
    cv::Mat wrong_type(kHeight, kWidth, CV_8UC1, cv::Scalar(50));
    cv::Mat a, b;
    EXPECT_FALSE(background.get_foreground(wrong_type, 3, a));
    EXPECT_FALSE(background.get_foreground(wrong_type, 3, cv::Mat(), a));
    EXPECT_FALSE(background.get_foreground(wrong_type, 3, std::vector<cv::Rect>(), a, b));
    // The logged expressions show the mask form running the threshold form into a temporary and
    // the rectangle form running it into its original output, so one refusal is logged at both
    // levels.
    EXPECT_NE(log().find("expression:in_disparity_image.type() == CV_16S, line:"), std::string::npos);
    EXPECT_NE(log().find("expression:get_foreground(in_disparity_image, threshold, tmp_foreground_image), line:"),
              std::string::npos);
    EXPECT_NE(log().find("expression:get_foreground(in_disparity_image, threshold, out_original_foreground_image)"),
              std::string::npos);
}

// The threshold is added to the background in 64 bits: thresholds up to the int range
// (the monitor saturates its setting there) keep nothing, the int minimum keeps all.
TEST_F(BackgroundTest, ThresholdsAtTheIntRange) {
    TempDir dir;
    DisparityBackground background(config_for(stored_background(dir)));
    // Each case probes one bound at a pixel whose background is 10. SHRT_MAX - 10 makes background
    // plus threshold exactly 32767, so the pixel is kept; SHRT_MAX - 9 makes it 32768, above any
    // short. -20 makes it -10, so -10 is kept and -11 is not.
    const struct {
        const char* name;
        int threshold;
        short disparity;
        short expected;  // at a pixel whose background is 10
    } cases[] = {
        {"int maximum", INT_MAX, SHRT_MAX, 0},
        {"one below the int maximum", INT_MAX - 1, SHRT_MAX, 0},
        {"background plus threshold at the int maximum", INT_MAX - 10, SHRT_MAX, 0},
        {"largest threshold a pixel reaches", SHRT_MAX - 10, SHRT_MAX, SHRT_MAX},
        {"one above it", SHRT_MAX - 9, SHRT_MAX, 0},
        {"int minimum", INT_MIN, SHRT_MIN, SHRT_MIN},
        {"negative", -20, -10, -10},
        {"negative, one below", -20, -11, 0},
    };
    for (const auto& c : cases) {
        cv::Mat foreground;
        ASSERT_TRUE(background.get_foreground(frame(c.disparity), c.threshold, foreground)) << c.name;
        EXPECT_EQ(foreground.at<short>(0, 0), c.expected) << c.name;
        cv::Mat original;
        cv::Mat cleared;
        // {} is an empty rectangle list, so the cleared output must equal the threshold form's
        // result.
        ASSERT_TRUE(background.get_foreground(frame(c.disparity), c.threshold, {}, original, cleared)) << c.name;
        EXPECT_EQ(cleared.at<short>(0, 0), c.expected) << c.name;
    }
}

TEST_F(BackgroundTest, RectangleFormClearsTheListedBoxes) {
    TempDir dir;
    DisparityBackground background(config_for(stored_background(dir)));
    cv::Mat original, cleared;
    ASSERT_TRUE(background.get_foreground(frame(50), 3, {}, original, cleared));
    // With no boxes the cleared image equals the original but has its own buffer.
    EXPECT_EQ(cv::countNonZero(original != cleared), 0);
    EXPECT_NE(original.data, cleared.data);

    ASSERT_TRUE(background.get_foreground(frame(50), 3, {cv::Rect(-2, -2, 4, 4), cv::Rect(30, 20, 10, 10)}, original,
                                          cleared));
    // Frame 50 exceeds every threshold, so all 768 pixels start nonzero. The first box is clipped
    // to (0, 0, 2, 2), 4 pixels, and the second to columns 30 to 31 and rows 20 to 23, 8 pixels,
    // leaving 756.
    EXPECT_EQ(cv::countNonZero(cleared), kWidth * kHeight - 4 - 8);
    EXPECT_EQ(cleared.at<short>(1, 1), 0);
    EXPECT_EQ(cleared.at<short>(2, 2), 50);
    EXPECT_EQ(cleared.at<short>(23, 31), 0);
    EXPECT_TRUE(all_equal(original, 50));

    clear_log();
    // Rect(40, 0, 5, 5) lies wholly right of the 32-pixel width, so unlike the partly outside
    // boxes above it is refused.
    EXPECT_FALSE(background.get_foreground(frame(50), 3, {cv::Rect(0, 0, 2, 2), cv::Rect(40, 0, 5, 5)}, original,
                                           cleared));
    EXPECT_NE(log().find("expression:opencv_submat(out_foreground_image, in_mask_bbox_list[i], submat, true), line:"),
              std::string::npos);
    EXPECT_EQ(cleared.at<short>(0, 0), 0);  // the boxes before the failing one are cleared
    // Pixels outside the cleared box keep the foreground value.
    EXPECT_EQ(cleared.at<short>(5, 5), 50);
}

TEST_F(BackgroundTest, WrongSizedStoredBackgroundIsReplacedByZeros) {
    TempDir dir;
    std::string path = dir.file("small.bmp");
    ASSERT_TRUE(cv::imwrite(path, cv::Mat(10, 10, CV_8UC1, cv::Scalar(90))));
    DisparityBackground background(config_for(path));
    // The 10x10 image is reported with its size, and a zero background of 32 x 24 takes its place.
    EXPECT_NE(log().find("is missing or 10x10 instead of 32x24, using zeros"), std::string::npos);
    cv::Mat current, foreground;
    ASSERT_TRUE(background.get_background(current));
    EXPECT_EQ(current.size(), cv::Size(kWidth, kHeight));
    EXPECT_TRUE(all_equal(current, 0));
    ASSERT_TRUE(background.get_foreground(frame(4), 3, foreground));
    // Against zeros, 4 meets threshold 3 everywhere, so nothing is cut.
    EXPECT_TRUE(all_equal(foreground, 4));
}

TEST_F(BackgroundTest, BackgroundStoreHook) {
    TempDir dir;
    // Frequencies 0 and -3 leave the hook silent even on a fresh model.
    for (int frequency : {0, -3}) {
        DisparityBackground background(config_for(dir.file("b.bmp"), frequency));
        clear_log();
        background.try_write_background_to_disk();
        EXPECT_EQ(log(), "");
    }
    DisparityBackground background(config_for(dir.file("b.bmp"), 2));
    ASSERT_TRUE(background.update(frame(1)));
    clear_log();
    // After the first update at frequency 2 the hook does nothing.
    background.try_write_background_to_disk();
    EXPECT_EQ(log(), "");
    ASSERT_TRUE(background.update(frame(1)));
    // The log is not cleared after the check above, so the whole expected text belongs to this
    // single attempt: the path, then the failure, with no file left behind.
    background.try_write_background_to_disk();
    EXPECT_EQ(log(), "background path is " + dir.file("b.bmp") +
                         ", try writing...\ntry_write_background_to_disk write background failed.\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("b.bmp")));
}

TEST_F(BackgroundTest, StoredBackgroundRoundTrip) {
    TempDir dir;
    cv::Mat image = (cv::Mat_<short>(2, 3) << 1, 2, 3, 4, 5, 300);
    const std::string path = dir.file("background.bmp");
    ASSERT_TRUE(write_background_to_disk(image, path.c_str()));
    cv::Mat on_disk = cv::imread(path, cv::IMREAD_GRAYSCALE);
    // cv::Size lists width first, so the 2-row, 3-column image is stored 3 rows by 2 columns.
    EXPECT_EQ(on_disk.size(), cv::Size(2, 3));  // stored turned clockwise
    cv::Mat back;
    // Reading turns it back to 2 x 3 with 8-bit pixels, so 3 survives and 300 does not.
    ASSERT_TRUE(read_image_from_disk(back, path.c_str()));
    ASSERT_EQ(back.size(), image.size());
    EXPECT_EQ(back.at<uchar>(0, 2), 3);
    EXPECT_EQ(back.at<uchar>(1, 2), 255);  // saturated to 8 bits
    // Rewriting replaces the file whole and leaves no temporary behind.
    ASSERT_TRUE(write_background_to_disk(cv::Mat(2, 3, CV_8UC1, cv::Scalar(9)), path.c_str()));
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    // Only background.bmp remains in the directory after the rewrite.
    EXPECT_EQ(files, 1u);
    ASSERT_TRUE(read_image_from_disk(back, path.c_str()));
    EXPECT_TRUE(all_equal(back, 9));

    clear_log();
    EXPECT_FALSE(write_background_to_disk(image, dir.file("no/such/dir/b.bmp").c_str()));
    // A missing parent directory fails with exactly this one line.
    EXPECT_EQ(log(), "write_background_to_disk opencv_imwrite failed.\n");
    clear_log();
    EXPECT_FALSE(write_background_to_disk(image, dir.file("no_extension").c_str()));
    // Without an extension the same line appears, possibly after other logged text, hence the
    // search.
    EXPECT_NE(log().find("write_background_to_disk opencv_imwrite failed.\n"), std::string::npos);
    clear_log();
    EXPECT_FALSE(read_image_from_disk(back, dir.file("missing.bmp").c_str()));
    EXPECT_NE(log().find("expression:opencv_imread(in_image_path, cv::IMREAD_GRAYSCALE, tmp_image), line:"),
              std::string::npos);
}

TEST_F(BackgroundTest, PreprocessSmoothsInPlace) {
    cv::Mat image(20, 20, CV_8UC1, cv::Scalar(50));
    image.at<uchar>(10, 10) = 0;  // a one-pixel hole
    image.at<uchar>(3, 3) = 0;
    DispAnalysis analysis;
    // Input and output are the same Mat: the 8-bit image is replaced by a 16-bit result with both
    // one-pixel zeros filled to 50.
    ASSERT_TRUE(analysis.preprocess(image, image));
    EXPECT_EQ(image.type(), CV_16SC1);
    EXPECT_TRUE(all_equal(image, 50));

    cv::Mat negative = frame(-7);
    cv::Mat out;
    ASSERT_TRUE(analysis.preprocess(negative, out));
    EXPECT_TRUE(all_equal(out, -7));
    // With a separate output the 16-bit input is left unchanged.
    EXPECT_EQ(negative.at<short>(0, 0), -7);
}

}  // namespace
