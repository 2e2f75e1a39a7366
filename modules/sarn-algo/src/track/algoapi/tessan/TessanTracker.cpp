/*
 * Drives the tracking pipeline over one or two sensors. init builds an object extractor for each
 * sensor directory, then one fusion step, one world tracker each for heads and luggage, and the
 * post-processor; frame_detect and track_object_list refuse to work until init has succeeded.
 * frame_detect turns one sensor's CNN boxes and images into head and luggage lists, which the JSON
 * helpers can carry between boards. track_object_list merges the per-sensor lists of a frame and
 * runs heads and luggage through their own trackers. It keeps the tracking lines in members, so
 * successive calls continue the same tracks.
 */
#include "algoapi/tessan/TessanTracker.h"

#include <sys/time.h>

#include "core/JsonUtils.h"
#include "core/ObjMeta.h"
#include "core/TrackLog.h"
#include "core/utils.h"
#include "escalator/EscalatorUtils.h"
#include "track/Tessan/KduFusion.h"
#include "track/Tessan/ObjExtractor_Tessan.h"
#include "track/Tessan/PostProcesser.h"
#include "track/algoapi/tessan/FrameDetectResultJson.h"
#include "track/tracking/TrackingWorld.h"
#include "utils/Tessan/config_read.h"
#include "utils/Tessan/result_paths.h"
#include "utils/Tessan/utils_tessan.h"

namespace {

void log_objects(const std::vector<obj_extract_t>& list) {
    for (const obj_extract_t& o : list) {
        const cv::Point3d& p = o.obj_extract_result.world_relative_location;
        track_log("object id:%d, location:(%.2f,%.2f,%.2f)\n", o.id, p.x, p.y, p.z);
    }
}

void log_lines(const std::vector<obj_tracking_result_t>& lines) {
    for (const obj_tracking_result_t& line : lines) {
        // An empty correction or height history logs zero in its place.
        const cv::Point2d corr = line.FEATURE.location.kf_corr.empty() ? cv::Point2d() : line.FEATURE.location.kf_corr.back();
        const double height = line.FEATURE.height.val.empty() ? 0.0 : line.FEATURE.height.val.back();
        track_log("object id:%d, location:(%.2f,%.2f,%.2f)\n", line.BASE.id, corr.x, corr.y, height);
    }
}

// One kind of object through its world tracker: match, track, then the kind's own
// post-processing, then the reduced lines.
template <typename PostProcess>
void track_kind(TrackingWorld& tracker, const std::vector<obj_extract_t>& objects,
                std::vector<obj_tracking_result_t>& lines, std::vector<double>& cost,
                std::vector<obj_tracking_result_t>& specific, const char* type, int timestamp, int kdu_1_sequence,
                int kdu_2_sequence, PostProcess post_process) {
    // The per-match diagnostics are discarded after the call.
    obj_tracking_cost_specific_t diagnostics;
    tracker.match_v2(lines, tessan_frame_detect_result_escalator(objects), cost, diagnostics);
    tracker.track_v2(cost, timestamp, kdu_1_sequence, kdu_2_sequence, lines, specific);
    // Post-processing runs after track_v2 updates the lines and before TrackingWorld::specific, so
    // the specific lines are derived from post-processed lines.
    post_process(lines);
    TrackingWorld::specific(lines, specific, type);
}

}  // namespace

TessanTracker::TessanTracker() = default;
TessanTracker::~TessanTracker() = default;

bool TessanTracker::init(const std::string& root_path, const std::string& dat_name, int kdu_count) {
    // A non-positive count is rejected before anything is read.
    if (!(kdu_count > 0)) {
        track_assert_impl_log("kdu_count > 0", __FILE__, __LINE__, true);
        return false;
    }
    // A second call leaves the first tracker and its state untouched and returns false.
    if (m_inited) {
        track_log("TessanTracker::init called again, kept the tracker of the first call\n");
        return false;
    }
    Json::Value root;
    read_json_file(root_path + "/alg_config.json", root);
    const Json::Value config = config_member(root, "config");
    const std::vector<std::string> class_names = {"head", "body", "babystroller", "luggage"};
    const Json::Value paths = path_init(root_path + "/cpp_result/" + dat_name + "/", false, true);
    std::vector<std::string> directories;
    // Built into locals first: a configuration error leaves the tracker as it was.
    std::vector<std::unique_ptr<ObjExtractor>> extractors;
    for (int i = 1; i <= kdu_count; ++i) {
        // Sensor i, counted from 1, reads kdu_i under root_path and is named KDUi; frame_detect
        // addresses it as kdu_id i - 1.
        const std::string directory = root_path + "/kdu_" + std::to_string(i);
        directories.push_back(directory);
        extractors.push_back(std::make_unique<ObjExtractor>(directory, config, "KDU" + std::to_string(i),
                                                            class_names, paths, false));
    }
    auto fusion = std::make_unique<Kdu_Fusion>(config);
    auto heads = std::make_unique<TrackingWorld>(config);
    auto buggage = std::make_unique<TrackingWorld>(config);
    auto post = std::make_unique<PostProcesser>(directories, config);
    m_kdu_count = kdu_count;
    m_obj_extractor_list = std::move(extractors);
    m_head_kdu_fusion_instance = std::move(fusion);
    m_head_tracking_instance = std::move(heads);
    m_buggage_tracking_instance = std::move(buggage);
    m_post_processer_instance = std::move(post);
    m_inited = true;
    return true;
}

bool TessanTracker::frame_detect(int kdu_id, track_image_frame_t& in_image_frame,
                                 frame_detect_result_t& out_frame_detect_result) {
    // kdu_id counts from zero. A refused call clears both output lists, so no objects from an
    // earlier call remain.
    if (!m_inited || kdu_id < 0 || kdu_id >= m_kdu_count) {
        track_log("TessanTracker::frame_detect refused, kdu id:%d, sensors:%d%s\n", kdu_id, m_kdu_count,
                  m_inited ? "" : ", not initialised");
        out_frame_detect_result.head_list.clear();
        out_frame_detect_result.buggage_list.clear();
        return false;
    }
    track_log("TessanTracker::frame_detect start,  kdu id:%d, frame index:%d\n", kdu_id, in_image_frame.frame_index);
    std::vector<std::vector<double>> boxes;
    std::vector<int> labels;
    std::vector<double> probs;
    // Each CNN object becomes a box [left, top, right, bottom], its type as label and its
    // confidence as probability, in the same order in all three lists.
    for (const cnn_object_t& o : in_image_frame.cnn_object_list) {
        boxes.push_back({static_cast<double>(o.left), static_cast<double>(o.top), static_cast<double>(o.right),
                         static_cast<double>(o.bottom)});
        labels.push_back(static_cast<int>(o.type));
        probs.push_back(o.confidence);
    }
    m_obj_extractor_list[kdu_id]->update(in_image_frame.rgb_image, in_image_frame.disparity_image, boxes, labels,
                                         probs, in_image_frame.frame_index, out_frame_detect_result.head_list,
                                         out_frame_detect_result.buggage_list);
    track_log("TessanTracker::frame_detect, frame index:%d, head list.size:%d\n", in_image_frame.frame_index,
              static_cast<int>(out_frame_detect_result.head_list.size()));
    log_objects(out_frame_detect_result.head_list);
    track_log("TessanTracker::frame_detect buggage list.size:%d\n",
              static_cast<int>(out_frame_detect_result.buggage_list.size()));
    log_objects(out_frame_detect_result.buggage_list);
    track_log("TessanTracker::frame_detect end,  kdu id:%d, frame index:%d\n", kdu_id, in_image_frame.frame_index);
    return true;
}

std::string TessanTracker::frame_detect_result_serialize(frame_detect_result_t& in_frame_detect_result) {
    // The :: qualifier calls the free function from FrameDetectResultJson rather than this member,
    // which would otherwise call itself.
    return ::frame_detect_result_serialize(in_frame_detect_result);
}

bool TessanTracker::frame_detect_result_deserialize(std::string& json_string,
                                                    frame_detect_result_t& out_frame_detect_result) {
    return ::frame_detect_result_deserialize(json_string, out_frame_detect_result);
}

void TessanTracker::track_object_list(const std::vector<frame_detect_result_t>& in_kdu_frame_detect_list,
                                      int timestamp, int kdu_1_sequence, int kdu_2_sequence,
                                      track_result_t& out_track_result) {
    // Without init the output is reset to a default-constructed result.
    if (!m_inited) {
        track_log("TessanTracker::track_object_list refused, not initialised\n");
        out_track_result = track_result_t();
        return;
    }
    timeval start;
    gettimeofday(&start, nullptr);
    if (static_cast<int>(in_kdu_frame_detect_list.size()) < m_kdu_count) {
        track_log("TessanTracker::track_object_list %d results for %d sensors, the missing ones count as empty\n",
                  static_cast<int>(in_kdu_frame_detect_list.size()), m_kdu_count);
    }
    // Sensors without an entry read this default, empty result through result_of. Entries beyond
    // m_kdu_count are never read.
    const frame_detect_result_t empty;
    auto result_of = [&](int k) -> const frame_detect_result_t& {
        return k < static_cast<int>(in_kdu_frame_detect_list.size()) ? in_kdu_frame_detect_list[k] : empty;
    };
    std::vector<obj_extract_t> heads;
    std::vector<obj_extract_t> buggage;
    // With one sensor its lists go to the trackers unchanged; with two, each kind's lists are
    // merged by Kdu_Fusion's calc_cost and then fusion.
    if (m_kdu_count == 1) {
        heads = result_of(0).head_list;
        buggage = result_of(0).buggage_list;
    } else if (m_kdu_count == 2) {
        const Kdu_Fusion& fusion = *m_head_kdu_fusion_instance;
        const frame_detect_result_t& one = result_of(0);
        const frame_detect_result_t& two = result_of(1);
        heads = fusion.fusion(fusion.calc_cost(one.head_list, two.head_list), one.head_list, two.head_list);
        buggage = fusion.fusion(fusion.calc_cost(one.buggage_list, two.buggage_list), one.buggage_list,
                                two.buggage_list);
    }
    PostProcesser& post = *m_post_processer_instance;
    // Heads get the region and height post-processing, luggage only the enable flag; each tracker
    // keeps its lines in its member list across calls.
    track_kind(*m_head_tracking_instance, heads, m_head_tracking_line, out_track_result.head_cost,
               out_track_result.head_tracking_line_specific, "head", timestamp, kdu_1_sequence, kdu_2_sequence,
               [&post](std::vector<obj_tracking_result_t>& lines) { post.post_process(lines); });
    track_kind(*m_buggage_tracking_instance, buggage, m_buggage_tracking_line, out_track_result.buggage_cost,
               out_track_result.buggage_tracking_line_specific, "buggage", timestamp, kdu_1_sequence, kdu_2_sequence,
               [](std::vector<obj_tracking_result_t>& lines) { PostProcesser::add_enable(lines); });
    // The output receives copies of the lines after this frame's tracking.
    out_track_result.head_tracking_line = m_head_tracking_line;
    out_track_result.buggage_tracking_line = m_buggage_tracking_line;

    // kdu_1_sequence is logged as the frame index.
    track_log("TessanTracker::track_object_list frame index:%d, head_tracking_line.size:%d\n", kdu_1_sequence,
              static_cast<int>(m_head_tracking_line.size()));
    log_lines(m_head_tracking_line);
    track_log("TessanTracker::track_object_list buggage_tracking_line.size:%d\n",
              static_cast<int>(m_buggage_tracking_line.size()));
    log_lines(m_buggage_tracking_line);
    escalator_track_log(ESCALATOR_LOG_TYPE_SPEED, ">>>>>>>>>>>>>>>>>>>>> total %.3f ms\n",
                        calculate_duration(start, false));
}

bool TessanTracker::track(std::vector<track_image_frame_t>& /*in_param_list*/) {
    timeval start;
    gettimeofday(&start, nullptr);
    escalator_track_log(ESCALATOR_LOG_TYPE_SPEED, "track_object_list %.3f ms\n", calculate_duration(start, false));
    m_out_filtered_current_object_list.clear();
    std::vector<ObjMeta> heads;
    std::vector<ObjMeta> buggage;
    track_post_process(heads, buggage);
    return true;
}

// Keeps copies of the given lists as the last tracked head and luggage lists.
void TessanTracker::track_post_process(std::vector<ObjMeta>& tracked_current_head_list,
                                       std::vector<ObjMeta>& tracked_current_buggage_list) {
    m_last_track_head_list = tracked_current_head_list;
    m_last_track_buggage_list = tracked_current_buggage_list;
}
