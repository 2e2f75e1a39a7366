#pragma once

// Logging of the escalator event analysis by category, its event tracking
// parameters file and the loaders of the process-wide JSON thresholds.
//
// The readers and writers return bool, report each failed step with a soft
// assertion and never throw.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/CoreTypes.h"
#include "core/ObjMeta.h"
#include "core/TrackLog.h"
#include "core/config.h"
#include "escalator/EscalatorTypes.h"

// Writes a track_log line while log_open_print and the category's switch are on.
void escalator_track_log(escalator_log_type_t log_type, const char* format, ...) TRACK_PRINTF_FORMAT(2, 3);

// The category switch of log_type; false for values outside the enumeration.
bool get_type_log_status(escalator_log_type_t log_type);

// Replaces the category switches (all off until this runs).
void escalator_init_log(const escalator_log_config_t& in_log_config);

// ---- Event tracking parameters file ---------------------------------------------
//
// One flat mapping of 48 keys: the background and mask image paths, the detect
// switches, the event priorities, the stay, congestion and child settings, the
// sequencer durations, the event-log settings and the fourteen log switches.
// Switches are stored as the integers 1 and 0.

// Fills in_out_track_config and the two image paths of in_out_core_config from an
// open storage (in_config_file_path is not used). The paths are cut to 255
// characters and become empty when absent, without affecting the result. Every
// other key is attempted: an absent one keeps its field, logs its soft assertion
// and makes the result false. "escalator_open_log" sets the library's master print
// switch log_open_print (printing "confit has closed printf, no output at all.\n"
// on standard output when it turns it off) and is then read a second time.
bool read_track_config_from_file(const std::string& in_config_file_path, const cv::FileStorage& in_config_file,
                                 escalator_track_config_t& in_out_track_config,
                                 track_core_config_t& in_out_core_config);

// Creates or replaces the whole file in one rename, so a reader sees the old file
// or the new one; false (with a soft assertion, the old file untouched) when it
// cannot be written.
bool write_track_params(const std::string& config_file_path, const escalator_track_config_t& in_track_config,
                        const track_core_config_t& in_core_config);

// Parse a JSON file into g_algo_config / g_event_config (replacing what it held);
// false with a soft assertion when the file cannot be opened or parsed.
bool init_algo_config(const std::string& algo_config_file_path);
bool init_event_config(const std::string& event_config_file_path);

// ---- Escalator configuration files ----------------------------------------------
//
// Five OpenCV storage files of top-level keys make one sensor's escalator_config_t
// with its camera parameters: the event tracking parameters file (above), the CNN
// thresholds file, the region file (read by read_region_config_from_file), the
// initialisation file and the forward-remap file. Switches are stored as 0 and 1.
// The writers replace each file in one rename; the forward-remap file, the
// calibration files and the background image are never written.

// Copies the camera record into out_core_config.camera with deep copies of its
// stereo matrices, remap maps and projections (Pl_320, Pr_320, Pl_640 and Pr_640
// keep sharing the camera record's data), and by the sensor model sets the image
// size (320 x 240) and directions: RQ7A (false, true, false), RQ7B (false, true,
// true); another model leaves them. Always true.
bool compose_core_config(track_core_config_t& out_core_config, const track_camera_params_t& in_camera_params);

// The single-file readers fill only their own fields from a storage the caller
// opened; every key is attempted, an absent one keeps its field and is logged, and
// the result is true when every attempted key was present.

// "cnn_head_confidence_threshold", "cnn_babystroller_confidence_threshold",
// "cnn_luggage_confidence_threshold", "cnn_body_confidence_threshold".
bool read_cnn_config_from_file(const cv::FileStorage& in_config_file, escalator_cnn_params& in_out_cnn_params);

// Origin, camera ground height, origin and transform flags, the world transform
// ("rotation" and "translation", attempted only while the transform is inited
// after "transform_inited" was read) and the three height-curve maps.
bool read_initialize_config_from_file(const cv::FileStorage& in_config_file,
                                      escalator_initialize_params& out_initialize_params,
                                      track_core_config_t& out_core_config);

// "left_x_640" and "left_y_640".
bool read_remap_forward_config_from_file(const cv::FileStorage& in_config_file, remap_forward_t& out_remap_forward);

// Composes the core configuration, then reads the tracking parameters, CNN
// thresholds, region, initialisation and forward-remap files in this order,
// stopping at the first that cannot be opened (or parsed) or lacks a key, with that
// step's soft assertion. What the steps up to the failed one filled stays; later
// fields are unchanged, and the caller must not use the record.
bool read_escalator_config_params(escalator_config_t& in_out_track_config, const track_camera_params_t& in_camera_params,
                                  const escalator_init_params_t& init_param);

// Writes prefix_string + "_center_x", "_center_y", "_width", "_height".
void write_region_to_file(obj_track_region_t in_region, cv::FileStorage& in_file, std::string prefix_string);

// Each writer creates or replaces its whole file; false, with the soft assertion
// "opencv_open_config_file(config_file_path, cv::FileStorage::WRITE, config_file)"
// and the old file untouched, when the file cannot be written.
bool write_cnn_params(const std::string& config_file_path, const escalator_cnn_params& in_cnn_config);
bool write_initialize_params(const std::string& config_file_path,
                             const escalator_initialize_params& in_initialize_config,
                             const track_core_config_t& in_core_config);
// Every region the region reader reads, the luggage region, the handrail lines and
// the passenger-flow band, so that the file reads back.
bool write_region_params(const std::string& config_file_path, const escalator_region_t& in_region_config);

// Writes the tracking parameters, CNN thresholds, initialisation and region files in
// this order; stops at the first that fails, with that step's soft assertion.
bool write_escalator_config(const escalator_config_t& in_escalator_config, const escalator_init_params_t& init_param);

// Accepts every configuration.
bool escalator_config_is_valid(const escalator_config_t& in_escalator_config);

// ---- Event names and list printers -------------------------------------------------

// "BabyStroller", "Falldown", "EntranceStack", "ExitStack", "WrongDirection",
// "StretchHead", "EntranceStay", "ExitStay", "Luggage", "Child" for 1 to 10;
// "Unknown(<n>)" for any other value, 0 included.
std::string event_type_to_string(escalator_event_type_t in_type);
// "None" for every phase.
std::string event_phase_to_string(escalator_event_phase_t in_phase);
// "Start", "Running", "Finish" for 1 to 3; "Unknown(<n>)" otherwise.
std::string event_status_to_string(escalator_event_status_t in_status);

// The list printers of the foundations, run only while the category's switch is
// on (and, as every library line, while the master print switch is on).
void escalator_print_cnn_object_list(escalator_log_type_t in_log_type, const std::string& in_list_name,
                                     const std::vector<cnn_object_t>& in_list);
void escalator_print_inner_cnn_object_list(escalator_log_type_t in_log_type, const std::string& in_list_name,
                                           const std::vector<inner_cnn_object_t>& in_list);
void escalator_print_object_list(escalator_log_type_t in_log_type, const std::string& in_list_name,
                                 const std::vector<ObjMeta>& in_list);
