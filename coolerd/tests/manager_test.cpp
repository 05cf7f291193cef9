// Sensors, actions and the manager's event queue and requests, in-process.
#include <gtest/gtest.h>
#include <cutils/properties.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "governor.h"
#include "manager.h"
#include "testsupport/testsupport.h"
#include "three_sensors.h"

namespace {

const char kNormal[] = "/system/etc/thermalSensorsConfig.xml";

// Each test gets its own device root, log capture and manager. Members are destroyed in reverse
// order, so the manager goes first, while the root and the capture still exist.
class Manager : public ::testing::Test {
protected:
    void SetUp() override {
        root.write(kNormal, threeSensors());
        // The nodes must exist before an action runs, since an action writes only into a node that
        // is already there. Without them the actions would log a failed open and no do line.
        for (const char* n : {"/sys/n0", "/sys/n1", "/sys/n2"}) root.write(n, "");
        manager.loadSensors();
        ASSERT_EQ(manager.sensors().size(), 3u);
    }
    // The writes the actions logged, in order.
    std::vector<std::string> actionsRun() const {
        std::vector<std::string> out;
        for (const std::string& m : log.messages("ThermalActionCommon")) out.push_back(m);
        return out;
    }
    testsupport::TempDeviceRoot root;
    testsupport::LogCapture log;
    ThermalManager manager;
};

TEST_F(Manager, SwitchingOffSnapsEveryGovernorBackOnceAndOnRunsNothing) {
    ThermalSensor* hot = manager.sensors()[1];
    // 60000 is above the 55000 of the hot level, yet the first evaluation returns 0 and only the
    // second reports a move with 1. doActions then writes the argument of the position reached,
    // h1.
    hot->setCurrentTemperature(60000);
    ASSERT_EQ(hot->evaluate(), 0);
    ASSERT_EQ(hot->evaluate(), 1);
    hot->doActions();
    ASSERT_EQ(root.read("/sys/n1"), "h1");

    manager.setGovernors(false);
    EXPECT_EQ(manager.handlePendingEvents(), 3);
    // The h1 line comes from the direct doActions call above. The three after it come from the
    // events, in sensor order, and each governor runs its rest action, including the two that were
    // at rest already.
    EXPECT_EQ(actionsRun(), (std::vector<std::string>{
                                "do,===>f, mArg:h1, mFileNode:/sys/n1",
                                "do,===>f, mArg:d0, mFileNode:/sys/n0",
                                "do,===>f, mArg:d1, mFileNode:/sys/n1",
                                "do,===>f, mArg:d2, mFileNode:/sys/n2",
                            }));
    EXPECT_EQ(root.read("/sys/n1"), "d1");
    EXPECT_EQ(manager.governorsEnabled(), 0);

    // A repeated switch-off is not filtered out before the queue: it still yields one event per
    // sensor. The count of 4 below is the one h1 write plus the three rest writes.
    manager.setGovernors(false);
    EXPECT_EQ(manager.handlePendingEvents(), 3);
    manager.setGovernors(true);
    EXPECT_EQ(manager.handlePendingEvents(), 3);
    EXPECT_EQ(actionsRun().size(), 4u);  // neither the second switch-off nor the switch-on ran anything
    EXPECT_EQ(manager.governorsEnabled(), 1);

    const auto lines = log.messages("ThermalManager");
    for (const char* want : {"send EVENT_GOVDIS, sensor=s0", "received EVENT_GOVDIS, sensor=s2",
                             "send EVENT_GOVEN, sensor=s1", "received EVENT_GOVDEN, sensor=s1"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
}

TEST_F(Manager, TheFirstSensorAnswersForAll) {
    // With sensor 0 off and the others untouched the answer is 0; with sensor 0 on and the others
    // off it is 1.
    manager.sensors()[0]->governor()->setEnabled(0);
    EXPECT_EQ(manager.governorsEnabled(), 0);
    manager.sensors()[0]->governor()->setEnabled(1);
    manager.sensors()[1]->governor()->setEnabled(0);
    manager.sensors()[2]->governor()->setEnabled(0);
    EXPECT_EQ(manager.governorsEnabled(), 1);
}

// The rows run in order on one manager and build on each other: GetThmEn answers false only after
// the switch-off by uid 1000 has been handled. A message with a trailing newline or space, in
// other letter case or empty gets an empty reply. A refused switch and an accepted one also reply
// with an empty string, so the event count, 0 or 3, tells them apart.
TEST_F(Manager, RequestsAreExactAndSwitchingNeedsAPrivilegedPeer) {
    struct {
        const char* message;
        uid_t uid;
        const char* reply;
        int events;
    } rows[] = {
        {"GetThmEn", 2000, "true", 0},  {"SetThmEn\n", 0, "", 0},  {"SetThmDis ", 0, "", 0},
        {"setthmdis", 0, "", 0},        {"", 0, "", 0},            {"SetThmDis", 2000, "", 0},
        {"SetThmDis", 10023, "", 0},    {"SetThmDis", 1000, "", 3}, {"GetThmEn", 10023, "false", 0},
        {"SetThmEn", 0, "", 3},         {"GetThmEn", 0, "true", 0},
    };
    for (const auto& r : rows) {
        EXPECT_STREQ(manager.handleRequest(r.message, r.uid), r.reply) << r.message << " from " << r.uid;
        EXPECT_EQ(manager.handlePendingEvents(), r.events) << r.message << " from " << r.uid;
    }
    const auto errors = log.messages("ThermalManager");
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        "SetThmDis from uid 2000 refused: only root and system may switch the governors"),
              errors.end());
}

TEST_F(Manager, EventsPostedFromSeveralThreadsAreAllHandled) {
    std::vector<std::thread> posters;
    for (int i = 0; i < 3; i++)
        posters.emplace_back([this, i] {
            for (int k = 0; k < 50; k++) manager.post(ThermalEvent::EVENT_TRIP, manager.sensors()[static_cast<size_t>(i)]);
        });
    for (auto& t : posters) t.join();
    // All threads are joined first, so the total is exact: 3 times 50. Events for the same sensor
    // are not merged, and each runs the single action of that sensor's rest trip, which gives 150
    // writes.
    EXPECT_EQ(manager.handlePendingEvents(), 150);
    EXPECT_EQ(actionsRun().size(), 150u);
}

// The monitor loop posts a trip event for each pass that moved the ladder,
// and the main thread then runs the new trip's actions.
TEST_F(Manager, AMonitorPassThatMovesTheLadderPostsATripEvent) {
    ThermalSensor* hot = manager.sensors()[1];
    root.write("/sys/t1", "60000");
    int passes = 0, handled = 0;
    // How many passes the move takes is left open. The limit of five ends the loop if no event
    // arrives, and the check after it then fails.
    while (handled == 0 && passes < 5) {
        EXPECT_EQ(manager.monitorStep(hot), 1) << "seconds to the next pass";
        passes++;
        handled = manager.handlePendingEvents();
    }
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(root.read("/sys/n1"), "h1");
    const auto lines = log.messages("ThermalManager");
    for (const char* want : {"send event type=1, sensor=s1", "received EVENT_TRIP, sensor=s1"})
        EXPECT_EQ(std::count(lines.begin(), lines.end(), want), 1) << want;

    for (int i = 0; i < 5; i++) manager.monitorStep(hot);
    EXPECT_EQ(manager.handlePendingEvents(), 0) << "resting on the hot trip moves nothing";
}

// A main thread that falls behind: the ladder moves twice before the first
// trip event is handled. Each event runs the position as it is when handled,
// so the trip already left ("h1") is never written and the node ends at the
// governor's latest decision.
TEST_F(Manager, ATripEventHandledLateRunsThePositionAsItIsThen) {
    ThermalSensor* hot = manager.sensors()[1];
    root.write("/sys/t1", "60000");
    manager.monitorStep(hot);  // the first pass starts hot at once
    root.write("/sys/t1", "30000");
    manager.monitorStep(hot);  // cool again: back at the rest position, without averaging
    EXPECT_EQ(manager.handlePendingEvents(), 2);
    // The two events are handled one by one and both write d1, since 30000 lies below the 55000 of
    // the hot level.
    EXPECT_EQ(actionsRun(), std::vector<std::string>(2, "do,===>f, mArg:d1, mFileNode:/sys/n1"));
    EXPECT_EQ(root.read("/sys/n1"), "d1");
}

TEST(ThermalSensor, ReadsTheFirstLineAndTreatsAnUnreadableFileAsZero) {
    testsupport::TempDeviceRoot root;
    testsupport::LogCapture log;
    ThermalSensor s;
    s.setFile("/sys/class/thermal/thermal_zone0/temp");
    root.write(s.file(), "45000\n12\n");
    EXPECT_EQ(s.readTemperature(), 45000);
    root.write(s.file(), "garbage");
    EXPECT_EQ(s.readTemperature(), 0);
    s.setFile("/sys/none");
    EXPECT_EQ(s.monitorOnce(), 1);
    EXPECT_EQ(s.currentTemperature(), 0);
    // Milliseconds become whole seconds, rounded down: 2500 gives 2. Zero and negative delays give
    // 0, not a negative pause.
    for (auto [delay, seconds] : {std::pair{999, 0}, {0, 0}, {-5000, 0}, {2500, 2}, {3000, 3}}) {
        s.setPollingDelay(delay);
        EXPECT_EQ(s.monitorOnce(), seconds) << delay;  // under a second: no pause
    }
}

// The time in milliseconds that fakeClock returns. It moves only when the test moves it, so the
// edge of the interval can be hit exactly.
int64_t g_now = 0;
int64_t fakeClock() { return g_now; }

// A sensor file that is gone, polled without pause: a line at once, then one
// a minute with the count, however often it fails or comes back in between.
TEST(ThermalSensor, ARepeatedReadFailureIsLoggedOnceAMinuteWithItsCount) {
    testsupport::TempDeviceRoot root;
    testsupport::LogCapture log;
    ThermalSensor s;
    s.setClock(fakeClock);
    s.setFile("/sys/none");
    g_now = 5000;
    for (int i = 0; i < 10000; i++) EXPECT_EQ(s.readTemperature(), 0);
    g_now += RepeatedFailure::kIntervalMs - 1;
    s.readTemperature();
    root.write("/sys/none", "41000");  // back for one read, then gone again
    EXPECT_EQ(s.readTemperature(), 41000);
    unlink(root.at("/sys/none").c_str());
    s.readTemperature();
    EXPECT_EQ(log.messages("ThermalSensor"), (std::vector<std::string>{"open /sys/none failed"}));
    // Exactly one interval has now passed since the first line. The count is 9999 + 1 + 1 + 1 =
    // 10002: the rest of the loop, the failure one millisecond before the edge, the one after the
    // unlink and the next one. The good read in between did not reset it. The failure after that
    // goes towards the third line, which says 2 although three intervals went by.
    g_now += 1;
    s.readTemperature();
    s.readTemperature();
    g_now += 3 * RepeatedFailure::kIntervalMs;
    s.readTemperature();
    EXPECT_EQ(log.messages("ThermalSensor"),
              (std::vector<std::string>{"open /sys/none failed", "open /sys/none failed, 10002 times since the last line",
                                        "open /sys/none failed, 2 times since the last line"}));
}

TEST(ThermalAction, WritesIntoAnExistingNodeOnlyAndShutdownAsksInit) {
    testsupport::TempDeviceRoot root;
    testsupport::LogCapture log;
    root.write("/sys/freq", "12345678");
    EXPECT_EQ(ThermalAction::create("f", "900", "/sys/freq")->execute(), 0);
    EXPECT_EQ(root.read("/sys/freq"), "90045678");  // no truncation, no newline
    EXPECT_EQ(ThermalAction::create("f", "1", "/sys/missing")->execute(), -1);
    EXPECT_EQ(access(root.at("/sys/missing").c_str(), F_OK), -1);  // never created

    // The shutdown action uses neither its argument nor its node: the property becomes shutdown,
    // not reboot, and the file keeps its contents.
    EXPECT_EQ(ThermalAction::create("shutdown", "reboot", "/sys/freq")->execute(), 0);
    char value[PROPERTY_VALUE_MAX];
    property_get("sys.powerctl", value, "");
    EXPECT_STREQ(value, "shutdown");
    EXPECT_EQ(root.read("/sys/freq"), "90045678");

    // The base class only logs, under its own tag. The failed write above left just the open
    // error, so a do line stands for a node that could be opened.
    ThermalAction("base", "a", "/sys/freq").execute();
    EXPECT_EQ(log.messages("ThermalActionCommon"),
              (std::vector<std::string>{"do,===>f, mArg:900, mFileNode:/sys/freq", "open /sys/missing failed!"}));
    EXPECT_EQ(log.messages("ThermalActionShutdown"),
              (std::vector<std::string>{"do,===>shutdown, mArg:reboot, mFileNode:/sys/freq"}));
    EXPECT_EQ(log.messages("ThermalAction: "), (std::vector<std::string>{"do,===>base, mArg:a, mFileNode:/sys/freq"}));
}

}  // namespace
