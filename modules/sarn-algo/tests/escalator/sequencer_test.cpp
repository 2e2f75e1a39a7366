// Event sequencer: admission, silence, priorities, phase changes and finishing.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config_fixture.h"
#include "escalator/EscalatorEventSequence.h"
#include "escalator/EscalatorUtils.h"
#include "event_test.h"

namespace {

// Fixture helpers: the shared sequence config, alarm construction, and a one-line rendering of
// event lists so that whole outputs can be compared as strings.
class SequencerTest : public EventTest {
protected:
    // 10 frames per second, last duration 1.0 s, silent duration 2.0 s; entrance
    // stay LOW, exit stay HIGH.
    static escalator_event_sequence_config_t config() {
        return passenger_builder::escalator().track_config.sequence_config;
    }
    static BaseAlarmData alarm(escalator_event_type_t type, escalator_event_phase_t phase) {
        BaseAlarmData a;
        a.m_alarm_type = type;
        a.m_event_phase = phase;
        return a;
    }
    // Renders each event as id:type:phase:status with a trailing space. The phase is printed as
    // its integer, which the expected strings show as 9 for entrance stay phase I.
    static std::string text(const std::vector<escalator_unsafe_event_t>& events) {
        std::string s;
        for (const escalator_unsafe_event_t& e : events) {
            s += std::to_string(e.id) + ":" + event_type_to_string(e.type) + ":" + std::to_string(e.phase) + ":" +
                 event_status_to_string(e.status) + " ";
        }
        return s;
    }
};

// Built once by immediately invoked lambdas, so the alarms can be const and shared by every test.
const BaseAlarmData kEntranceStay = [] {
    BaseAlarmData a;
    a.m_alarm_type = ESCALATOR_EVENT_TYPE_ENTRANCE_STAY;
    a.m_event_phase = ESCALATOR_EVENT_PHASE_ENTRANCE_STAY_PHASE_I;
    return a;
}();
const BaseAlarmData kExitStay = [] {
    BaseAlarmData a;
    a.m_alarm_type = ESCALATOR_EVENT_TYPE_EXIT_STAY;
    a.m_event_phase = ESCALATOR_EVENT_PHASE_EXIT_STAY_PHASE_I;
    return a;
}();

TEST_F(SequencerTest, StartsRunsQuietlyAndFinishesAfterTheMissLimit) {
    EscalatorEventSequence sequencer(10, config());
    std::vector<escalator_unsafe_event_t> out;
    // A new type is admitted at once and handed out as Start. The repeat at frame 2 only keeps the
    // event Running, so out stays empty.
    sequencer.sequence(1, {kEntranceStay}, out);
    EXPECT_EQ(text(out), "1:EntranceStay:9:Start ");
    EXPECT_EQ(log(), "image index:1, (id:1, type:EntranceStay, phase:None, status:Start)\n");
    sequencer.sequence(2, {kEntranceStay}, out);
    EXPECT_TRUE(out.empty());
    std::vector<escalator_unsafe_event_t> current;
    sequencer.get_current_event_list(current);
    EXPECT_EQ(text(current), "1:EntranceStay:9:Running ");

    // No alarm from frame 3 on: the tenth miss (frame 12) finishes it.
    for (int frame = 3; frame <= 11; ++frame) {
        sequencer.sequence(frame, {}, out);
        EXPECT_TRUE(out.empty()) << frame;
    }
    // Clears the log so that only frame 12's line is compared.
    clear_log();
    // The last alarm was at frame 2, so frame 12 is the tenth frame without one: a last duration
    // of 1.0 s at 10 fps.
    sequencer.sequence(12, {}, out);
    EXPECT_EQ(text(out), "1:EntranceStay:9:Finish ");
    EXPECT_EQ(log(), "image index:12, (id:1, type:EntranceStay, phase:None, status:Finish)\n");
    sequencer.get_current_event_list(current);
    // A finished event leaves the current list.
    EXPECT_TRUE(current.empty());
}

// The same rule counted from frame 1: the misses are frames 2 .. 11, and the tenth falls at frame
// 11.
TEST_F(SequencerTest, WithoutAlarmsFromFrameTwoFrameElevenFinishes) {
    EscalatorEventSequence sequencer(10, config());
    std::vector<escalator_unsafe_event_t> out;
    sequencer.sequence(1, {kEntranceStay}, out);
    for (int frame = 2; frame <= 10; ++frame) {
        sequencer.sequence(frame, {}, out);
        ASSERT_TRUE(out.empty()) << frame;
    }
    sequencer.sequence(11, {}, out);
    EXPECT_EQ(text(out), "1:EntranceStay:9:Finish ");
}

TEST_F(SequencerTest, PhaseChangeIsHandedOutAsRunning) {
    EscalatorEventSequence sequencer(10, config());
    std::vector<escalator_unsafe_event_t> out;
    sequencer.sequence(1, {kEntranceStay}, out);
    // A phase change of an open event is handed out as Running with the new phase.
    sequencer.sequence(2, {alarm(ESCALATOR_EVENT_TYPE_ENTRANCE_STAY, ESCALATOR_EVENT_PHASE_ENTRANCE_STAY_PHASE_II)},
                       out);
    EXPECT_EQ(text(out), "1:EntranceStay:10:Running ");
    // Two alarms of one type: the last one decides the phase.
    sequencer.sequence(3, {kEntranceStay, alarm(ESCALATOR_EVENT_TYPE_ENTRANCE_STAY, ESCALATOR_EVENT_PHASE_UNKNOWN)},
                       out);
    // The UNKNOWN alarm came last, so its phase 0 replaces phase I.
    EXPECT_EQ(text(out), "1:EntranceStay:0:Running ");
}

TEST_F(SequencerTest, HigherPriorityBreaksTheSilenceLowerWaitsItOut) {
    struct {
        const char* name;
        event_priority_level_t exit_priority;
        int admitted_at;  // frame of the exit stay event's admission
    } cases[] = {{"HIGH over LOW in frame 5", EVENT_PRIORITY_LEVEL_HIGH, 5},
                 {"LOW after more than 20 calls", EVENT_PRIORITY_LEVEL_LOW, 23},
                 {"UNDEFINED after more than 20 calls", EVENT_PRIORITY_LEVEL_UNDEFINED, 23}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        escalator_event_sequence_config_t c = config();
        c.priority_level_exit_stay = tc.exit_priority;
        c.last_duration = 100.0;  // nothing finishes by missing
        EscalatorEventSequence sequencer(10, c);
        std::vector<escalator_unsafe_event_t> out;
        sequencer.sequence(1, {kEntranceStay}, out);
        // Calls 2 .. 4 carry no alarm but still count toward the silence.
        for (int frame = 2; frame <= 4; ++frame) {
            sequencer.sequence(frame, {}, out);
        }
        // Calls 2 .. 4 without alarms, then refused alarms: call 23 is the 21st
        // since the admission.
        int admitted = 0;
        for (int frame = 5; frame <= 30 && admitted == 0; ++frame) {
            sequencer.sequence(frame, {kExitStay}, out);
            if (!out.empty()) {
                admitted = frame;
                // Admitting the new event finishes the open one in the same output.
                EXPECT_EQ(text(out), "1:EntranceStay:9:Finish 2:ExitStay:11:Start ");
            }
        }
        // HIGH beats LOW at once. LOW against LOW, and UNDEFINED, both wait until the silence of
        // 2.0 s at 10 fps, 20 frames, has passed.
        EXPECT_EQ(admitted, tc.admitted_at);
    }
}

TEST_F(SequencerTest, AnEventOlderThan300FramesFinishesAndTheNextFrameOpensANewOne) {
    EscalatorEventSequence sequencer(10, config());
    std::vector<escalator_unsafe_event_t> out;
    // The alarm repeats every frame, so the event never misses.
    sequencer.sequence(1, {kEntranceStay}, out);
    for (int frame = 2; frame <= 301; ++frame) {
        sequencer.sequence(frame, {kEntranceStay}, out);
        ASSERT_TRUE(out.empty()) << frame;
    }
    // Frame 302 is 301 frames after the start: the event finishes although its alarm is still
    // present, and no new event opens in the same call.
    sequencer.sequence(302, {kEntranceStay}, out);
    EXPECT_EQ(text(out), "1:EntranceStay:9:Finish ");
    // The next call admits the same type as a new event with the next id.
    sequencer.sequence(303, {kEntranceStay}, out);
    EXPECT_EQ(text(out), "2:EntranceStay:9:Start ");
}

TEST_F(SequencerTest, ClearKeepsTheNumbersAndLastDurationZeroFinishesNextCall) {
    escalator_event_sequence_config_t c = config();
    c.priority_level_exit_stay = EVENT_PRIORITY_LEVEL_HIGH;
    EscalatorEventSequence sequencer(10, c);
    std::vector<escalator_unsafe_event_t> out;
    sequencer.sequence(1, {kEntranceStay}, out);
    sequencer.sequence(2, {kExitStay}, out);
    // clear() empties the current list, but the id counter carries on, so the next event admitted
    // is number 3.
    sequencer.clear();
    std::vector<escalator_unsafe_event_t> current;
    sequencer.get_current_event_list(current);
    EXPECT_TRUE(current.empty());
    for (int frame = 3; frame <= 23; ++frame) {  // more than 20 calls since event 2
        sequencer.sequence(frame, {}, out);
    }
    sequencer.sequence(24, {kEntranceStay}, out);
    EXPECT_EQ(text(out), "3:EntranceStay:9:Start ");

    // With last duration 0 the miss limit is zero frames, so the second call finishes the event
    // even though its alarm is present.
    c.last_duration = 0;
    EscalatorEventSequence quick(10, c);
    quick.sequence(1, {kEntranceStay}, out);
    quick.sequence(2, {kEntranceStay}, out);
    EXPECT_EQ(text(out), "1:EntranceStay:9:Finish ");
}

TEST_F(SequencerTest, PrioritiesByTypeAndUnknownOnlyThroughSilence) {
    escalator_event_sequence_config_t c = config();
    // Listed in the order of type numbers 1 .. 10 that the loop below expects.
    event_priority_level_t* fields[] = {
        &c.priority_level_babystroller, &c.priority_level_falldown, &c.priority_level_entrance_stack,
        &c.priority_level_exit_stack,   &c.priority_level_retrograde, &c.priority_level_stretch_head,
        &c.priority_level_entrance_stay, &c.priority_level_exit_stay, &c.priority_level_luggage,
        &c.priority_level_child};
    for (int i = 0; i < 10; ++i) {
        *fields[i] = static_cast<event_priority_level_t>(100 + i);
    }
    EscalatorEventSequence sequencer(10, c);
    for (int type = 1; type <= 10; ++type) {
        EXPECT_EQ(sequencer.priority_level_of_type(static_cast<escalator_event_type_t>(type)), 100 + type - 1);
    }
    // Types outside 1 .. 10, here 0 and 11, map to UNDEFINED.
    EXPECT_EQ(sequencer.priority_level_of_type(ESCALATOR_EVENT_TYPE_UNKNOWN), EVENT_PRIORITY_LEVEL_UNDEFINED);
    EXPECT_EQ(sequencer.priority_level_of_type(static_cast<escalator_event_type_t>(11)), EVENT_PRIORITY_LEVEL_UNDEFINED);

    EscalatorEventSequence plain(10, config());
    std::vector<escalator_unsafe_event_t> out;
    const BaseAlarmData unknown = alarm(ESCALATOR_EVENT_TYPE_UNKNOWN, ESCALATOR_EVENT_PHASE_UNKNOWN);
    // Even an UNKNOWN-type alarm with UNDEFINED priority is admitted, but only because a new
    // sequencer counts as long silent.
    plain.sequence(1, {unknown}, out);  // 1000 calls since the last admission
    EXPECT_EQ(text(out), "1:Unknown(0):0:Start ");
}

}  // namespace
