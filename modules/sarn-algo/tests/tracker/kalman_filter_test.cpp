// The Kalman filter of a tracking line and its configuration check.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "tracker/tracker_json.h"
#include "utils/common/KalmanFilter.h"

namespace {

// The state is four values, and H picks the first two as the position. kConstantVelocity adds the
// third and fourth values to the first and second at each predict.
const std::vector<std::vector<double>> kIdentity4 = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
const std::vector<std::vector<double>> kZero4 = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
const std::vector<std::vector<double>> kConstantVelocity = {{1, 0, 1, 0}, {0, 1, 0, 1}, {0, 0, 1, 0}, {0, 0, 0, 1}};

// A node with P = 100 I, H picking the position and R = r I.
Json::Value node(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& q, double r) {
    Json::Value n;
    n["P"] = json_matrix({{100, 0, 0, 0}, {0, 100, 0, 0}, {0, 0, 100, 0}, {0, 0, 0, 100}});
    n["A"] = json_matrix(a);
    n["H"] = json_matrix({{1, 0, 0, 0}, {0, 1, 0, 0}});
    n["Q"] = json_matrix(q);
    n["R"] = json_matrix({{r, 0}, {0, r}});
    return n;
}

// LogCaptureTest collects the log text that log() returns.
class KalmanFilterTest : public LogCaptureTest {};

TEST_F(KalmanFilterTest, StillModelPredictsTheStart) {
    KalmanFilter filter(node(kIdentity4, kZero4, 1), cv::Point2d(120, 40));
    EXPECT_EQ(filter.predict(), (std::vector<double>{120, 40}));
    EXPECT_EQ(filter.predict(), (std::vector<double>{120, 40}));
}

// At the first correction P is 100 I, so the share of the way moved is 100 / (100 + r). For r =
// 100 that share is 0.5, which takes x from 0 to 5 for a measurement of 10.
TEST_F(KalmanFilterTest, MeasurementNoiseSetsHowFarACorrectionMoves) {
    const struct {
        double r;
        double min_share;  // of the way from (0, 0) to the measurement
        double max_share;
    } cases[] = {{1e-4, 0.999, 1.0}, {1e6, 0.0, 0.001}, {100, 0.5, 0.5}};
    for (const auto& c : cases) {
        KalmanFilter filter(node(kIdentity4, kZero4, c.r), cv::Point2d(0, 0));
        // correct takes a 3D point, but only x and y enter the measurement.
        const cv::Point2d corrected = filter.correct(cv::Point3d(10, -20, 12345));
        EXPECT_GE(corrected.x / 10, c.min_share - 1e-12) << c.r;
        EXPECT_LE(corrected.x / 10, c.max_share + 1e-12) << c.r;
        EXPECT_NEAR(corrected.y / -20, corrected.x / 10, 1e-12) << c.r;  // z plays no part
    }
}

// The velocity starts at 0 and is learned only through corrections. After eight measurements at
// (10k, 5k), the next prediction extrapolates to about (90, 45).
TEST_F(KalmanFilterTest, ConstantVelocityFollowsAMovingObject) {
    KalmanFilter filter(node(kConstantVelocity, kZero4, 0.01), cv::Point2d(0, 0));
    std::vector<double> predicted;
    for (int frame = 1; frame <= 8; ++frame) {
        predicted = filter.predict();
        filter.correct(cv::Point3d(10.0 * frame, 5.0 * frame, 0));
    }
    predicted = filter.predict();
    EXPECT_NEAR(predicted[0], 90, 0.5);
    EXPECT_NEAR(predicted[1], 45, 0.5);
}

// A zero H with a zero R makes H P Hᵀ + R singular. The correction then leaves the state and
// covariance untouched and returns the current position.
TEST_F(KalmanFilterTest, SingularInnovationKeepsStateAndCovariance) {
    Json::Value n = node(kIdentity4, kZero4, 0);
    n["H"] = json_matrix({{0, 0, 0, 0}, {0, 0, 0, 0}});
    KalmanFilter filter(n, cv::Point2d(120, 40));
    const cv::Mat state = filter.m_x.clone();
    const cv::Mat covariance = filter.m_P.clone();
    EXPECT_EQ(filter.correct(cv::Point3d(500, 600, 0)), cv::Point2d(120, 40));
    EXPECT_EQ(cv::norm(filter.m_x, state, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(filter.m_P, covariance, cv::NORM_INF), 0);
    const std::string text = log();
    EXPECT_NE(text.find("expression:opencv_invert(m_H * m_P * m_H.t() + m_R, t)"), std::string::npos);
    // The failed inversion writes exactly one log line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// Each case replaces one matrix in an otherwise valid node. H must be 2 x 4, R 2 x 2, and Q 4 x 4.
// Integer entries are accepted, but a string such as "0" is not. A refusal message names the
// matrix after "KalmanFilter ".
TEST_F(KalmanFilterTest, NodeCheck) {
    const struct {
        const char* name;
        const char* matrix_name;
        Json::Value value;
        const char* refused;  // nullptr: accepted
    } cases[] = {
        {"valid", "R", json_matrix({{1, 0}, {0, 1}}), nullptr},
        {"integers", "A", json_matrix(kIdentity4), nullptr},
        {"H 4 x 4", "H", json_matrix(kIdentity4), "\"H\""},
        {"R 2 x 3", "R", json_matrix({{1, 0, 0}, {0, 1, 0}}), "\"R\""},
        {"Q 3 x 4", "Q", json_matrix({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}), "\"Q\""},
        {"non-numeric entry", "P", [] {
             Json::Value m = json_matrix(kIdentity4);
             m[2][1] = "0";
             return m;
         }(), "\"P\""},
        {"ragged row", "A", json_matrix({{1, 0, 0, 0}, {0, 1, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}), "\"A\""},
        {"row not an array", "R", [] {
             Json::Value m = json_matrix({{1, 0}, {0, 1}});
             m[1] = 5;
             return m;
         }(), "\"R\""},
        {"missing", "R", Json::Value(), "\"R\""},
    };
    for (const auto& c : cases) {
        Json::Value n = node(kIdentity4, kZero4, 1);
        n[c.matrix_name] = c.value;
        std::string message;
        try {
            kalman_filter_node_check(n);
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        if (c.refused == nullptr) {
            EXPECT_EQ(message, "") << c.name;
        } else {
            EXPECT_NE(message.find(std::string("KalmanFilter ") + c.refused), std::string::npos)
                << c.name << ": " << message;
        }
    }
    // A node that is not an object is refused as a whole.
    EXPECT_THROW(kalman_filter_node_check(Json::Value(3)), std::runtime_error);
}

// json_node_to_mat yields CV_64F with as many rows as the JSON array. vector_to_mat_1d yields a
// column. point_3d_to_mat_1d drops z, leaving two entries.
TEST_F(KalmanFilterTest, Conversions) {
    cv::Mat m;
    json_node_to_mat(json_matrix({{1, 2, 3}, {4, 5, 6}}), m);
    EXPECT_EQ(m.size(), cv::Size(3, 2));
    EXPECT_EQ(m.type(), CV_64F);
    EXPECT_EQ(m.at<double>(1, 2), 6);
    vector_to_mat_1d({7, 8, 9}, m);
    EXPECT_EQ(m.size(), cv::Size(1, 3));
    EXPECT_EQ(m.at<double>(2, 0), 9);
    point_3d_to_mat_1d(cv::Point3d(1.5, -2.5, 99), m);
    EXPECT_EQ(m.size(), cv::Size(1, 2));
    EXPECT_EQ(mat_1d_to_vector(m), (std::vector<double>{1.5, -2.5}));
}

}  // namespace
