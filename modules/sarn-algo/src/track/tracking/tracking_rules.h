#pragma once

// Rules shared by the world tracker and the image-plane tracker: the gate table that
// widens with the frames a line has missed, the deformed sigmoid of the distance
// cost, the gate level a line takes after an update, the stable confidence of a
// confidence history, and the refusal of a configured value the tracker cannot use.

#include <stdexcept>
#include <string>
#include <vector>

// The largest loss count a tracker takes: the gate table holds L + 1 rows, made when the
// tracker is built, and a count beyond this (at 20 frames a second, over 80 minutes of a
// line unseen) would only cost memory; the trackers refuse it with the key named.
constexpr int kTrackingMaxLossCount = 100000;

// L + 1 rows for a loss count L >= 2: row i, entry k = min[k] + i (max[k] - min[k]) / (L - 1),
// k over the minimum array. Empty for L <= 0. The caller refuses L == 1 (the step
// divides by zero) and a maximum array shorter than the minimum.
std::vector<std::vector<double>> tracking_gate_table(const std::vector<double>& min_threshold,
                                                     const std::vector<double>& max_threshold, int loss_count);

// 2 / (1 + e^(k x)) - 1: 0 at x = 0, towards -1 for a negative k as x grows.
double tracking_sigmoid_deformed(double x, double k);

// Appends the gate level after an update: the missing-frame count while the line is
// missing, otherwise one below the last level (not below 0; 0 for the first).
void tracking_append_match_range(std::vector<int>& levels, int loss_target_cnt);

// Over a histogram of all values (10 bins over [0, 1]): the sum of each bin's share
// of the counted values times its upper edge; 0 when nothing is counted.
double tracking_stable_confidence(const std::vector<double>& values);

// std::runtime_error("<section>.<key>: <why>").
std::runtime_error tracking_config_refused(const std::string& section, const std::string& key,
                                           const std::string& why);
