// Rules shared by the world and image-plane trackers.

#include "track/tracking/tracking_rules.h"

#include <algorithm>
#include <cmath>

#include "core/numcpp_wrapper.h"

std::vector<std::vector<double>> tracking_gate_table(const std::vector<double>& min_threshold,
                                                     const std::vector<double>& max_threshold, int loss_count) {
    std::vector<std::vector<double>> table;
    // The loop runs only for loss_count > 0, and row i steps by (max - min) / (L - 1), so row L -
    // 1 equals max and row L lies one step beyond it. Example: min 0.3, max 0.6 and L 4 give rows
    // 0.3, 0.4, 0.5, 0.6, 0.7.
    for (int i = 0; i <= loss_count && loss_count > 0; ++i) {
        std::vector<double> row;
        for (size_t k = 0; k < min_threshold.size(); ++k) {
            row.push_back(min_threshold[k] + i * (max_threshold[k] - min_threshold[k]) / (loss_count - 1));
        }
        table.push_back(row);
    }
    return table;
}

double tracking_sigmoid_deformed(double x, double k) {
    // Example: k = -2 and x = 1 give 2 / (1 + 0.135) - 1 ≈ 0.76.
    return 2.0 / (1.0 + std::exp(k * x)) - 1.0;
}

void tracking_append_match_range(std::vector<int>& levels, int loss_target_cnt) {
    if (loss_target_cnt > 0) {
        levels.push_back(loss_target_cnt);
    } else {
        // A line seen again steps down one level per update, so levels ending in 3 continue 2, 1,
        // 0, 0.
        levels.push_back(levels.empty() ? 0 : std::max(levels.back() - 1, 0));
    }
}

double tracking_stable_confidence(const std::vector<double>& values) {
    const auto hist = nc_histogram(nc::NdArray<double>(values), 10, 0.0, 1.0);
    double total = 0.0;
    for (uint32_t i = 0; i < hist.first.size(); ++i) {
        total += hist.first[i];
    }
    double stable = 0.0;
    if (total > 0.0) {
        for (uint32_t i = 0; i < hist.first.size(); ++i) {
            // Example: values 0.55, 0.95 and 0.97 give 1/3 * 0.6 + 2/3 * 1.0 ≈ 0.87.
            stable += hist.first[i] / total * hist.second[i + 1];
        }
    }
    return stable;
}

std::runtime_error tracking_config_refused(const std::string& section, const std::string& key,
                                           const std::string& why) {
    return std::runtime_error(section + "." + key + ": " + why);
}
