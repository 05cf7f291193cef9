// The input core's rules for what a driver reports, and where the preload
// library sends a generic netlink request: plain functions over small fixtures.
#include <gtest/gtest.h>
#include <linux/genetlink.h>
#include <linux/input.h>
#include <linux/netlink.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/input_model.h"
#include "sim/wlan_driver.h"

namespace {

using sim::InputValue;

// A small touch panel in the codes of linux/input.h: key 330 is BTN_TOUCH, axis 47 the slot (0 to
// 9), 53 the MT X position with a fuzz of 8, 57 the tracking id and 0 ABS_X. What is not listed
// here, the device does not have.
const char kPanel[] = "name panel\nkeys 330\nabs 47 0 9\nabs 53 0 1079 8\nabs 57 0 65535\nabs 0 0 100\n";

// Writes each event as type:code=value and a space, so 0:0=0 is the SYN_REPORT that closes a frame
// and an empty string means that nothing came through.
std::string text(const std::vector<InputValue>& events) {
    std::string s;
    for (const InputValue& e : events) s += std::to_string(e.type) + ":" + std::to_string(e.code) + "=" + std::to_string(e.value) + " ";
    return s;
}

TEST(InputCore, DropsWhatTheKernelDrops) {
    // With a fuzz of 8, a change of less than 4 keeps the old value: 503 after 500 is dropped, and
    // its frame with it. A change of less than 8 is smoothed to (3 * old + new) / 4, so 506 gives
    // (1500 + 506) / 4 = 501. A slot change is held back until a value follows, so of slots 2 and
    // 3 only 3 is told. A slot past the last is ignored, and the value after it goes to the
    // current slot.
    struct Case {
        const char* what;
        std::vector<InputValue> in;
        const char* out;
    } cases[] = {
        {"an empty frame", {{EV_SYN, SYN_REPORT, 0}}, ""},
        {"a key already up", {{EV_KEY, BTN_TOUCH, 0}, {EV_SYN, SYN_REPORT, 0}}, ""},
        {"a key it does not have", {{EV_KEY, KEY_POWER, 1}, {EV_SYN, SYN_REPORT, 0}}, ""},
        {"a type it does not have", {{EV_REL, REL_X, 3}, {EV_SYN, SYN_REPORT, 0}}, ""},
        {"press, repeat, the same press", {{EV_KEY, BTN_TOUCH, 1}, {EV_KEY, BTN_TOUCH, 2}, {EV_KEY, BTN_TOUCH, 1}, {EV_SYN, SYN_REPORT, 0}},
         "1:330=1 1:330=2 0:0=0 "},
        {"an axis value it holds", {{EV_ABS, ABS_X, 0}, {EV_SYN, SYN_REPORT, 0}}, ""},
        {"the slot it is in", {{EV_ABS, ABS_MT_SLOT, 0}, {EV_ABS, ABS_MT_TRACKING_ID, 5}, {EV_SYN, SYN_REPORT, 0}}, "3:57=5 0:0=0 "},
        {"a slot change, told with its first value",
         {{EV_ABS, ABS_MT_SLOT, 2}, {EV_ABS, ABS_MT_SLOT, 3}, {EV_ABS, ABS_MT_TRACKING_ID, 6}, {EV_ABS, ABS_MT_TRACKING_ID, 6},
          {EV_SYN, SYN_REPORT, 0}},
         "3:47=3 3:57=6 0:0=0 "},
        {"a slot past the last", {{EV_ABS, ABS_MT_SLOT, 10}, {EV_ABS, ABS_MT_TRACKING_ID, 7}, {EV_SYN, SYN_REPORT, 0}}, "3:57=7 0:0=0 "},
        {"within the fuzz: smoothed or kept",
         {{EV_ABS, ABS_MT_POSITION_X, 500}, {EV_SYN, SYN_REPORT, 0}, {EV_ABS, ABS_MT_POSITION_X, 503}, {EV_SYN, SYN_REPORT, 0},
          {EV_ABS, ABS_MT_POSITION_X, 506}, {EV_SYN, SYN_REPORT, 0}},
         "3:53=500 0:0=0 3:53=501 0:0=0 "},
        {"a frame without its report waits", {{EV_ABS, ABS_X, 40}}, ""},
    };
    for (const Case& c : cases) {
        sim::InputDescription d;
        char bad[64];
        ASSERT_TRUE(sim::input_parse(kPanel, &d, bad)) << bad;
        // Fresh for each case, as held keys, axis values and the slot decide what is dropped.
        sim::InputLive live;
        sim::input_live_init(d, &live);
        std::vector<InputValue> out;
        // Events reach out only when a SYN_REPORT closes their frame, so the last case yields
        // nothing.
        for (const InputValue& e : c.in) sim::input_core_event(d, &live, e, &out);
        EXPECT_EQ(text(out), c.out) << c.what;
    }
}

// Formats a live state as text, parses it back and compares. The events set a contact in slot 4
// and a held key, then leave an ABS_X without its report, so that slots, keys and an open frame
// all have something to lose.
TEST(InputCore, LiveStateSurvivesItsText) {
    sim::InputDescription d;
    char bad[64];
    ASSERT_TRUE(sim::input_parse(kPanel, &d, bad));
    sim::InputLive live, back;
    sim::input_live_init(d, &live);
    std::vector<InputValue> out;
    for (const InputValue& e : std::vector<InputValue>{{EV_ABS, ABS_MT_SLOT, 4}, {EV_ABS, ABS_MT_TRACKING_ID, 9},
                                                       {EV_KEY, BTN_TOUCH, 1}, {EV_SYN, SYN_REPORT, 0}, {EV_ABS, ABS_X, 12}})
        sim::input_core_event(d, &live, e, &out);
    live.grab = ".readers/event1.10.1";
    live.grab_pid = 10;
    live.readers.push_back(sim::InputReader{"event1", 11, 1, true, sim::kInputEventSize32});
    ASSERT_TRUE(sim::input_live_parse(sim::input_live_format(live), d, &back));
    // Comparing the two texts covers whatever the format carries; the checks below look at single
    // fields, which a loss on both sides would otherwise hide.
    EXPECT_EQ(sim::input_live_format(back), sim::input_live_format(live));
    // The per-slot values are indexed from ABS_MT_TOUCH_MAJOR (48), so the tracking id (57) is at
    // index 9. Slot 0 was never touched and keeps -1.
    EXPECT_EQ(back.mt[4][ABS_MT_TRACKING_ID - ABS_MT_TOUCH_MAJOR], 9);
    EXPECT_EQ(back.mt[0][ABS_MT_TRACKING_ID - ABS_MT_TOUCH_MAJOR], -1) << "no contact";
    EXPECT_EQ(back.abs[ABS_MT_SLOT], 4);
    ASSERT_EQ(back.pending.size(), 1u) << "the frame not yet reported";
    EXPECT_EQ(back.keys, std::vector<int>{BTN_TOUCH});
    ASSERT_NE(sim::input_reader(back, "event1"), nullptr);
    EXPECT_TRUE(sim::input_reader(back, "event1")->revoked);
    EXPECT_EQ(sim::input_reader(back, "event1")->event_size, sim::kInputEventSize32) << "an ARM reader";
}

// Each reader gets the records of its own build: a 32-bit one 16 bytes, a
// 64-bit one 24; the one of this build is what its struct input_event reads.
TEST(InputCore, EventRecordsInEachReadersLayout) {
    // The bytes are little-endian: 123456 is 0x1e240 and becomes 40 e2 01 00, and key 114 becomes
    // 72 00. In the 24-byte record seconds and microseconds take eight bytes each; type, code and
    // value keep their size.
    const struct {
        int size;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {16, {0x44, 0x33, 0x22, 0x11, 0x40, 0xe2, 0x01, 0x00, 0x01, 0x00, 0x72, 0x00, 0xff, 0xff, 0xff, 0xff}},
        {24, {0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 0x40, 0xe2, 0x01, 0x00, 0, 0, 0, 0,
              0x01, 0x00, 0x72, 0x00, 0xff, 0xff, 0xff, 0xff}},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> out(static_cast<size_t>(c.size));
        ASSERT_TRUE(sim::input_event_encode(c.size, 0x11223344, 123456, EV_KEY, KEY_VOLUMEDOWN, -1, out.data()));
        EXPECT_EQ(out, c.bytes) << c.size;
        // Only the record with this build's size can be read back through its own struct
        // input_event.
        if (c.size != static_cast<int>(sizeof(input_event))) continue;
        input_event e;
        memcpy(&e, out.data(), sizeof e);
        EXPECT_EQ(e.input_event_sec, 0x11223344);
        EXPECT_EQ(e.input_event_usec, 123456);
        EXPECT_EQ(e.code, KEY_VOLUMEDOWN);
        EXPECT_EQ(e.value, -1);
    }
    unsigned char out[32];
    EXPECT_FALSE(sim::input_event_encode(20, 0, 0, EV_KEY, 1, 1, out)) << "no build has such a record";
}

TEST(InputCore, DescriptionsRefuseWhatNoDeviceHas) {
    sim::InputDescription d;
    char bad[64];
    // In turn: three ids where four are needed, an id over 16 bits, a key past the last (767), an
    // axis given twice, a property past 31, a repeat delay without its period, and a negative
    // switch.
    for (const char* wrong : {"id 1 2 3", "id 0x10000 0 0 0", "keys 768", "abs 53 0 9\nabs 53 0 9", "props 32", "rep 250", "sws -1"})
        EXPECT_FALSE(sim::input_parse(wrong, &d, bad)) << wrong;
    // The numbers after an axis are minimum, maximum, fuzz, flat and resolution. A bare rep is
    // accepted and takes the defaults, while one number alone is refused above.
    ASSERT_TRUE(sim::input_parse("name k\nid 0x3 0x45e 0x7 0x111\nuniq U1\nrep\nabs 0 0 9 1 2 3", &d, bad)) << bad;
    EXPECT_EQ(d.vendor, 0x45e);
    EXPECT_TRUE(d.has_uniq);
    EXPECT_FALSE(d.has_phys);
    EXPECT_EQ(d.rep_delay, 250) << "the input core's default";
    EXPECT_EQ(d.abs[0].resolution, 3);
}

// A generic netlink datagram: header, generic header and attributes.
std::string genl(uint16_t type, uint16_t flags, uint8_t cmd, const std::string& attrs = "") {
    // The length covers both headers and the attributes: 16 + 4 = 20 bytes without attributes.
    nlmsghdr h{static_cast<uint32_t>(NLMSG_LENGTH(GENL_HDRLEN) + attrs.size()), type, flags, 1, 0};
    genlmsghdr g{cmd, 1, 0};
    return std::string(reinterpret_cast<const char*>(&h), sizeof h) + std::string(reinterpret_cast<const char*>(&g), sizeof g) + attrs;
}

// The attribute's length field leaves out the padding, but the next attribute starts on a multiple
// of 4. A 2-byte id has length 6 and takes 8 bytes.
std::string attr(uint16_t type, const std::string& payload) {
    nlattr a{static_cast<uint16_t>(NLA_HDRLEN + payload.size()), type};
    std::string s(reinterpret_cast<const char*>(&a), sizeof a);
    s += payload;
    s.append(NLA_ALIGN(s.size()) - s.size(), '\0');
    return s;
}

TEST(WlanRoute, TheDriverTakesItsFamilyAndWhatTheControllerIsAskedOfIt) {
    const uint16_t id = 1022, other = 0x15;
    // The id travels as two bytes in the host's order, which is why it is copied from memory.
    const std::string by_id = attr(CTRL_ATTR_FAMILY_ID, std::string(reinterpret_cast<const char*>(&id), 2));
    const std::string other_id = attr(CTRL_ATTR_FAMILY_ID, std::string(reinterpret_cast<const char*>(&other), 2));
    // The lengths given with the names count the closing NUL, so "wlan_rf" is 8 bytes. The last
    // case is cut to 10 bytes, less than the 16 of a netlink header, and must be turned down on
    // its length.
    struct Case {
        const char* what;
        std::string msg;
        bool serves;
    } cases[] = {
        {"the family's request", genl(1022, NLM_F_REQUEST, 6), true},
        {"the family's message without the request flag", genl(1022, NLM_F_ACK, 6), true},
        {"another family", genl(0x15, NLM_F_REQUEST, 1), false},
        {"the dump of every family", genl(GENL_ID_CTRL, NLM_F_REQUEST | NLM_F_DUMP, CTRL_CMD_GETFAMILY), true},
        {"by its id", genl(GENL_ID_CTRL, NLM_F_REQUEST, CTRL_CMD_GETFAMILY, by_id), true},
        {"by its name", genl(GENL_ID_CTRL, NLM_F_REQUEST, CTRL_CMD_GETFAMILY, attr(CTRL_ATTR_FAMILY_NAME, std::string("wlan_rf", 8))), true},
        {"by another name", genl(GENL_ID_CTRL, NLM_F_REQUEST, CTRL_CMD_GETFAMILY, attr(CTRL_ATTR_FAMILY_NAME, std::string("wlan_rfx", 9))), false},
        {"the name decides over the id",
         genl(GENL_ID_CTRL, NLM_F_REQUEST, CTRL_CMD_GETFAMILY, by_id + attr(CTRL_ATTR_FAMILY_NAME, std::string("nlctrl", 7))), false},
        {"another id", genl(GENL_ID_CTRL, NLM_F_REQUEST, CTRL_CMD_GETFAMILY, other_id), false},
        {"another controller command", genl(GENL_ID_CTRL, NLM_F_REQUEST, CTRL_CMD_GETPOLICY, by_id), false},
        {"a header cut short", genl(GENL_ID_CTRL, NLM_F_REQUEST, CTRL_CMD_GETFAMILY, by_id).substr(0, 10), false},
    };
    for (const Case& c : cases) EXPECT_EQ(sim::wlan_driver_serves(c.msg.data(), c.msg.size()), c.serves) << c.what;
}

}  // namespace
