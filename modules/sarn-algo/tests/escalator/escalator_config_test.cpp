// Escalator configuration files: the single-file readers, the composition of the
// core configuration, the aggregate reader over its five files and the aggregate
// writer with its atomic replacement.

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "config_fixture.h"
#include "escalator/EscalatorUtils.h"
#include "log_capture.h"
#include "osal/atomic_file.h"
#include "temp_dir.h"

namespace {

// start, start + 0.5, ... row by row, converted to `type`.
cv::Mat ramp(int rows, int cols, int type, double start) {
    // Filled as doubles first, with i running row by row through rows*cols cells: ramp(2, 5, t, 1)
    // holds 1, 1.5, ..., 5.5. convertTo then gives the wanted type, rounding for integer types.
    cv::Mat d(rows, cols, CV_64F);
    for (int i = 0; i < rows * cols; ++i) {
        d.at<double>(i / cols, i % cols) = start + i * 0.5;
    }
    cv::Mat m;
    d.convertTo(m, type);
    return m;
}

// Two empty matrices match and one empty one does not. Size and type are compared before cv::norm,
// which needs both equal, and an infinity norm of 0 means every element is equal.
bool same_mat(const cv::Mat& a, const cv::Mat& b) {
    if (a.empty() || b.empty()) {
        return a.empty() && b.empty();
    }
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The 17 matrices compose_core_config copies and the four it leaves shared, by name.
std::vector<std::pair<const char*, cv::Mat*>> owned_mats(track_camera_params_t& c) {
    kdu_intrinsic_parameter_t& p = c.intrinsic_config.intrinsic_parameter;
    kdu_remap_parameter_t& r = c.remap_parameter;
    return {{"left_intrinsic", &p.left_intrinsic}, {"left_coeffs", &p.left_coeffs},
            {"right_intrinsic", &p.right_intrinsic}, {"right_coeffs", &p.right_coeffs},
            {"R", &p.R}, {"T", &p.T},
            {"left_x_640", &r.left_x_640}, {"left_y_640", &r.left_y_640},
            {"right_x_640", &r.right_x_640}, {"right_y_640", &r.right_y_640},
            {"left_x_320", &r.left_x_320}, {"left_y_320", &r.left_y_320},
            {"right_x_320", &r.right_x_320}, {"right_y_320", &r.right_y_320},
            {"rgb_left_projection", &c.intrinsic_config.rgb_left_projection},
            {"rgb_right_projection", &c.intrinsic_config.rgb_right_projection},
            {"disparity_left_intrinsic", &c.intrinsic_config.disparity_left_intrinsic}};
}
// The four projections, in the same order for camera and core so the ownership test can pair them
// by index.
std::vector<std::pair<const char*, cv::Mat*>> shared_mats(track_camera_params_t& c) {
    kdu_remap_parameter_t& r = c.remap_parameter;
    return {{"Pl_320", &r.Pl_320}, {"Pr_320", &r.Pr_320}, {"Pl_640", &r.Pl_640}, {"Pr_640", &r.Pr_640}};
}

// A camera whose fields all differ from defaults. start++ gives each of the 21 matrices its own
// values: 1 to 17 for the owned ones as CV_32F and 18 to 21 for the shared ones as CV_64F. These
// are the element types the ownership test reads with at<float> and at<double>.
track_camera_params_t sample_camera(track_kdu_type_t type) {
    track_camera_params_t c;
    snprintf(c.version, sizeof(c.version), "v1.2");
    c.kdu_type = type;
    c.baseline = 12.5f;
    c.disparity_range = 32;
    c.disparity_fps = 15;
    c.rgb_fps = 25;
    double start = 1;
    for (auto& m : owned_mats(c)) {
        *m.second = ramp(3, 4, CV_32F, start++);
    }
    for (auto& m : shared_mats(c)) {
        *m.second = ramp(3, 4, CV_64F, start++);
    }
    return c;
}

// Fields derive from seed, so each region of sample_config differs from the others; seed 1 gives
// centre (1, -1) and size 2 by 3.
obj_track_region_t region(int seed) {
    obj_track_region_t r;
    r.center_x = seed;
    r.center_y = -seed;
    r.width = seed * 2;
    r.height = seed * 3;
    return r;
}

// A record whose every written field differs from a default one.
escalator_config_t sample_config() {
    // 9, 0.41, the moving region's centre x of 1 and 230 are the values the step-by-step reader
    // test looks for.
    escalator_config_t c;
    c.core_config.origin_config.shift_x = 11;
    c.core_config.origin_config.shift_y = -12;
    c.core_config.origin_config.origin_is_set = true;
    c.core_config.ground_height = 230;
    c.core_config.transformer_config.inited = true;
    // Inited is on, and the single-file reader test shows that with inited on the rotation and
    // translation are both required on reading.
    c.core_config.transformer_config.rotation_mat = ramp(3, 1, CV_64F, 0.1);
    c.core_config.transformer_config.translation_mat = ramp(3, 1, CV_64F, 100);
    snprintf(c.core_config.background_path, sizeof(c.core_config.background_path), "/bg.bmp");
    c.initialize_parmas.heightcurve_params.location_map = ramp(2, 5, CV_32F, 1);
    c.initialize_parmas.heightcurve_params.bias_map = ramp(2, 5, CV_64F, -3);
    c.initialize_parmas.heightcurve_params.slope_map = ramp(2, 5, CV_32S, 7);
    c.cnn_params.head_confidence_threshold = 0.41;
    c.cnn_params.body_confidence_threshold = 0.42;
    c.cnn_params.babystroller_confidence_threshold = 0.43;
    c.cnn_params.luggage_confidence_threshold = 0.44;
    escalator_region_t& r = c.escalator_region;
    r.moving_region = region(1);
    r.gate_region = region(2);
    r.falldown_region = region(3);
    r.no_new_head_region = region(4);
    r.buggage_region = region(5);
    r.babystroller_region = region(6);
    r.luggage_region = region(7);
    r.child_region = region(8);
    r.stretch_head_config.left_point1 = cv::Point(1, 2);
    r.stretch_head_config.left_point2 = cv::Point(3, 4);
    r.stretch_head_config.right_point1 = cv::Point(5, 6);
    r.stretch_head_config.right_point2 = cv::Point(7, 8);
    r.passenger_flow_config.x_start_location = 10.5;
    r.passenger_flow_config.x_end_location = 90.25;
    c.track_config.stay_config.duration_phase_i = 9;
    c.track_config.log_config.open_log = true;
    return c;
}

// Compares the four written fields of a region one by one.
void expect_same_region(const obj_track_region_t& a, const obj_track_region_t& b) {
    EXPECT_EQ(a.center_x, b.center_x);
    EXPECT_EQ(a.center_y, b.center_y);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
}

class EscalatorConfigTest : public LogCaptureTest {
protected:
    // The rename hook is global state, so it is cleared before the base teardown and a refusing
    // hook does not outlive its test.
    void TearDown() override {
        palk::SetAtomicWriteBeforeRenameHook(nullptr);
        LogCaptureTest::TearDown();
    }

    // Paths in folders of their own, so a hook can tell the files apart.
    escalator_init_params_t paths() {
        escalator_init_params_t p;
        // Every folder must exist, since a writer fails for a path whose folder is missing.
        // Separate folders let the rename hook pick a file by its folder, as with /init/.
        for (const char* folder : {"track", "cnn", "region", "init", "remap"}) {
            std::filesystem::create_directories(m_dir.file(folder));
        }
        p.track_config_path = m_dir.file("track/track_params.yml");
        p.dn_config_path = m_dir.file("cnn/cnn_params.yml");
        p.region_config_path = m_dir.file("region/region_params.yml");
        p.initialize_config_path = m_dir.file("init/initialize_params.yml");
        p.calibrate_remap_forward_path = m_dir.file("remap/axis_forward.yml");
        return p;
    }

    // The five files of sample_config(), the forward remap as the sensor gives it.
    escalator_init_params_t write_all() {
        // write_escalator_config writes all five files. The forward remap file is then replaced by
        // one holding only left_x_640 and left_y_640, as 4x6 floats. f closes when the function
        // returns, so the file is complete before any read.
        escalator_init_params_t p = paths();
        EXPECT_TRUE(write_escalator_config(sample_config(), p));
        cv::FileStorage f(p.calibrate_remap_forward_path, cv::FileStorage::WRITE);
        cv::write(f, "left_x_640", ramp(4, 6, CV_32F, 0));
        cv::write(f, "left_y_640", ramp(4, 6, CV_32F, 50));
        return p;
    }

    bool read_all(const escalator_init_params_t& p, escalator_config_t& c) {
        // The reader's standard output is captured and thrown away. The camera is an RQ7B, so
        // composition gives 320 by 240 with inverse_xy on.
        testing::internal::CaptureStdout();
        bool ok = read_escalator_config_params(c, sample_camera(TRACK_KDU_TYPE_RQ7B), p);
        testing::internal::GetCapturedStdout();
        return ok;
    }

    TempDir m_dir;
};

// ---- Single files and composition -------------------------------------------------

TEST_F(EscalatorConfigTest, SingleFileReadersFillWhatIsPresent) {
    const std::string path = m_dir.file("single.yml");  // both readers' keys in one file
    // Each case starts from one file holding the initialize keys and the four cnn thresholds, then
    // drops keys and writes replacements before both single-file readers run on it.
    struct {
        const char* name;
        std::set<std::string> drop;
        std::function<void(cv::FileStorage&)> write;
        bool cnn_ok, init_ok;
        bool rotation_read;
    } cases[] = {
        {"complete, transform inited", {}, nullptr, true, true, true},
        {"cnn lacks only luggage", {"cnn_luggage_confidence_threshold"}, nullptr, false, true, true},
        {"transform 0 without rotation and translation",
         {"transform_inited", "rotation", "translation"},
         [](cv::FileStorage& f) { cv::write(f, "transform_inited", 0); }, true, true, false},
        {"transform 0 with a rotation of the wrong kind: not read",
         {"transform_inited", "rotation"},
         [](cv::FileStorage& f) {
             cv::write(f, "transform_inited", 0);
             cv::write(f, "rotation", "text");
         },
         true, true, false},
        {"transform 1 lacks rotation", {"rotation"}, nullptr, true, false, false},
        {"transform 1 lacks translation", {"translation"}, nullptr, true, false, true},
        {"no transform_inited: the record's (on) decides", {"transform_inited"}, nullptr, true, false, true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        const escalator_config_t sample = sample_config();
        // write_initialize_params writes the file; the rewrite that follows keeps all its keys and
        // appends the cnn thresholds.
        ASSERT_TRUE(write_initialize_params(path, sample.initialize_parmas, sample.core_config));
        rewrite_config(path, {}, [&](cv::FileStorage& f) {
            const escalator_cnn_params& cnn = sample.cnn_params;
            cv::write(f, "cnn_head_confidence_threshold", cnn.head_confidence_threshold);
            cv::write(f, "cnn_body_confidence_threshold", cnn.body_confidence_threshold);
            cv::write(f, "cnn_babystroller_confidence_threshold", cnn.babystroller_confidence_threshold);
            cv::write(f, "cnn_luggage_confidence_threshold", cnn.luggage_confidence_threshold);
        });
        // The case's replacements are written after the kept keys, so a dropped key comes back
        // with its new value.
        rewrite_config(path, tc.drop, tc.write);
        cv::FileStorage storage(path, cv::FileStorage::READ);

        escalator_cnn_params cnn;
        // -1 marks luggage as untouched. On a missing luggage key the reader returns false, yet
        // head, body and babystroller are already filled.
        cnn.luggage_confidence_threshold = -1;
        clear_log();
        EXPECT_EQ(read_cnn_config_from_file(storage, cnn), tc.cnn_ok);
        EXPECT_DOUBLE_EQ(cnn.head_confidence_threshold, 0.41);
        EXPECT_DOUBLE_EQ(cnn.body_confidence_threshold, 0.42);
        EXPECT_DOUBLE_EQ(cnn.babystroller_confidence_threshold, 0.43);
        EXPECT_DOUBLE_EQ(cnn.luggage_confidence_threshold, tc.cnn_ok ? 0.44 : -1);
        if (!tc.cnn_ok) {
            EXPECT_NE(log().find("expression:opencv_get_config_double_value(in_config_file, "
                                 "\"cnn_luggage_confidence_threshold\", "
                                 "in_out_cnn_params.luggage_confidence_threshold)"),
                      std::string::npos)
                << log();
        }

        escalator_initialize_params init;
        track_core_config_t core;
        // Preset to on. The cases show that the file's transform_inited overrides it; when that
        // key is absent the reader returns false and still reads the rotation.
        core.transformer_config.inited = true;  // what the file says decides
        EXPECT_EQ(read_initialize_config_from_file(storage, init, core), tc.init_ok);
        // The ground height, the origin and the slope map are read in every case, including those
        // where the reader fails.
        EXPECT_EQ(core.ground_height, 230);
        EXPECT_EQ(core.origin_config.shift_y, -12);
        EXPECT_TRUE(core.origin_config.origin_is_set);
        // Rotation is read only when inited holds: with inited 0, even a rotation stored as text
        // is skipped. With translation missing, rotation is still read.
        EXPECT_EQ(!core.transformer_config.rotation_mat.empty(), tc.rotation_read);
        EXPECT_TRUE(same_mat(init.heightcurve_params.slope_map, sample.initialize_parmas.heightcurve_params.slope_map));
    }
}

// RQ7A and RQ7B set 320 by 240 and inverse_y, and only RQ7B also sets inverse_xy. Any other type,
// 2 or -1 here, leaves the preset 7 by 9 size and the preset direction flags as they were.
TEST_F(EscalatorConfigTest, ComposeSetsSizeAndDirectionsBySensorModel) {
    struct {
        int type;
        int width, height;
        bool x, y, xy;
    } cases[] = {{TRACK_KDU_TYPE_RQ7A, 320, 240, false, true, false},
                 {TRACK_KDU_TYPE_RQ7B, 320, 240, false, true, true},
                 {2, 7, 9, true, false, true},
                 {-1, 7, 9, true, false, true}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.type);
        track_core_config_t core;
        core.image_width = 7;
        core.image_height = 9;
        core.camera_direction.inverse_x = true;
        core.camera_direction.inverse_xy = true;
        // compose_core_config returns true for every type listed, the unknown ones included.
        EXPECT_TRUE(compose_core_config(core, sample_camera(static_cast<track_kdu_type_t>(tc.type))));
        EXPECT_EQ(core.image_width, tc.width);
        EXPECT_EQ(core.image_height, tc.height);
        EXPECT_EQ(core.camera_direction.inverse_x, tc.x);
        EXPECT_EQ(core.camera_direction.inverse_y, tc.y);
        EXPECT_EQ(core.camera_direction.inverse_xy, tc.xy);
        // Scalar camera fields such as version and disparity_fps are copied into core.camera.
        EXPECT_STREQ(core.camera.version, "v1.2");
        EXPECT_EQ(core.camera.disparity_fps, 15);
    }
}

// After composing, each owned matrix equals the camera's but has storage of its own: -99 written
// into the camera does not reach the core. The four projections share storage, so -77 written into
// the camera is seen through the core.
TEST_F(EscalatorConfigTest, ComposeOwnsItsMatricesButSharesTheFourProjections) {
    track_camera_params_t camera = sample_camera(TRACK_KDU_TYPE_RQ7A);
    track_core_config_t core;
    compose_core_config(core, camera);
    auto camera_owned = owned_mats(camera);
    auto core_owned = owned_mats(core.camera);
    for (size_t i = 0; i < camera_owned.size(); ++i) {
        SCOPED_TRACE(camera_owned[i].first);
        EXPECT_TRUE(same_mat(*camera_owned[i].second, *core_owned[i].second));
        // Position (1,1) exists because every sample matrix is 3 by 4.
        camera_owned[i].second->at<float>(1, 1) = -99;
        EXPECT_NE(core_owned[i].second->at<float>(1, 1), -99);
    }
    auto camera_shared = shared_mats(camera);
    auto core_shared = shared_mats(core.camera);
    for (size_t i = 0; i < camera_shared.size(); ++i) {
        SCOPED_TRACE(camera_shared[i].first);
        camera_shared[i].second->at<double>(0, 0) = -77;
        EXPECT_EQ(core_shared[i].second->at<double>(0, 0), -77);
    }
}

// Both the default record and the full sample pass, so this check rejects neither.
TEST_F(EscalatorConfigTest, ValidityAcceptsEveryConfiguration) {
    EXPECT_TRUE(escalator_config_is_valid(escalator_config_t()));
    EXPECT_TRUE(escalator_config_is_valid(sample_config()));
}

// ---- The aggregate reader ---------------------------------------------------------

TEST_F(EscalatorConfigTest, ReaderFillsEveryStepFromWrittenFiles) {
    const escalator_init_params_t p = write_all();
    escalator_config_t c;
    // log() is printed on failure to show which step's assertion fired.
    ASSERT_TRUE(read_all(p, c)) << log();
    const escalator_config_t s = sample_config();
    // 320 and inverse_xy come from the RQ7B camera that read_all composes with, not from any file.
    EXPECT_EQ(c.core_config.image_width, 320);
    EXPECT_TRUE(c.core_config.camera_direction.inverse_xy);
    EXPECT_EQ(c.track_config.stay_config.duration_phase_i, 9);
    EXPECT_STREQ(c.core_config.background_path, "/bg.bmp");
    EXPECT_DOUBLE_EQ(c.cnn_params.luggage_confidence_threshold, 0.44);
    EXPECT_DOUBLE_EQ(c.cnn_params.body_confidence_threshold, 0.42);
    const escalator_region_t& r = c.escalator_region;
    const escalator_region_t& w = s.escalator_region;
    expect_same_region(r.moving_region, w.moving_region);
    expect_same_region(r.gate_region, w.gate_region);
    expect_same_region(r.falldown_region, w.falldown_region);
    expect_same_region(r.no_new_head_region, w.no_new_head_region);
    expect_same_region(r.buggage_region, w.buggage_region);
    expect_same_region(r.babystroller_region, w.babystroller_region);
    expect_same_region(r.child_region, w.child_region);
    EXPECT_EQ(r.stretch_head_config.left_point2, cv::Point(3, 4));
    EXPECT_EQ(r.stretch_head_config.right_point2, cv::Point(7, 8));
    // Written but read by nobody here; entrance and exit have no keys at all.
    expect_same_region(r.luggage_region, obj_track_region_t());
    // x_end_location reads back 0 even though its key is in the file, as the key checks below
    // confirm.
    EXPECT_EQ(r.passenger_flow_config.x_end_location, 0);
    std::set<std::string> keys;
    for (const std::string& k : config_keys(p.region_config_path)) {
        keys.insert(k);
    }
    // 42 is consistent with eight regions of four fields (32), four handrail points of two
    // coordinates (8) and the band's two ends (2).
    EXPECT_EQ(keys.size(), 42u);  // eight regions, the handrail lines, the band
    EXPECT_EQ(keys.count("escalator_luggage_region_width"), 1u);
    EXPECT_EQ(keys.count("escalator_passenger_flow_x_end_location"), 1u);
    EXPECT_EQ(keys.count("escalator_entrance_region_width") + keys.count("escalator_exit_region_width"), 0u);
    EXPECT_EQ(c.core_config.ground_height, 230);
    EXPECT_TRUE(c.core_config.transformer_config.inited);
    EXPECT_TRUE(same_mat(c.core_config.transformer_config.translation_mat,
                         s.core_config.transformer_config.translation_mat));
    EXPECT_TRUE(same_mat(c.initialize_parmas.heightcurve_params.bias_map,
                         s.initialize_parmas.heightcurve_params.bias_map));
    // mapLy_forward holds what write_all stored under left_y_640.
    EXPECT_TRUE(same_mat(c.core_config.remap_forward.mapLy_forward, ramp(4, 6, CV_32F, 50)));
}

// The cases run every fault against each of the five steps in reading order: track, cnn, region,
// init, remap. The reader must fail with exactly one assertion and stop. A removed or malformed
// file fails at opening; a missing key or a matrix stored as text fails at reading.
TEST_F(EscalatorConfigTest, EachFileFailsItsStepAndLeavesLaterFields) {
    enum fault_t { REMOVED, MALFORMED, KEY_MISSING, MATRIX_AS_TEXT };
    struct step_t {
        const char* file;
        std::string escalator_init_params_t::*path;
        const char* open_assertion;
        const char* read_assertion;
        const char* missing_key;  // not the key of the step's checked field
        const char* matrix_key;   // a matrix key, or null
    };
    // Each missing_key avoids its step's checked field, so on a read fault that field is still
    // filled.
    const step_t steps[] = {
        {"track", &escalator_init_params_t::track_config_path,
         "opencv_open_config_file(init_param.track_config_path, cv::FileStorage::READ, track_config_file)",
         "read_track_config_from_file(init_param.track_config_path, track_config_file, "
         "in_out_track_config.track_config, in_out_track_config.core_config)",
         "escalator_stack_duration", nullptr},
        {"cnn", &escalator_init_params_t::dn_config_path,
         "opencv_open_config_file(init_param.dn_config_path, cv::FileStorage::READ, cnn_config_file)",
         "read_cnn_config_from_file(cnn_config_file, in_out_track_config.cnn_params)",
         "cnn_body_confidence_threshold", nullptr},
        {"region", &escalator_init_params_t::region_config_path,
         "opencv_open_config_file(init_param.region_config_path, cv::FileStorage::READ, region_config_file)",
         "read_region_config_from_file(region_config_file, in_out_track_config.escalator_region)",
         "escalator_buggage_region_width", nullptr},
        {"init", &escalator_init_params_t::initialize_config_path,
         "opencv_open_config_file(init_param.initialize_config_path, cv::FileStorage::READ, initialize_config_file)",
         "read_initialize_config_from_file(initialize_config_file, in_out_track_config.initialize_parmas, "
         "in_out_track_config.core_config)",
         "height_curve_bias_map", "rotation"},
        {"remap", &escalator_init_params_t::calibrate_remap_forward_path,
         "opencv_open_config_file(init_param.calibrate_remap_forward_path, cv::FileStorage::READ, "
         "remap_forward_config_file)",
         "read_remap_forward_config_from_file(remap_forward_config_file, "
         "in_out_track_config.core_config.remap_forward)",
         "left_y_640", "left_y_640"},
    };
    const char* fault_names[] = {"removed", "malformed", "key missing", "matrix as text"};
    // There are five steps; MATRIX_AS_TEXT runs only for init and remap, the steps with a
    // matrix_key.
    const int step_count = static_cast<int>(sizeof(steps) / sizeof(steps[0]));
    for (fault_t fault : {REMOVED, MALFORMED, KEY_MISSING, MATRIX_AS_TEXT}) {
        for (int failed = 0; failed < step_count; ++failed) {
            const step_t& step = steps[failed];
            if (fault == MATRIX_AS_TEXT && step.matrix_key == nullptr) {
                continue;
            }
            SCOPED_TRACE(std::string(step.file) + " " + fault_names[fault]);
            const escalator_init_params_t p = write_all();
            // The member pointer picks this step's file out of the freshly written set.
            const std::string& target = p.*(step.path);
            if (fault == REMOVED) {
                std::filesystem::remove(target);
            } else if (fault == MALFORMED) {
                // The file holds an unclosed flow sequence, so opening it fails.
                std::ofstream(target, std::ios::trunc) << "%YAML:1.0\n---\nkey: [1, 2\n  - : {\n";
            } else if (fault == KEY_MISSING) {
                rewrite_config(target, {step.missing_key});
            } else {
                // The matrix key is dropped and written back as a string, so the key is present
                // but of the wrong kind.
                rewrite_config(target, {step.matrix_key},
                               [&](cv::FileStorage& f) { cv::write(f, step.matrix_key, std::string("text")); });
            }
            escalator_config_t c;
            // -1 marks one checked field per step as unset.
            c.track_config.stay_config.duration_phase_i = -1;
            c.cnn_params.head_confidence_threshold = -1;
            c.escalator_region.moving_region.center_x = -1;
            c.core_config.ground_height = -1;
            clear_log();
            EXPECT_FALSE(read_all(p, c));
            const bool read_fault = fault == KEY_MISSING || fault == MATRIX_AS_TEXT;
            const std::string expected = read_fault ? step.read_assertion : step.open_assertion;
            // The ", line:" suffix anchors the whole expression, and a count of exactly 1 rules
            // out the assertion being logged twice.
            EXPECT_EQ(count_of(log(), "expression:" + expected + ", line:"), 1u) << log();
            // Steps before the failed one, and the failed step itself when its file
            // could be read, are filled; the later steps are not.
            auto filled = [&](int at) { return at < failed || (at == failed && read_fault); };
            EXPECT_EQ(c.track_config.stay_config.duration_phase_i, filled(0) ? 9 : -1);
            EXPECT_DOUBLE_EQ(c.cnn_params.head_confidence_threshold, filled(1) ? 0.41 : -1);
            EXPECT_EQ(c.escalator_region.moving_region.center_x, filled(2) ? 1 : -1);
            EXPECT_EQ(c.core_config.ground_height, filled(3) ? 230 : -1);
            // On a read fault in the remap step, left_y_640 is the missing or text key, yet
            // mapLx_forward is still filled.
            EXPECT_EQ(c.core_config.remap_forward.mapLx_forward.empty(), !filled(4));
        }
    }
}

// ---- The aggregate writer ----------------------------------------------------------

TEST_F(EscalatorConfigTest, WriterLeavesNoTemporaryFiles) {
    // The writer goes through the atomic write, so the tree must hold just the five named files
    // and no temporary.
    const escalator_init_params_t p = write_all();
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir.path())) {
        if (entry.is_regular_file()) {
            ++files;
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "track_params.yml" || name == "cnn_params.yml" || name == "region_params.yml" ||
                        name == "initialize_params.yml" || name == "axis_forward.yml")
                << name;
        }
    }
    EXPECT_EQ(files, 5u);
}

// Refusing the init rename shows the writer's order: cnn is written before init, and region after
// it. That is the reverse of the reader's order for region and init. The failed step keeps its old
// file.
TEST_F(EscalatorConfigTest, RefusedRenameKeepsTheOldFileAndStopsTheWriter) {
    const escalator_init_params_t p = write_all();
    const std::string old_init = file_bytes(p.initialize_config_path);
    const std::string old_region = file_bytes(p.region_config_path);
    const std::string old_cnn = file_bytes(p.dn_config_path);
    escalator_config_t changed = sample_config();
    changed.cnn_params.head_confidence_threshold = 0.9;
    changed.core_config.ground_height = 1;
    changed.escalator_region.moving_region.center_x = 1000;
    // The hook gets the temporary path and returns false for the one under /init/, refusing only
    // that rename.
    palk::SetAtomicWriteBeforeRenameHook(
        [](const std::string& tmp) { return tmp.find("/init/") == std::string::npos; });
    clear_log();
    EXPECT_FALSE(write_escalator_config(changed, p));
    EXPECT_NE(file_bytes(p.dn_config_path), old_cnn);  // the steps before were written
    EXPECT_EQ(file_bytes(p.initialize_config_path), old_init);
    EXPECT_EQ(file_bytes(p.region_config_path), old_region);  // never reached
    EXPECT_NE(log().find("expression:write_initialize_params(init_param.initialize_config_path, "
                         "in_escalator_config.initialize_parmas, in_escalator_config.core_config), line:"),
              std::string::npos)
        << log();
    // A single entry in init: the old file, with no temporary left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.file("init")),
                            std::filesystem::directory_iterator()),
              1);
}

// Each of the first three write steps is pointed at a folder that paths() never creates, so
// opening fails. The log must show the step's assertion, the open assertion and exactly two
// failure lines.
TEST_F(EscalatorConfigTest, MissingFolderFailsThatWriterWithItsAssertion) {
    struct {
        const char* name;
        std::string escalator_init_params_t::*path;
        const char* step_assertion;
    } cases[] = {
        {"track", &escalator_init_params_t::track_config_path,
         "write_track_params(init_param.track_config_path, in_escalator_config.track_config, "
         "in_escalator_config.core_config)"},
        {"cnn", &escalator_init_params_t::dn_config_path,
         "write_cnn_params(init_param.dn_config_path, in_escalator_config.cnn_params)"},
        {"region", &escalator_init_params_t::region_config_path,
         "write_region_params(init_param.region_config_path, in_escalator_config.escalator_region)"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        escalator_init_params_t p = paths();
        // missing/ is not created, unlike the five folders made by paths().
        p.*(tc.path) = m_dir.file(std::string("missing/") + tc.name + ".yml");
        clear_log();
        EXPECT_FALSE(write_escalator_config(sample_config(), p));
        EXPECT_NE(log().find(std::string("expression:") + tc.step_assertion + ", line:"), std::string::npos) << log();
        // The track writer names its storage track_config_file; the other two name it config_file.
        EXPECT_NE(log().find(std::string("expression:opencv_open_config_file(config_file_path, "
                                         "cv::FileStorage::WRITE, ") +
                             (std::string(tc.name) == "track" ? "track_config_file" : "config_file") + "), line:"),
                  std::string::npos)
            << log();
        EXPECT_EQ(count_of(log(), "failed.\n"), 2u) << log();
    }
}

}  // namespace
