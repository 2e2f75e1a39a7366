// The single-sensor monitor: set-up from a sensor folder, frame detection and the
// extraction operations.

#include <climits>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config_fixture.h"
#include "escalator/KDUMonitor.h"
#include "log_capture.h"
#include "scene.h"
#include "temp_dir.h"

namespace {

// Tests KDUMonitor, the per-sensor monitor, from set-up to per-frame extraction. SetUp writes a
// simulated monitor folder for one sensor, loads its algorithm config, and resolves the file paths
// with escalator_init_params_of_folder. Tests then call init with those paths, sometimes after
// editing calibration files with rewrite_config, and feed frame_detect with frames rendered from
// the simulated escalator. The monitor keeps two configurations, m_escalator_origin_config and
// m_escalator_config_by_status, together with a frame counter and the owned background, height
// curve and coordinate transformer that the extraction steps read after a frame. The
// KDUMonitorExtraction tests call free helpers, and methods on a monitor that was never
// initialised, without the fixture.
class KDUMonitorTest : public LogCaptureTest {
protected:
    void SetUp() override {
        // The base SetUp runs first, so log capture is active before the monitor folder is
        // written.
        LogCaptureTest::SetUp();
        std::string err;
        palk::scene::SensorSetup setup;
        // The camera stands at (-100, 0, 400) in the scene and is kept so that frames are rendered
        // from the same viewpoint.
        setup.camera = palk::scene::MakeOriginCamera(-100, 0, 400);
        camera = setup.camera;
        // Any failure to write the folder stops the test here, and err carries the reason.
        ASSERT_TRUE(palk::scene::WriteMonitorDirectory(dir.path(), escalator, setup, &err)) << err;
        // init_algo_config reads a file, so the default text is written into the folder first.
        std::ofstream(dir.file("alg_config.json")) << palk::scene::DefaultAlgConfig();
        ASSERT_TRUE(init_algo_config(dir.file("alg_config.json")));
        // paths holds file paths inside dir, which lives as long as the fixture.
        paths = escalator_init_params_of_folder(dir.path());
    }

    // A frame as the sensor delivers it: the empty escalator, 240 wide and 320 high.
    track_image_frame_t empty_frame(int index) const {
        track_image_frame_t frame;
        frame.frame_index = index;
        // frame_detect turns the delivered disparity image before checking its size, so this 240 x
        // 320 input becomes the expected 320 x 240.
        frame.disparity_image = palk::scene::RenderEmptyDisparity(escalator, palk::scene::Camera(camera));
        // The colour image is 640 x 480, twice the turned disparity size. Contours given in colour
        // pixels are halved to reach disparity pixels: the body box centred at (330, 230) gives a
        // centroid at (165, 115).
        frame.rgb_image = cv::Mat(480, 640, CV_8UC3, cv::Scalar(128, 128, 128));
        return frame;
    }

    // dir is declared first so it is destroyed last, after every member that holds paths into it.
    TempDir dir;
    palk::scene::Escalator escalator;
    palk::scene::CameraParams camera;
    escalator_init_params_t paths;
};

// kdu_type in the calibration file selects the sensor model. Only the exact text "a" gives RQ7A
// with no axis swap; "b", upper-case "A" and "ab" all give RQ7B with inverse_xy set.
TEST_F(KDUMonitorTest, SensorModelFromTheCalibrationFile) {
    const struct {
        const char* kdu_type;
        track_kdu_type_t expected;
        bool inverse_xy;
    } cases[] = {
        {"a", TRACK_KDU_TYPE_RQ7A, false},
        {"b", TRACK_KDU_TYPE_RQ7B, true},
        {"A", TRACK_KDU_TYPE_RQ7B, true},
        {"ab", TRACK_KDU_TYPE_RQ7B, true},
    };
    for (const auto& c : cases) {
        // The calibration file is rewritten, and the lambda supplies the new kdu_type entry.
        rewrite_config(paths.calibrate_parameter_path, {"kdu_type"},
                       [&](cv::FileStorage& fs) { fs << "kdu_type" << c.kdu_type; });
        // Each case gets a fresh monitor, so nothing carries over from the previous kdu_type.
        KDUMonitor monitor;
        ASSERT_TRUE(monitor.init(1, paths)) << c.kdu_type;
        const track_core_config_t& core = monitor.m_escalator_origin_config.core_config;
        EXPECT_EQ(core.camera.kdu_type, c.expected) << c.kdu_type;
        EXPECT_EQ(core.camera_direction.inverse_xy, c.inverse_xy) << c.kdu_type;
        // Width 320 and height 240 are the turned disparity size for every sensor model.
        EXPECT_EQ(core.image_width, 320);
        EXPECT_EQ(core.image_height, 240);
        EXPECT_EQ(core.camera.disparity_fps, 20);
        EXPECT_EQ(core.camera.rgb_fps, 20);
        // The two copies do not share the calibration matrices.
        EXPECT_NE(monitor.m_escalator_config_by_status.core_config.camera.remap_parameter.Pl_320.data,
                  core.camera.remap_parameter.Pl_320.data);
        // The forward remap maps are shared, unlike the calibration matrices: both configurations
        // point at the same pixel data.
        EXPECT_EQ(monitor.m_escalator_config_by_status.core_config.remap_forward.mapLx_forward.data,
                  core.remap_forward.mapLx_forward.data);
    }
}

// If "transformation" is missing from the calibration file, init fails before the id, the paths or
// the background are stored. The log names both the failed key read and the
// read_calibrate_parameter call that contains it.
TEST_F(KDUMonitorTest, CalibrationLackingAKeyFailsBeforeAnythingIsStored) {
    rewrite_config(paths.calibrate_parameter_path, {"transformation"});
    KDUMonitor monitor;
    EXPECT_FALSE(monitor.init(3, paths));
    EXPECT_EQ(monitor.m_kdu_id, 0);
    EXPECT_TRUE(monitor.m_init_param.region_config_path.empty());
    EXPECT_EQ(monitor.m_disparity_background, nullptr);
    EXPECT_NE(log().find("opencv_get_config_mat_value(file, \"transformation\", "
                         "out_camera_param.intrinsic_config.intrinsic_parameter.T)"),
              std::string::npos);
    EXPECT_NE(log().find("read_calibrate_parameter(init_param.calibrate_parameter_path, camera_param)"),
              std::string::npos);
    // A remap file without a key: the keys before it keep their values.
    rewrite_config(paths.calibrate_remap_path, {"Pr_640"});
    track_camera_params_t camera_param;
    // The assertions show the read order: version and Pl_640 come before Pr_640 and keep their
    // values, while disparity_fps, which is read later, stays 0.
    EXPECT_FALSE(read_calibrate_remap(paths.calibrate_remap_path, camera_param));
    EXPECT_EQ(std::string(camera_param.version), "sim-1.0");
    EXPECT_FALSE(camera_param.remap_parameter.Pl_640.empty());
    EXPECT_EQ(camera_param.disparity_fps, 0);
}

// set_escalator_config changes the running configuration and writes it to the folder, so a second
// monitor on the same paths reads back both edits in its origin configuration.
TEST_F(KDUMonitorTest, SetConfigurationThenANewMonitorReadsItBack) {
    KDUMonitor monitor;
    ASSERT_TRUE(monitor.init(1, paths));
    escalator_config_t config;
    ASSERT_TRUE(monitor.get_escalator_config(config));
    // The edits touch two separate sections, the region and the CNN parameters, so the test shows
    // that both reach the file.
    config.escalator_region.moving_region.center_x += 7;
    config.cnn_params.head_confidence_threshold = 0.375;
    ASSERT_TRUE(monitor.set_escalator_config(config));
    EXPECT_EQ(monitor.m_escalator_config_by_status.escalator_region.moving_region.center_x,
              config.escalator_region.moving_region.center_x);

    KDUMonitor again;
    ASSERT_TRUE(again.init(2, paths));
    EXPECT_EQ(again.m_escalator_origin_config.escalator_region.moving_region.center_x,
              config.escalator_region.moving_region.center_x);
    EXPECT_EQ(again.m_escalator_origin_config.cnn_params.head_confidence_threshold, 0.375);
}

// update_escalator_status puts the running direction into both configurations without resetting
// the background's image index or the frame counter.
TEST_F(KDUMonitorTest, RunningDirectionReachesBothCopiesAndTheBackgroundKeepsCounting) {
    KDUMonitor monitor;
    ASSERT_TRUE(monitor.init(1, paths));
    frame_detect_result_old_t result;
    for (int i = 0; i < 3; ++i) {
        track_image_frame_t frame = empty_frame(i);
        ASSERT_TRUE(monitor.frame_detect(frame, result));
    }
    // This is the number of disparity images the background has taken in so far; a status update
    // must leave it unchanged.
    const int frames = monitor.m_disparity_background->disp_image_index();
    EXPECT_TRUE(monitor.update_escalator_status(ESCALATOR_STATUS_DOWNSTAIRS));
    EXPECT_EQ(monitor.m_escalator_origin_config.track_config.escalator_status, ESCALATOR_STATUS_DOWNSTAIRS);
    EXPECT_EQ(monitor.m_escalator_config_by_status.track_config.escalator_status, ESCALATOR_STATUS_DOWNSTAIRS);
    escalator_config_t config;
    monitor.get_escalator_config(config);
    EXPECT_EQ(config.track_config.escalator_status, ESCALATOR_STATUS_DOWNSTAIRS);
    EXPECT_EQ(monitor.m_disparity_background->disp_image_index(), frames);
    EXPECT_EQ(monitor.m_image_count, 3);

    // A second init replaces the owned objects (the sanitizer sees any leak).
    const DisparityBackground* first = monitor.m_disparity_background.get();
    // Calling init again on the same monitor replaces the owned background and sets the frame
    // counter back to 0.
    ASSERT_TRUE(monitor.init(1, paths));
    EXPECT_NE(monitor.m_disparity_background.get(), first);
    EXPECT_EQ(monitor.m_image_count, 0);
    // This monitor is destroyed at the end of the scope while owning nothing, so the destructor is
    // exercised on that path too.
    KDUMonitor never_initialised;
}

TEST_F(KDUMonitorTest, FramesThatAreRefused) {
    frame_detect_result_old_t result;
    {
        // Before init the configuration is the constructor's, which the configuration
        // check refuses first.
        KDUMonitor monitor;
        track_image_frame_t frame = empty_frame(0);
        clear_log();
        EXPECT_FALSE(monitor.frame_detect(frame, result));
        EXPECT_EQ(monitor.m_image_count, 0);
        // The configuration check fails first, so the readiness check is never reached and its
        // expression does not appear in the log.
        EXPECT_NE(log().find("expression:core_config_is_valid(m_escalator_config_by_status.core_config)"),
                  std::string::npos)
            << log();
        EXPECT_EQ(log().find("expression:is_ready()"), std::string::npos) << log();
    }
    {
        // A configuration set on a monitor never initialised: still refused, not counted.
        KDUMonitor ready;
        ASSERT_TRUE(ready.init(1, paths));
        escalator_config_t config;
        ready.get_escalator_config(config);
        KDUMonitor monitor;
        // A configuration given this way passes the configuration check, but is_ready still fails
        // because init was never called.
        monitor.set_escalator_config(config);
        track_image_frame_t frame = empty_frame(0);
        clear_log();
        EXPECT_FALSE(monitor.frame_detect(frame, result));
        EXPECT_EQ(monitor.m_image_count, 0);
        EXPECT_NE(log().find("expression:is_ready()"), std::string::npos) << log();
    }
    {
        // An image 320 wide and 240 high as delivered: counted, then refused.
        KDUMonitor monitor;
        ASSERT_TRUE(monitor.init(1, paths));
        track_image_frame_t frame = empty_frame(0);
        // Turning the 240 x 320 image gives 320 x 240, which the monitor turns again to 240 x 320
        // and then rejects.
        cv::rotate(frame.disparity_image, frame.disparity_image, cv::ROTATE_90_CLOCKWISE);
        clear_log();
        EXPECT_FALSE(monitor.frame_detect(frame, result));
        // The counter is raised before the size check, so a refused image still counts as one
        // frame.
        EXPECT_EQ(monitor.m_image_count, 1);
        EXPECT_NE(log().find("image is invalid, expected image width:320, height:240, actual image width:240, "
                             "height:320"),
                  std::string::npos)
            << log();
    }
    // Of the ranges 24, 16 and 32, only 24 is refused, and it is refused before the frame is
    // counted; 16 and 32 pass and count one frame each.
    for (int range : {24, 16, 32}) {
        rewrite_config(paths.calibrate_remap_path, {"disparity_range"},
                       [&](cv::FileStorage& fs) { fs << "disparity_range" << range; });
        KDUMonitor monitor;
        ASSERT_TRUE(monitor.init(1, paths)) << range;
        track_image_frame_t frame = empty_frame(0);
        EXPECT_EQ(monitor.frame_detect(frame, result), range != 24) << range;
        EXPECT_EQ(monitor.m_image_count, range != 24 ? 1 : 0) << range;
    }
}

// The public steps of frame detection on a monitor never initialised (and on one that
// was only given a configuration) fail like frame_detect, with nothing put out.
TEST_F(KDUMonitorTest, StepsBeforeInitFail) {
    inner_cnn_object_t detection;
    // This box is in colour pixels, like CNN contours, and the area is written out as 100 x 200 to
    // match it.
    detection.contour = {{100, 100}, {200, 100}, {200, 300}, {100, 300}};
    detection.area = 100 * 200;
    // A constant disparity of 12 at 320 x 240, the size a valid turned frame has.
    const cv::Mat disparity(240, 320, CV_16SC1, cv::Scalar(12));
    ObjMeta head;
    head.m_relative_location = cv::Point3d(0, 0, 170);
    KDUMonitor ready;
    ASSERT_TRUE(ready.init(1, paths));
    escalator_config_t config;
    ready.get_escalator_config(config);

    // Every step must fail on a bare monitor and on one that was only given a configuration,
    // because init was not called on either.
    for (const bool configured : {false, true}) {
        KDUMonitor monitor;
        if (configured) {
            monitor.set_escalator_config(config);
        }
        const struct {
            const char* name;
            std::function<size_t()> step;  // what the step put out
        } steps[] = {
            {"head_extract_from_cnn_body",
             [&] {
                 detection.type = CNN_OBJECT_TYPE_BODY;
                 std::vector<inner_cnn_object_t> bodies{detection};
                 std::vector<ObjMeta> out;
                 monitor.head_extract_from_cnn_body(bodies, disparity, out);
                 return out.size();
             }},
            {"head_extract_from_cnn_head",
             [&] {
                 detection.type = CNN_OBJECT_TYPE_HEAD;
                 std::vector<inner_cnn_object_t> heads{detection};
                 std::vector<ObjMeta> out;
                 monitor.head_extract_from_cnn_head(heads, disparity, disparity, {0, 0, 1000, 1000}, out);
                 return out.size();
             }},
            {"head_extract_from_disparity_foreground",
             [&] {
                 detection.type = CNN_OBJECT_TYPE_BODY;
                 std::vector<ObjMeta> out;
                 std::vector<ObjMeta> luggage;
                 monitor.head_extract_from_disparity_foreground({detection}, disparity, out, luggage);
                 // Both outputs are counted, so a stray head or a stray luggage item would show
                 // up.
                 return out.size() + luggage.size();
             }},
            {"combine_head_list",
             [&] {
                 std::vector<ObjMeta> a{head};
                 std::vector<ObjMeta> b{head};
                 std::vector<ObjMeta> c{head};
                 std::vector<ObjMeta> out;
                 monitor.combine_head_list(a, b, c, out);
                 return out.size();
             }},
        };
        for (const auto& s : steps) {
            clear_log();
            EXPECT_EQ(s.step(), 0u) << s.name << (configured ? ", configured" : "");
            // Each step logs the failed is_ready check, just as frame_detect does.
            EXPECT_NE(log().find("expression:is_ready()"), std::string::npos) << s.name << ": " << log();
        }
    }
}

// The frame count stops at the int range.
TEST_F(KDUMonitorTest, FrameCountSaturates) {
    KDUMonitor monitor;
    ASSERT_TRUE(monitor.init(1, paths));
    frame_detect_result_old_t result;
    const struct {
        int before;
        int after;
    } cases[] = {{0, 1}, {INT_MAX - 1, INT_MAX}, {INT_MAX, INT_MAX}};
    for (const auto& c : cases) {
        // The counter is set directly so the limit can be reached without feeding that many
        // frames.
        monitor.m_image_count = c.before;
        track_image_frame_t frame = empty_frame(0);
        EXPECT_TRUE(monitor.frame_detect(frame, result)) << c.before;
        EXPECT_EQ(monitor.m_image_count, c.after) << c.before;
    }
}

// With limits of 640 x 416, a corner at x 640 or at y 416 is still accepted, while x 641 or y 417
// is out of range. A negative corner fails rectification. Both the short box and an empty contour
// are rejected as an invalid area, while the box one row taller passes.
TEST_F(KDUMonitorTest, DetectionPrefilter) {
    auto box = [](std::vector<cv::Point> contour) {
        inner_cnn_object_t o;
        o.contour = contour;
        return o;
    };
    const struct {
        const char* name;
        std::vector<cv::Point> contour;
        cnn_filter_reason_t reason;
    } cases[] = {
        {"corner at x 641", {{600, 10}, {641, 10}, {641, 60}, {600, 60}}, CNN_FILTER_REASON_OUT_OF_DISPARITY_RANGE},
        {"corner at x 640", {{600, 10}, {640, 10}, {640, 60}, {600, 60}}, CNN_FILTER_REASON_NONE},
        {"corner at y 417", {{10, 380}, {60, 380}, {60, 417}, {10, 417}}, CNN_FILTER_REASON_OUT_OF_DISPARITY_RANGE},
        {"negative corner", {{-1, 10}, {60, 10}, {60, 60}, {-1, 60}}, CNN_FILTER_REASON_RECTIFY_FAILED},
        {"16 x 15", {{10, 10}, {26, 10}, {26, 24}, {10, 24}}, CNN_FILTER_REASON_AREA_INVALID},
        {"16 x 16", {{10, 10}, {26, 10}, {26, 25}, {10, 25}}, CNN_FILTER_REASON_NONE},
        {"no contour", {}, CNN_FILTER_REASON_AREA_INVALID},
    };
    for (const auto& c : cases) {
        std::vector<inner_cnn_object_t> list = {box(c.contour)};
        generate_cnn_object_filter_feature(list, cv::Mat(), 640, 416);
        EXPECT_EQ(list[0].prefilter_status, c.reason) << c.name;
        // is_reserved is set exactly when no filter reason applies.
        EXPECT_EQ(list[0].is_reserved, c.reason == CNN_FILTER_REASON_NONE) << c.name;
    }
}

TEST_F(KDUMonitorTest, DetectionsSortedByType) {
    KDUMonitor monitor;
    ASSERT_TRUE(monitor.init(1, paths));
    std::vector<cnn_object_t> boxes;
    // All five boxes share the same geometry and confidence, so the list sizes show only how the
    // boxes are sorted by type.
    for (cnn_object_type_t type : {CNN_OBJECT_TYPE_HEAD, CNN_OBJECT_TYPE_BODY, CNN_OBJECT_TYPE_BABY_STROLLER,
                                   CNN_OBJECT_TYPE_LUGGAGE, CNN_OBJECT_TYPE_HEAD}) {
        cnn_object_t b;
        b.type = type;
        b.confidence = 0.9;
        b.left = 100;
        b.top = 100;
        b.right = 160;
        b.bottom = 160;
        boxes.push_back(b);
    }
    std::vector<inner_cnn_object_t> heads, bodies, strollers;
    // Empty images are passed, so the sorting depends on the box types alone.
    monitor.preprocess_cnn_object_list(boxes, cv::Mat(), cv::Mat(), heads, bodies, strollers);
    EXPECT_EQ(heads.size(), 2u);
    EXPECT_EQ(bodies.size(), 1u);
    EXPECT_EQ(strollers.size(), 1u);  // the luggage box reaches no list
}

TEST_F(KDUMonitorTest, HeadsOutsideTheMovingRegionAreMarked) {
    KDUMonitor monitor;
    ASSERT_TRUE(monitor.init(1, paths));
    const obj_track_region_t moving = monitor.m_escalator_config_by_status.escalator_region.moving_region;
    ObjMeta inside;
    // Starting from 3 shows that a head inside the region has its status overwritten with 0.
    inside.obj_status = 3;
    inside.m_relative_location = cv::Point3d(moving.center_x, moving.center_y, 160);
    monitor.human_feature_extract(inside, cv::Mat());
    EXPECT_EQ(inside.obj_status, 0);
    // The body points sit at plus and minus (17.5, 8) around the head, at the same height of 160.
    EXPECT_EQ(inside.m_object_body.point_1_world_relative_location,
              cv::Point3d(moving.center_x + 17.5, moving.center_y + 8, 160));
    EXPECT_EQ(inside.m_object_body.point_2_world_relative_location,
              cv::Point3d(moving.center_x - 17.5, moving.center_y - 8, 160));
    ObjMeta outside;
    // Moving the head one region height along x puts it outside the moving region, which gives
    // status 4.
    outside.m_relative_location = cv::Point3d(moving.center_x + moving.height, moving.center_y, 160);
    monitor.human_feature_extract(outside, cv::Mat());
    EXPECT_EQ(outside.obj_status, 4);
}

TEST_F(KDUMonitorTest, BodyOverTheFloor) {
    KDUMonitor monitor;
    ASSERT_TRUE(monitor.init(1, paths));
    frame_detect_result_old_t frame_result;
    track_image_frame_t frame = empty_frame(0);
    // A frame is processed first, so the monitor holds the background and images that body_extract
    // reads.
    ASSERT_TRUE(monitor.frame_detect(frame, frame_result));

    inner_cnn_object_t body;
    body.type = CNN_OBJECT_TYPE_BODY;
    body.contour = {{300, 200}, {360, 200}, {360, 260}, {300, 260}};  // colour pixels, twice the turned image
    body_extract_result_t r;
    // level3 is preset to 0.5, so the 0 checked later shows that body_extract overwrote it.
    r.level3 = 0.5;
    monitor.body_extract(body, r);
    // The centroid is the box's centre in the turned disparity image, on the floor.
    EXPECT_EQ(r.centroid_image_location.x, 165);
    EXPECT_EQ(r.centroid_image_location.y, 115);
    cv::Point3d absolute, relative;
    ASSERT_TRUE(monitor.m_coordinate_transformer->image_point_to_world_relative_point(
        165, 115, r.centroid_image_location.z, absolute, relative, monitor.m_height_curve.get()));
    EXPECT_LT(relative.z, 1.0);
    EXPECT_EQ(r.centroid_world_relative_location.z, 1.0);  // raised to 1
    // x keeps the transformer's value, and only z is raised.
    EXPECT_EQ(r.centroid_world_relative_location.x, relative.x);
    // The floor is below 60 everywhere: every sampled pixel in level 1.
    EXPECT_LT(r.max_world_relative_location.z, 100);
    EXPECT_GT(r.point_count, 100);
    EXPECT_EQ(r.level1, 1.0);
    EXPECT_EQ(r.level3, 0.0);
    EXPECT_EQ(r.body.contour, body.contour);

    // A stroller's centroid: the box centre in the turned image, z 1.
    inner_cnn_object_t stroller = body;
    stroller.type = CNN_OBJECT_TYPE_BABY_STROLLER;
    babystroller_extract_result_t s;
    monitor.babystroller_extract(stroller, s);
    // The stroller result carries only the turned box centre, with z fixed at 1.
    EXPECT_EQ(s.centroid_image_location, cv::Point3d(165, 115, 1.0));
}

TEST_F(KDUMonitorTest, HeadExtractionKeepsOnlyValidHeads) {
    // A passenger of the "single" scene on a monitor folder written for its sensor.
    palk::scene::Scenario sc;
    std::string err;
    // The "single" scene is rendered with 200 frames.
    ASSERT_TRUE(palk::scene::MakeScenario("single", 200, 3, &sc, &err)) << err;
    TempDir folder;
    ASSERT_TRUE(palk::scene::WriteMonitorDirectory(folder.path(), sc.scene.escalator, sc.sensors[0], &err)) << err;
    const escalator_init_params_t p = escalator_init_params_of_folder(folder.path());
    KDUMonitor monitor;
    ASSERT_TRUE(monitor.init(1, p));
    const palk::scene::Camera cam(sc.sensors[0].camera);
    int with_heads = 0;
    // Every fifth of the 200 frames is sampled, 40 in all.
    for (int index = 0; index < sc.frames; index += 5) {
        const palk::scene::SensorFrame f =
            palk::scene::RenderFrame(sc.scene, cam, index / sc.scene.fps, sc.render, index);
        track_image_frame_t frame;
        frame.frame_index = index;
        frame.disparity_image = f.disparity;
        frame.rgb_image = f.rgb;
        frame.cnn_object_list = palk::scene::ToCnnObjects<cnn_object_t>(f.boxes);
        frame_detect_result_old_t result;
        ASSERT_TRUE(monitor.frame_detect(frame, result));
        std::vector<ObjMeta> heads;
        // head_extract is given the monitor's own state from the last frame_detect, so it sees the
        // same inputs detection used.
        monitor.head_extract(*monitor.m_height_curve, monitor.m_preprocessed_image, monitor.m_original_rgb_image,
                             monitor.m_cnn_head_list, monitor.m_cnn_body_list, monitor.m_cnn_babystroller_list,
                             monitor.m_escalator_config_by_status, *monitor.m_coordinate_transformer, heads);
        for (const ObjMeta& h : heads) {
            EXPECT_EQ(h.obj_status, 0) << "frame " << index;
        }
        if (heads.empty()) {
            continue;
        }
        ++with_heads;
        // A stroller whose contour covers the head's image location takes the head away.
        inner_cnn_object_t stroller;
        stroller.type = CNN_OBJECT_TYPE_BABY_STROLLER;
        // Doubling the head's disparity-pixel location gives colour pixels, where stroller
        // contours live; the 60 x 60 square around that point covers the head.
        const cv::Point at(2 * heads[0].m_image_location.x, 2 * heads[0].m_image_location.y);
        stroller.contour = {at + cv::Point(-30, -30), at + cv::Point(30, -30), at + cv::Point(30, 30),
                            at + cv::Point(-30, 30)};
        std::vector<ObjMeta> without;
        monitor.head_extract(*monitor.m_height_curve, monitor.m_preprocessed_image, monitor.m_original_rgb_image,
                             monitor.m_cnn_head_list, monitor.m_cnn_body_list, {stroller},
                             monitor.m_escalator_config_by_status, *monitor.m_coordinate_transformer, without);
        // Only the covered head is removed; every other head stays.
        EXPECT_EQ(without.size(), heads.size() - 1) << "frame " << index;
    }
    // At least 5 of the 40 sampled frames must contain heads, so the removal check runs on real
    // detections.
    EXPECT_GE(with_heads, 5);
}

// nms_cnn_object_list keeps boxes in falling confidence order and drops a box whose overlap with a
// kept box is between 0.4949, which stays, and 0.616, which is removed. A body covering a head
// does not remove that head.
TEST(KDUMonitorExtraction, SuppressionKeepsTheBestOfOverlappingBoxes) {
    auto box = [](cnn_object_type_t type, double confidence, int left, int top, int right, int bottom) {
        cnn_object_t b;
        b.type = type;
        b.confidence = confidence;
        b.left = left;
        b.top = top;
        b.right = right;
        b.bottom = bottom;
        return b;
    };
    // nms is called on a monitor that was never initialised; it uses only the list it is given.
    KDUMonitor monitor;
    const struct {
        const char* name;
        std::vector<cnn_object_t> in;
        std::vector<double> kept;  // confidences, in the order kept
    } cases[] = {
        // 61 x 101 over 100 x 100: 0.616
        {"overlap 0.6", {box(CNN_OBJECT_TYPE_HEAD, 0.8, 40, 0, 140, 100), box(CNN_OBJECT_TYPE_HEAD, 0.9, 0, 0, 100, 100)},
         {0.9}},
        // 49 x 101 over 100 x 100: 0.4949
        {"overlap 0.49", {box(CNN_OBJECT_TYPE_HEAD, 0.8, 52, 0, 152, 100), box(CNN_OBJECT_TYPE_HEAD, 0.9, 0, 0, 100, 100)},
         {0.9, 0.8}},
        {"body wholly over a head stays",
         {box(CNN_OBJECT_TYPE_HEAD, 0.9, 10, 10, 50, 50), box(CNN_OBJECT_TYPE_BODY, 0.7, 0, 0, 200, 200),
          box(CNN_OBJECT_TYPE_HEAD, 0.8, 12, 12, 50, 50)},
         {0.9, 0.7}},
        {"empty", {}, {}},
        // A box without area overlaps nothing, whichever of the two is picked first.
        {"zero width picked first",
         {box(CNN_OBJECT_TYPE_HEAD, 0.8, 0, 0, 100, 100), box(CNN_OBJECT_TYPE_HEAD, 0.9, 50, 0, 50, 100)}, {0.9, 0.8}},
        {"zero height picked first",
         {box(CNN_OBJECT_TYPE_HEAD, 0.8, 0, 0, 100, 100), box(CNN_OBJECT_TYPE_HEAD, 0.9, 0, 50, 100, 50)}, {0.9, 0.8}},
        {"zero width and height picked first",
         {box(CNN_OBJECT_TYPE_BODY, 0.8, 0, 0, 100, 100), box(CNN_OBJECT_TYPE_BODY, 0.9, 50, 50, 50, 50)}, {0.9, 0.8}},
        {"zero width picked second",
         {box(CNN_OBJECT_TYPE_HEAD, 0.8, 50, 0, 50, 100), box(CNN_OBJECT_TYPE_HEAD, 0.9, 0, 0, 100, 100)}, {0.9, 0.8}},
        {"zero width and height, both",
         {box(CNN_OBJECT_TYPE_HEAD, 0.8, 50, 50, 50, 50), box(CNN_OBJECT_TYPE_HEAD, 0.9, 50, 50, 50, 50)}, {0.9, 0.8}},
        // One pixel wide (area 100) is a box: a 2 x 101 overlap over it removes.
        {"one pixel wide picked first",
         {box(CNN_OBJECT_TYPE_HEAD, 0.8, 0, 0, 100, 100), box(CNN_OBJECT_TYPE_HEAD, 0.9, 50, 0, 51, 100)}, {0.9}},
    };
    for (const auto& c : cases) {
        // The list is copied because nms edits it in place.
        std::vector<cnn_object_t> list = c.in;
        monitor.nms_cnn_object_list(list);
        std::vector<double> kept;
        for (const cnn_object_t& b : list) {
            kept.push_back(b.confidence);
        }
        EXPECT_EQ(kept, c.kept) << c.name;
    }
}

TEST(KDUMonitorExtraction, RegionAndStrollerFlags) {
    escalator_config_t config;
    // A head in the moving region or in the child region keeps status 0. A head in neither gets
    // REGION_FAILED, unless its status is already 3 or 4.
    config.escalator_region.moving_region = {100, 0, 50, 200};
    config.escalator_region.child_region = {400, 0, 50, 100};
    const struct {
        const char* name;
        int status;
        cv::Point3d location;
        int expected;
    } cases[] = {
        {"moving", 0, {150, 0, 100}, 0},
        {"child only", 0, {400, 10, 100}, 0},
        {"nowhere", 0, {300, 0, 100}, OBJECT_FILTER_STATUS_REGION_FAILED},
        {"nowhere, already 3", 3, {300, 0, 100}, 3},
        {"nowhere, already 4", 4, {300, 0, 100}, 4},
    };
    std::vector<ObjMeta> list;
    for (const auto& c : cases) {
        ObjMeta o;
        o.obj_status = c.status;
        o.m_relative_location = c.location;
        list.push_back(o);
    }
    add_track_region_filter_flag(list, config);
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].obj_status, cases[i].expected) << cases[i].name;
    }

    // A head whose image location, doubled, lies inside a stroller's contour.
    inner_cnn_object_t stroller;
    stroller.type = CNN_OBJECT_TYPE_BABY_STROLLER;
    stroller.contour = {{100, 100}, {200, 100}, {200, 200}, {100, 200}};
    // Three heads: one inside the stroller, one outside, and one inside that already has status 5.
    std::vector<ObjMeta> heads(3);
    heads[0].m_image_location = cv::Point3i(75, 75, 20);  // (150, 150): inside
    heads[1].m_image_location = cv::Point3i(20, 75, 20);  // (40, 150): outside
    heads[2].m_image_location = cv::Point3i(75, 75, 20);
    heads[2].obj_status = 5;
    // Only a status of 0 is replaced; the 5 stays.
    add_babystroller_filter_flag(heads, {stroller});
    EXPECT_EQ(heads[0].obj_status, OBJECT_FILTER_STATUS_BABYSTROLLER_FAILED);
    EXPECT_EQ(heads[1].obj_status, 0);
    EXPECT_EQ(heads[2].obj_status, 5);
    // Every head with a non-zero status is removed, which leaves only the head at x 20.
    filter_invalid_object_list(heads);
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].m_image_location.x, 20);
}

TEST(KDUMonitorExtraction, HeightDistributionOfFewPixels) {
    track_core_config_t core;
    core.image_width = 320;
    core.image_height = 240;
    core.camera.baseline = 24;
    core.camera.disparity_range = 32;
    core.camera.remap_parameter.x_focal_length = 500;
    core.camera.remap_parameter.y_focal_length = 500;
    kdu_intrinsic_config_t intrinsic;
    intrinsic.disparity_left_intrinsic = (cv::Mat_<double>(3, 3) << 500, 0, 160, 0, 500, 120, 0, 0, 1);
    kdu_transformer_config_t transform;
    transform.rotation_mat = cv::Mat::zeros(3, 1, CV_64F);
    transform.translation_mat = (cv::Mat_<double>(3, 1) << 0, 0, 400);
    transform.inited = true;
    // The intrinsic matrix has focal length 500 and centre (160, 120), the middle of 320 x 240;
    // the transform has zero rotation and 400 along z.
    CoordinateTransformer transformer(core, &intrinsic, &transform);
    cv::Mat locations(2001, 1, CV_32S);
    for (int i = 0; i < locations.rows; ++i) {
        locations.at<int>(i) = i - 1000;
    }
    // The height curve covers locations -1000 to 1000, with a column of zeros and a column of ones
    // as its other two inputs.
    GroundHeightCurve curve(locations, cv::Mat::zeros(2001, 1, CV_64F), cv::Mat::ones(2001, 1, CV_64F));

    body_extract_result_t r;
    r.level1 = 0.5;
    // A 3 x 0 array holds no points, so the call returns false and resets level1 from 0.5 to 0.
    EXPECT_FALSE(get_body_height_distribution(nc::NdArray<nc::uint32>(3, 0), transformer, curve, 1, r));
    EXPECT_EQ(r.level1, 0);
    // One column: nothing sampled, fractions 0.
    nc::NdArray<nc::uint32> one(3, 1);
    one(0, 0) = 160;
    one(1, 0) = 120;
    one(2, 0) = 40;
    // The call succeeds but samples nothing, and all three fractions read 0.
    EXPECT_TRUE(get_body_height_distribution(one, transformer, curve, 1, r));
    EXPECT_EQ(r.point_count, 0);
    EXPECT_EQ(r.level1, 0);
    EXPECT_EQ(r.level2, 0);
    EXPECT_EQ(r.level3, 0);
    // Three columns: columns 0 only (below 2 x floor(3 / 2) = 2).
    nc::NdArray<nc::uint32> three(3, 3, 40);
    three(0, 0) = 160;
    three(1, 0) = 120;
    EXPECT_TRUE(get_body_height_distribution(three, transformer, curve, 1, r));
    EXPECT_EQ(r.point_count, 1);
    // The fractions of the sampled points add up to 1, whichever level the single point falls in.
    EXPECT_EQ(r.level1 + r.level2 + r.level3, 1.0);
}

}  // namespace
