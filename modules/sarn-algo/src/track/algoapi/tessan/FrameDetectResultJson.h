#pragma once

// Text form of one sensor frame's extraction result, as a slave board sends it to
// its master: a styled JSON object with the arrays "head_list" and "buggage_list".

#include <string>

#include "algoapi/tessan/tessantype.h"

std::string frame_detect_result_serialize(const frame_detect_result_t& in_frame_detect_result);

// Replaces both lists with those read from the text (an absent array gives an empty
// list) and returns true. Text that cannot be read (unparsable, a root that is not
// an object, values that cannot be converted, numbers outside the int range, lists
// beyond the reader's limits) is logged, leaves both lists empty and returns false.
bool frame_detect_result_deserialize(const std::string& json_string, frame_detect_result_t& out_frame_detect_result);
