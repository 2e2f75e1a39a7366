// Event vocabulary: names, the alarm record and its clone, and the list printers
// gated by the log categories.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "escalator/BaseAlarmData.h"
#include "escalator/EscalatorUtils.h"
#include "log_capture.h"

namespace {

// Checks the escalator event vocabulary: the text names of event types, statuses and phases, the
// default and cloned state of BaseAlarmData, and the three list printers. The fixture inherits log
// capture from LogCaptureTest, so each test reads what was logged through log() and empties it
// with clear_log(). The clone tests build a copy inside a caller's byte buffer and end its
// lifetime by calling the destructor directly, because that storage is never passed to delete. The
// printer test sets the category switches and the global log_open_print before each round of
// printing and turns the master switch back on afterwards.
class EventModelTest : public LogCaptureTest {};

// Values -1 to 11 reach one past each end of the named ranges: types have names for 1 to 10 and
// statuses for 1 to 3, and every other value must come back as "Unknown(n)" with the number
// written out.
TEST_F(EventModelTest, NamesOfTypesPhasesAndStatuses) {
    struct {
        int value;
        const char* type;
        const char* status;
    } cases[] = {{-1, "Unknown(-1)", "Unknown(-1)"},
                 {0, "Unknown(0)", "Unknown(0)"},
                 {1, "BabyStroller", "Start"},
                 {2, "Falldown", "Running"},
                 {3, "EntranceStack", "Finish"},
                 {4, "ExitStack", "Unknown(4)"},
                 {5, "WrongDirection", "Unknown(5)"},
                 {6, "StretchHead", "Unknown(6)"},
                 {7, "EntranceStay", "Unknown(7)"},
                 {8, "ExitStay", "Unknown(8)"},
                 {9, "Luggage", "Unknown(9)"},
                 {10, "Child", "Unknown(10)"},
                 {11, "Unknown(11)", "Unknown(11)"}};
    for (const auto& tc : cases) {
        // The input value is attached to any failure, because all thirteen cases run through the
        // same two checks.
        SCOPED_TRACE(tc.value);
        EXPECT_EQ(event_type_to_string(static_cast<escalator_event_type_t>(tc.value)), tc.type);
        EXPECT_EQ(event_status_to_string(static_cast<escalator_event_status_t>(tc.value)), tc.status);
    }
    // Every phase from START to one past END, including that out-of-range value, is expected to
    // print "None".
    for (int phase = ESCALATOR_EVENT_PHASE_START; phase <= ESCALATOR_EVENT_PHASE_END + 1; ++phase) {
        EXPECT_EQ(event_phase_to_string(static_cast<escalator_event_phase_t>(phase)), "None") << phase;
    }
}

TEST_F(EventModelTest, FreshAlarmIsUnknownAndACloneSharesItsHistories) {
    BaseAlarmData alarm;
    EXPECT_EQ(alarm.m_alarm_type, ESCALATOR_EVENT_TYPE_UNKNOWN);
    EXPECT_EQ(alarm.m_event_phase, ESCALATOR_EVENT_PHASE_UNKNOWN);

    alarm.m_alarm_type = ESCALATOR_EVENT_TYPE_WRONG_DIRECTION;
    alarm.m_event_phase = ESCALATOR_EVENT_PHASE_WRONG_DIRECTION;
    // The history is reached through a shared pointer, so the clone copies the pointer and not the
    // points, and the size check below depends on that.
    alarm.detect_object.m_kalman_location_history->push_back(cv::Point3d(1, 2, 3));
    // The buffer is aligned and sized for exactly one record, the smallest storage that clone
    // accepts.
    alignas(BaseAlarmData) uint8_t buffer[sizeof(BaseAlarmData)];
    BaseAlarmData* copy = alarm.clone(buffer, sizeof(buffer));
    // When the buffer is already aligned, the copy is built at its first byte, so the returned
    // pointer equals the buffer address.
    ASSERT_EQ(static_cast<void*>(copy), static_cast<void*>(buffer));
    EXPECT_EQ(copy->m_alarm_type, ESCALATOR_EVENT_TYPE_WRONG_DIRECTION);
    EXPECT_EQ(copy->m_event_phase, ESCALATOR_EVENT_PHASE_WRONG_DIRECTION);
    // This point is pushed after cloning, yet the copy sees two points, because both records hold
    // one history object.
    alarm.detect_object.m_kalman_location_history->push_back(cv::Point3d(4, 5, 6));
    EXPECT_EQ(copy->detect_object.m_kalman_location_history->size(), 2u);
    EXPECT_EQ(copy->detect_object.m_kalman_location_history.get(), alarm.detect_object.m_kalman_location_history.get());
    // There are two owners: the original and the clone.
    EXPECT_EQ(alarm.detect_object.m_kalman_location_history.use_count(), 2);
    // The copy was built in place, so only an explicit destructor call releases its share and
    // brings the count back to 1; the buffer itself is stack storage.
    copy->~BaseAlarmData();
    EXPECT_EQ(alarm.detect_object.m_kalman_location_history.use_count(), 1);
}

TEST_F(EventModelTest, CloneRefusesABufferThatCannotHoldTheRecord) {
    BaseAlarmData alarm;
    // The extra alignof bytes make room for an aligned record that starts at buffer + alignof.
    alignas(BaseAlarmData) uint8_t buffer[sizeof(BaseAlarmData) + alignof(BaseAlarmData)];
    EXPECT_EQ(alarm.clone(nullptr, sizeof(buffer)), nullptr);
    EXPECT_EQ(alarm.clone(buffer, sizeof(BaseAlarmData) - 1), nullptr);
    // clone does not move a misaligned start forward: buffer + 1 is refused, even though after
    // alignof - 1 bytes of padding the remaining bytes would still hold exactly one record.
    EXPECT_EQ(alarm.clone(buffer + 1, sizeof(buffer) - 1), nullptr);
    BaseAlarmData* exact = alarm.clone(buffer, sizeof(BaseAlarmData));
    ASSERT_NE(exact, nullptr);
    exact->~BaseAlarmData();
    // An aligned start with exactly sizeof bytes is accepted even when it is not the first byte of
    // the buffer.
    BaseAlarmData* shifted = alarm.clone(buffer + alignof(BaseAlarmData), sizeof(BaseAlarmData));
    ASSERT_NE(shifted, nullptr);
    shifted->~BaseAlarmData();
}

TEST_F(EventModelTest, PrintersPrintOnlyWithTheirCategoryAndTheMasterSwitch) {
    // Sizes 1, 2 and 3 give each printer a distinct header in the log: "cnn:(1)", "inner:(2)" and
    // "objects:(3)".
    const std::vector<cnn_object_t> cnn(1);
    const std::vector<inner_cnn_object_t> inner(2);
    const std::vector<ObjMeta> objects(3);
    struct {
        bool category, other_category, master;
    } cases[] = {{true, false, true}, {false, true, true}, {true, true, false}, {false, false, true}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.category << tc.other_category << tc.master);
        escalator_log_config_t switches;
        switches.open_stay_log = tc.category;
        switches.open_congestion_log = tc.other_category;
        // The switches are set again in every round, so settings from the previous case do not
        // carry over.
        escalator_init_log(switches);
        log_open_print = tc.master;
        clear_log();
        escalator_print_cnn_object_list(ESCALATOR_LOG_TYPE_STAY, "cnn", cnn);
        escalator_print_inner_cnn_object_list(ESCALATOR_LOG_TYPE_STAY, "inner", inner);
        escalator_print_object_list(ESCALATOR_LOG_TYPE_STAY, "objects", objects);
        // log_open_print is a global, so it is restored before the assertions to keep later
        // logging switched on.
        log_open_print = true;
        // Only the first case, {true, false, true}, prints; each of the other three must leave the
        // log untouched.
        const bool printed = tc.category && tc.master;
        EXPECT_EQ(log().find("cnn:(1)\n") != std::string::npos, printed) << log();
        EXPECT_EQ(log().find("inner:(2)\n") != std::string::npos, printed) << log();
        EXPECT_EQ(log().find("objects:(3)\n") != std::string::npos, printed) << log();
        if (!printed) {
            // The log must be completely empty, not merely lack the three headers.
            EXPECT_EQ(log(), "");
        }
    }
}

}  // namespace
