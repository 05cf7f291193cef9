/*
 * Checks the three shapes a log record takes: the line kept in the store, the text shown to a
 * reader, and the datagram. For the line and the datagram, a record from make_record is encoded
 * and decoded again and expect_record compares the outcome, while tables of damaged input must be
 * refused. One test goes through __android_log_print instead and looks at both the captured
 * records and the store file.
 */
#include <android/log.h>
#include <gtest/gtest.h>

#include <string>

#include "platform_host/host.h"
#include "testsupport/testsupport.h"

namespace {

using platform_host::LogFormat;
using platform_host::LogRecord;

// The values are fixed, so expect_record can build the same record again to compare with. The pid
// and tid differ so that a mix-up of the two is noticed, and the nanoseconds use all nine digits
// so that a rounded value is too.
LogRecord make_record(const std::string& tag, const std::string& msg) {
    LogRecord r;
    r.sec = 1766264400;  // 2025-12-20 21:00:00 UTC
    r.nsec = 123456789;
    r.pid = 321;
    r.tid = 322;
    r.prio = ANDROID_LOG_ERROR;
    r.tag = tag;
    r.msg = msg;
    return r;
}

// What came back of make_record(tag, msg).
void expect_record(const LogRecord& out, const std::string& tag, const std::string& msg) {
    // The tag and message passed in are those expected back, which for a cut datagram are shorter
    // than those sent.
    const LogRecord in = make_record(tag, msg);
    EXPECT_EQ(out.tag, tag);
    EXPECT_EQ(out.msg, msg);
    EXPECT_EQ(out.sec, in.sec);
    EXPECT_EQ(out.nsec, in.nsec);
    EXPECT_EQ(out.pid, in.pid);
    EXPECT_EQ(out.tid, in.tid);
    EXPECT_EQ(out.prio, in.prio);
}

TEST(LogRecordLine, RoundTripsAwkwardTagsAndMessages) {
    // The cases carry the characters the line format needs for itself: a tab ends the tag, a
    // newline ends the record and a backslash starts an escape. A backslash followed by the letter
    // n must come back as those two characters, not as a newline.
    const std::pair<std::string, std::string> cases[] = {
        {"FACTORY", "show_root_menu: start\n"},
        {"", ""},
        {"tag with\ttab", "two\nlines\\and a backslash\\n"},
        {"HProbe", std::string(1023, 'x')},
    };
    for (const auto& [tag, msg] : cases) {
        LogRecord in = make_record(tag, msg), out;
        std::string line = platform_host::format_log_record_line(in);
        // The first newline must be the last character, so those inside a message have to be
        // escaped.
        ASSERT_EQ(line.find('\n'), line.size() - 1) << "one line per record";
        ASSERT_TRUE(platform_host::parse_log_record(line, &out)) << line;
        expect_record(out, tag, msg);
    }
}

TEST(LogRecordLine, RejectsMalformedLines) {
    // A good line reads "1.5 1 2 3 tag", a tab, then the message: seconds.nanoseconds, pid, tid,
    // priority, tag. Most entries break one part of it. 1000000000 nanoseconds is one more than
    // the largest valid fraction, and the twenty nines do not fit in 64 bits.
    const char* bad[] = {
        "",
        "garbage",
        "1.5 1 2 3 tag-without-tab",
        "1.5 1 2 9 tag\tpriority out of range",
        "1.5 -1 2 3 tag\tnegative pid",
        "1.1000000000 1 2 3 tag\tnanoseconds out of range",
        "1.5 1 2 3 tag\tbad escape \\q",
        "1.5 1 2 3 tag\ttrailing backslash \\",
        "1.5 1 2 3 tag\tstray\ttab",
        "1.5 1 2x 3 tag\tjunk in a number",
        "99999999999999999999.5 1 2 3 tag\toverflow",
    };
    for (const char* line : bad) {
        LogRecord r;
        EXPECT_FALSE(platform_host::parse_log_record(line, &r)) << line;
    }
}

TEST(LogFormat, PrefixesEveryMessageLine) {
    // The formats print local time, so the zone is fixed to get the same text on every machine;
    // tzset makes the C library take up the new value. The setting stays for the rest of the
    // process.
    setenv("TZ", "UTC", 1);
    tzset();
    // The closing newline must not produce a third, empty line with a prefix.
    LogRecord r = make_record("FACTORY", "first\nsecond\n");
    std::string out;
    platform_host::format_log_record(r, LogFormat::ThreadTime, out);
    EXPECT_EQ(out,
              "12-20 21:00:00.123   321   322 E FACTORY : first\n"
              "12-20 21:00:00.123   321   322 E FACTORY : second\n");
    out.clear();
    platform_host::format_log_record(r, LogFormat::Time, out);
    EXPECT_EQ(out.substr(0, out.find('\n')), "12-20 21:00:00.123 E/FACTORY (  321): first");
    out.clear();
    // A message without a newline still gets one in the output, and the five letters of "reapd"
    // are padded to eight columns.
    platform_host::format_log_record(make_record("reapd", "x"), LogFormat::Brief, out);
    EXPECT_EQ(out, "E/reapd   (  321): x\n");
}

TEST(Log, PrintStoresTheRecordAndCutsAt1023Bytes) {
    testsupport::TempDeviceRoot root;
    testsupport::LogCapture capture;
    __android_log_print(ANDROID_LOG_WARN, "coolerd", "level %d", 3);
    // A null tag is stored as an empty one, and of the 2000 bytes the first 1023 are kept.
    __android_log_print(ANDROID_LOG_DEBUG, nullptr, "%s", std::string(2000, 'y').c_str());

    auto recs = capture.records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].msg, "level 3");
    EXPECT_EQ(recs[1].tag, "");
    EXPECT_EQ(recs[1].msg.size(), 1023u);

    std::string store = root.read(platform_host::kLogStore);
    size_t nl = store.find('\n');
    ASSERT_NE(nl, std::string::npos);
    LogRecord first;
    // The newline is left off here, while the round trip above parses lines that have it; the
    // parser has to take both.
    ASSERT_TRUE(platform_host::parse_log_record(store.substr(0, nl), &first));
    EXPECT_EQ(first.prio, ANDROID_LOG_WARN);
    EXPECT_EQ(first.tag, "coolerd");
    EXPECT_EQ(first.msg, "level 3");
    EXPECT_EQ(first.pid, getpid());
}

TEST(LogDatagram, CarriesTheRecordAndCutsThePayloadAsThePhonesLibrary) {
    // Tag and message share this room, and the tag is served first. A six-byte tag leaves room - 6
    // for the message, so a message of room bytes loses its last six; a tag of room + 10 bytes is
    // cut to room and the message comes out empty.
    const size_t room = platform_host::kLogPayloadMax - 3;  // priority and two NULs
    struct Case {
        std::string tag, msg;
        size_t tag_kept, msg_kept;
    } cases[] = {
        {"reapd", "received payload:1,2,3\n", 5, 23},
        {"", "", 0, 0},
        {"tag with\ttab", "two\nlines", 12, 9},
        {"HProbe", std::string(room - 6, 'x'), 6, room - 6},       // just fits
        {"HProbe", std::string(room, 'x'), 6, room - 6},           // the message is cut
        {std::string(room + 10, 't'), "gone", room, 0},            // the tag takes it all
    };
    for (const Case& c : cases) {
        LogRecord in = make_record(c.tag, c.msg), out;
        char buf[platform_host::kLogDatagramMax];
        const size_t len = platform_host::encode_log_datagram(in, buf);
        ASSERT_LE(len, platform_host::kLogDatagramMax);
        ASSERT_TRUE(platform_host::decode_log_datagram(buf, len, &out)) << c.tag.size() << " " << c.msg.size();
        expect_record(out, c.tag.substr(0, c.tag_kept), c.msg.substr(0, c.msg_kept));
    }
}

TEST(LogDatagram, RejectsMalformedDatagrams) {
    char good[platform_host::kLogDatagramMax];
    const size_t len = platform_host::encode_log_datagram(make_record("tag", "message"), good);
    // 1 + 4 + 4 + 8 + 4 bytes. The pid therefore lies at 1 to 4 and the nanoseconds at 17 to 20;
    // with the low byte first, bytes 4 and 20 are their highest, so 0x80 makes the pid negative
    // and 0x7f takes the nanoseconds past 999999999.
    const size_t payload = 21;  // after the header: kind, pid, tid, seconds, nanoseconds
    // Changes one byte in a fresh copy. The priority is at payload, "tag" in the three bytes after
    // it and its NUL at payload + 4; len - 3 falls inside "message".
    auto with = [&](size_t at, char byte) {
        std::string d(good, len);
        d[at] = byte;
        return d;
    };
    const std::pair<const char*, std::string> bad[] = {
        {"empty", ""},
        {"a sync request", std::string("S12345678")},
        {"cut in the header", std::string(good, 10)},
        {"no message NUL", std::string(good, len - 1)},
        {"a second NUL in the message", with(len - 3, '\0')},
        {"no tag NUL", with(payload + 4, 'x')},
        {"unknown kind", with(0, 'X')},
        {"priority out of range", with(payload, 9)},
        {"negative pid", with(4, '\x80')},
        {"nanoseconds out of range", with(20, '\x7f')},
        {"payload over the limit", std::string(good, len - 1) + std::string(platform_host::kLogPayloadMax, 'x') + '\0'},
    };
    LogRecord r;
    // The untouched datagram must decode first, so that each refusal below is due to the damage
    // done to it.
    ASSERT_TRUE(platform_host::decode_log_datagram(good, len, &r));
    for (const auto& [what, d] : bad) EXPECT_FALSE(platform_host::decode_log_datagram(d.data(), d.size(), &r)) << what;
}

}  // namespace
