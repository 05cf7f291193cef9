// The input devices as an evdev tester (evtest) and the common evdev library
// (libevdev, through evemu-describe) see them: ids, names, properties,
// capabilities, axes, key and slot state, the grab, and the events devsim
// injects after the input core's filtering.
#include "tools_fixture.h"

namespace {

using simtools::count;
using simtools::PhoneTools;

using InputTools = PhoneTools;

// The part of an evtest output after its device listing.
std::string events_part(const std::string& out) {
    // The listing before the marker names the same codes, such as ABS_MT_SLOT, and would add to
    // the counts, so the cut falls at the marker. A log without it gives an empty string.
    const size_t at = out.find("Testing ...");
    return at == std::string::npos ? "" : out.substr(at);
}

TEST_F(InputTools, EvtestListsThePanelAndShowsEachEventOnce) {
    if (!have("evtest")) return;
    const std::string log = log_file("evtest");
    auto evtest = start({"evtest", root.at("/dev/input/event1")}, log);
    // Nothing is injected until evtest has printed its marker: events sent earlier could come
    // before it has the device open, and the counts below would fall short.
    ASSERT_TRUE(shows(log, "Testing ...")) << file_text(log);
    const std::string listing = file_text(log);
    for (const char* line : {"Input device ID: bus 0x18 vendor 0x0 product 0x0 version 0x1\n",
                             "Input device name: \"focaltech_ts\"\n", "Property type 1 (INPUT_PROP_DIRECT)\n",
                             "Event code 330 (BTN_TOUCH)\n", "Event code 53 (ABS_MT_POSITION_X)\n      Value      0\n"
                             "      Min        0\n      Max     1079\n",
                             "Event code 57 (ABS_MT_TRACKING_ID)\n"})
        EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
    EXPECT_EQ(listing.find("grabbed by another process"), std::string::npos) << "its grab test grabs and lets go";

    ASSERT_EQ(devsim("touch", {"360", "640"}).status, 0);
    // What the input core drops: a slot that is the current one, a key in
    // the state it has, a contact value it holds, and frames left empty.
    ASSERT_EQ(devsim("events", {"event1", "EV_ABS", "ABS_MT_SLOT", "0", "EV_SYN", "SYN_REPORT", "0", "EV_KEY", "BTN_TOUCH",
                                "0", "EV_SYN", "SYN_REPORT", "0", "EV_SYN", "SYN_REPORT", "0"})
                  .status,
              0);
    ASSERT_EQ(devsim("touch", {"100", "200"}).status, 0);  // the last events
    ASSERT_TRUE(testsupport::wait_until([&] { return count(file_text(log), "TRACKING_ID), value -1\n") == 2; }))
        << file_text(log);
    const std::string events = events_part(file_text(log));
    // Each touch: down (id, x, y, BTN_TOUCH), a step, the lift (id -1, BTN_TOUCH).
    EXPECT_EQ(count(events, "SYN_REPORT"), 6u) << events;
    // The two touches give 11 lines each: the down frame is four events and its SYN_REPORT (5),
    // the lift two and its SYN_REPORT (3), which leaves 3 for the step. An empty frame let through
    // would raise this count and the one above.
    EXPECT_EQ(count(events, "Event: time"), 22u) << events;
    EXPECT_EQ(count(events, "(ABS_MT_TRACKING_ID), value -1\n"), 2u) << events;
    EXPECT_EQ(count(events, "ABS_MT_SLOT"), 0u) << events;
}

TEST_F(InputTools, AGrabGivesOneReaderEveryEventUntilItGoes) {
    if (!have("evtest")) return;
    const std::string node = root.at("/dev/input/event0");
    const std::string grabbing = log_file("grabbing"), other = log_file("other");
    // The reader with --grab starts first, since the other one tries a grab of its own at startup
    // and reports one already held.
    auto holder = start({"evtest", "--grab", node}, grabbing);
    ASSERT_TRUE(shows(grabbing, "Testing ..."));
    auto second = start({"evtest", node}, other);
    ASSERT_TRUE(shows(other, "Testing ..."));
    EXPECT_NE(file_text(other).find("This device is grabbed by another process."), std::string::npos);

    ASSERT_EQ(devsim("key", {"115"}).status, 0);
    ASSERT_TRUE(shows(grabbing, "(KEY_VOLUMEUP), value 0\n"));
    holder.reset();  // the grabbing process ends: its grab with it
    ASSERT_EQ(devsim("key", {"114"}).status, 0);
    // The second reader gets this press without opening the node again. Events reach a reader in
    // order, so a volume-up press merely held back during the grab would be in the log by now too.
    ASSERT_TRUE(shows(other, "(KEY_VOLUMEDOWN), value 0\n")) << file_text(other);
    // The listing also names KEY_VOLUMEUP; only an event line has a value after the name, hence
    // the longer search text.
    EXPECT_EQ(file_text(other).find("KEY_VOLUMEUP), value"), std::string::npos) << "nothing reached it during the grab";
}

TEST_F(InputTools, KeyStateAsAQueryReadsIt) {
    if (!have("evtest")) return;
    const std::string node = root.at("/dev/input/event0");
    auto reader = start({"evtest", node}, log_file("evtest"));  // the events need a reader
    ASSERT_TRUE(shows(log_file("evtest"), "Testing ..."));
    // evtest --query answers through its exit status: 0 for a key that is up, 10 for one that is
    // down.
    auto query = [&] { return on_phone({"evtest", "--query", node, "EV_KEY", "KEY_POWER"}).status; };
    EXPECT_EQ(query(), 0);
    // 116 is KEY_POWER, the key the query names. Press and release are sent apart, each with its
    // own SYN_REPORT, so that the key stays down for the query between them.
    ASSERT_EQ(devsim("events", {"event0", "EV_KEY", "116", "1", "EV_SYN", "SYN_REPORT", "0"}).status, 0);
    EXPECT_EQ(query(), 10) << "held down";
    ASSERT_EQ(devsim("events", {"event0", "EV_KEY", "116", "0", "EV_SYN", "SYN_REPORT", "0"}).status, 0);
    EXPECT_EQ(query(), 0);
}

TEST_F(InputTools, TheEvdevLibraryDescribesEveryDevice) {
    if (!have("evemu-describe") || !have("evtest")) return;
    ASSERT_EQ(devsim("input", {"add", "name camera-key", "id 0x3 0x1234 0x5678 0x0111", "phys usb-1/input0", "uniq CK-1",
                               "keys 212", "rep 500 40", "sws 2"})
                  .status,
              0);
    struct Case {
        const char* node;
        std::vector<std::string> lines;
    } cases[] = {
        {"event0", {"N: sim-keypad\n", "I: 0019 0001 0001 0100\n", "P: 00 00 00 00 00 00 00 00\n"}},
        {"event1", {"N: focaltech_ts\n", "I: 0018 0000 0000 0001\n", "P: 02 00 00 00 00 00 00 00\n", "A: 35 0 1079 0 0 0\n",
                    "A: 2f 0 9 0 0 0\n"}},
        {"event2", {"N: headset-keyboard\n", "I: 0019 0001 0002 0100\n"}},
        {"event7", {"N: camera-key\n", "I: 0003 1234 5678 0111\n"}},
    };
    for (const Case& c : cases) {
        auto r = on_phone({"evemu-describe", root.at(std::string("/dev/input/") + c.node)});
        EXPECT_EQ(r.status, 0) << c.node << ": " << r.err;
        for (const std::string& line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << c.node << ": " << line << r.out;
    }
    // Repeat, switches and the unique id, as evtest lists them.
    const std::string log = log_file("evtest");
    auto evtest = start({"evtest", root.at("/dev/input/event7")}, log);
    ASSERT_TRUE(shows(log, "Testing ..."));
    // The two rep numbers come back as delay and period, and sws 2 as switch code 2, which nothing
    // has set.
    for (const char* line : {"Repeat code 0 (REP_DELAY)\n      Value    500\n", "Repeat code 1 (REP_PERIOD)\n      Value     40\n",
                             "Event code 2 (SW_HEADPHONE_INSERT) state 0\n"})
        EXPECT_NE(file_text(log).find(line), std::string::npos) << line << file_text(log);
}

TEST_F(InputTools, SlotsKeepEachContactAndASlotIsReportedWhenItChanges) {
    if (!have("evtest") || !have(simtools::kPython)) return;
    const std::string log = log_file("evtest");
    auto evtest = start({"evtest", root.at("/dev/input/event1")}, log);
    ASSERT_TRUE(shows(log, "Testing ..."));
    // A second finger in slot 1, moved; then slot 1 named again with a value it holds.
    ASSERT_EQ(devsim("events", {"event1", "EV_ABS", "ABS_MT_SLOT", "1", "EV_ABS", "ABS_MT_TRACKING_ID", "7", "EV_ABS",
                                "ABS_MT_POSITION_X", "500", "EV_SYN", "SYN_REPORT", "0", "EV_ABS", "ABS_MT_SLOT", "1",
                                "EV_ABS", "ABS_MT_POSITION_X", "510", "EV_SYN", "SYN_REPORT", "0", "EV_ABS",
                                "ABS_MT_SLOT", "1", "EV_ABS", "ABS_MT_POSITION_X", "510", "EV_SYN", "SYN_REPORT", "0"})
                  .status,
              0);
    ASSERT_TRUE(shows(log, "value 510\n"));
    const std::string events = events_part(file_text(log));
    EXPECT_EQ(count(events, "(ABS_MT_SLOT), value 1\n"), 1u) << events;
    // Of three frames two are left: the first sets id 7 and x 500, the second moves x to 510, and
    // the third repeats slot 1 and 510, so it is empty and its SYN_REPORT is dropped too.
    EXPECT_EQ(count(events, "SYN_REPORT"), 2u) << events;

    auto slots = [&](int code) {
        return on_phone({simtools::kPython, simtools::script("node_requests.py"), "mtslots", root.at("/dev/input/event1"),
                         std::to_string(code), "3"})
            .out;
    };
    // One value comes back for each of slots 0, 1 and 2; an id of -1 marks a slot without a
    // contact.
    EXPECT_EQ(slots(57), "mtslots ok -1 7 -1\n");
    EXPECT_EQ(slots(53), "mtslots ok 0 510 0\n");
    EXPECT_EQ(slots(47), "mtslots EINVAL 0 0 0\n") << "the slot number is no contact value";
}

}  // namespace
