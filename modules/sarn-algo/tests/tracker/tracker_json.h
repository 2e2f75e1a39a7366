#pragma once

// JSON building blocks of the trackers' hand-written configurations.

#include <vector>

#include <json/json.h>

// An array of rows, each an array of the row's numbers.
inline Json::Value json_matrix(const std::vector<std::vector<double>>& rows) {
    Json::Value node(Json::arrayValue);
    for (const auto& row : rows) {
        Json::Value r(Json::arrayValue);
        for (double v : row) {
            r.append(v);
        }
        node.append(r);
    }
    return node;
}

// An array of the numbers.
inline Json::Value json_array(const std::vector<double>& values) {
    return json_matrix({values})[0];
}

// A "KalmanFilter" node of a line that stands still: A = I, Q = 0, P = 10 I, R = 4 I,
// H picking the position. A correction at the predicted point changes nothing.
inline Json::Value still_kalman_node() {
    Json::Value k;
    k["A"] = json_matrix({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
    k["H"] = json_matrix({{1, 0, 0, 0}, {0, 1, 0, 0}});
    k["P"] = json_matrix({{10, 0, 0, 0}, {0, 10, 0, 0}, {0, 0, 10, 0}, {0, 0, 0, 10}});
    k["Q"] = json_matrix({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
    k["R"] = json_matrix({{4, 0}, {0, 4}});
    return k;
}
