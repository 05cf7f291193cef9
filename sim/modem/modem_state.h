// State values of the simulated modem (DEVICE_ROOT/sim/modem/<key>), for
// `devsim state modem KEY [VALUE]` and the tests.
#pragma once

namespace simmodem {

inline constexpr const char* kModel = "modem";

// Written by the modem:
inline constexpr const char* kReady = "ready";        // 1 once every channel link exists
inline constexpr const char* kReceived = "received";  // "<channel> <command>" lines, in arrival order
// Bytes written to / dropped on a feedback channel (suffix: channel name, "lte0").
inline constexpr const char* kFeedbackWritten = "feedback_written.";
inline constexpr const char* kFeedbackDropped = "feedback_dropped.";

// Read by the modem (a test or a person sets them):
inline constexpr const char* kReplies = "replies";  // the reply table, read for every command
inline constexpr const char* kAlive = "alive";      // 1: the modem is up ("Modem Alive" is sent)
// A boot with "modem=shutdown": milliseconds until the modem comes up by
// itself (default 3000; negative: only when `alive` is set to 1).
inline constexpr const char* kAliveDelay = "alive_delay_ms";
// Unsolicited output on the feedback channels 0 and 3: period (0: none) and text
// (escapes as in the reply table; unset, "+CSQ: " with the signal of kCsq).
inline constexpr const char* kFeedbackInterval = "feedback_interval_ms";
inline constexpr const char* kFeedbackText = "feedback_text";

// What the modem's own answers report (at_engine.h). Channels 0 to 2 of a
// family and CHNPTY?13 serve SIM slot 1, channels 3 and 4 and CHNPTY?14 slot 2.
inline constexpr const char* kImei = "imei";  // + slot: "imei1", "imei2"
inline constexpr const char* kSim = "sim";    // + slot: "ready", "absent", "pin" or "puk"
inline constexpr const char* kCsq = "csq";    // signal, "<rssi>,<ber>"; also the default feedback text

inline constexpr int kDefaultAliveDelayMs = 3000;
inline constexpr int kDefaultFeedbackIntervalMs = 1000;
inline constexpr const char* kDefaultImei[] = {"861234500000017", "861234500000025"};
inline constexpr const char* kDefaultCsq = "22,99";

}  // namespace simmodem
