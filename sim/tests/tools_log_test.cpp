// The log as the phone's tools show it: logcat names the buffer before its
// first record and shows the last records with -t and -T; a program's
// standard error holds no log records unless DEVSIM_LOG_STDERR=1 asks.
#include "tools_fixture.h"

namespace {

using simtools::PhoneTools;

using LogTools = PhoneTools;

const char kBegin[] = "--------- beginning of main\n";

TEST_F(LogTools, StandardErrorGetsTheRecordsOnlyWhenAsked) {
    auto quiet = on_phone({"log", "-t", "TOOLS", "first"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    auto told = on_phone({"log", "-t", "TOOLS", "second"}, {"DEVSIM_LOG_STDERR=1"});
    EXPECT_NE(told.err.find(" I TOOLS   : second\n"), std::string::npos) << told.err;
    auto stored = on_phone({"logcat", "-d", "-s", "TOOLS"});
    EXPECT_NE(stored.out.find("TOOLS   : first\n"), std::string::npos) << "stored either way";
    EXPECT_NE(stored.out.find("TOOLS   : second\n"), std::string::npos);
}

TEST_F(LogTools, LogcatNamesTheBufferAndShowsTheLastRecords) {
    ASSERT_EQ(on_phone({"logcat", "-c"}).status, 0);
    EXPECT_EQ(on_phone({"logcat", "-d"}).out, "") << "an empty log has no section line";
    for (const char* msg : {"one", "two", "three"}) ASSERT_EQ(on_phone({"log", "-t", "TOOLS", msg}).status, 0);

    auto all = on_phone({"logcat", "-d", "-v", "tag"});
    EXPECT_EQ(all.out, std::string(kBegin) + "I/TOOLS   : one\nI/TOOLS   : two\nI/TOOLS   : three\n");
    EXPECT_EQ(on_phone({"logcat", "-d", "-v", "tag", "-s", "OTHER"}).out, kBegin) << "named whatever the filter shows";
    auto last = on_phone({"logcat", "-v", "tag", "-t", "2"});  // -t ends without -d
    EXPECT_EQ(last.status, 0);
    EXPECT_EQ(last.out, std::string(kBegin) + "I/TOOLS   : two\nI/TOOLS   : three\n");
    auto zero = on_phone({"logcat", "-v", "tag", "-t", "0"});
    EXPECT_EQ(zero.out, std::string(kBegin) + "I/TOOLS   : three\n");
    EXPECT_NE(zero.err.find("-t 0 invalid, setting to 1"), std::string::npos) << zero.err;
    auto bad = on_phone({"logcat", "-t", "ten"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("Invalid parameter to -t"), std::string::npos) << bad.err;

    // -T starts at the last records and goes on following.
    const std::string out = log_file("logcat");
    auto follow = start({"logcat", "-v", "tag", "-T", "1"}, out);
    ASSERT_TRUE(shows(out, "I/TOOLS   : three\n"));
    ASSERT_EQ(on_phone({"log", "-t", "TOOLS", "four"}).status, 0);
    ASSERT_TRUE(shows(out, "I/TOOLS   : four\n"));
    EXPECT_EQ(file_text(out), std::string(kBegin) + "I/TOOLS   : three\nI/TOOLS   : four\n");
}

}  // namespace
