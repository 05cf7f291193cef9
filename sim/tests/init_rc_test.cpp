/*
 * Checks the simulator's parsers for init.rc and for the environment file on texts held in the
 * test. Each parser takes the text and the file name to use in its messages, and returns what it
 * could read. A bad line does not stop the parse: it is skipped and logged under the tag "init"
 * with file and line number. The tests therefore compare both sides, the entries that remain and
 * the messages captured while parsing.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "../init/init_rc.h"
#include "testsupport/testsupport.h"

namespace {

TEST(InitRc, ParsesServicesOptionsAndSockets) {
    auto services = siminit::parse_init_rc(
        "# comment\n"
        "service calmode /system/bin/calmode\n"
        "    oneshot\n"
        "\n"
        "service reapd /system/bin/reapd --flag x\n"
        "    socket reapd stream 0660 system system\n"
        "    socket other dgram 600\n"
        "service hostprobe /system/bin/hostprobe\n"
        "    disabled\n",
        "/init.rc");
    ASSERT_EQ(services.size(), 3u);
    EXPECT_EQ(services[0].name, "calmode");
    EXPECT_TRUE(services[0].oneshot);
    // The program itself is the first element, as in an argv for exec.
    EXPECT_EQ(services[1].argv, (std::vector<std::string>{"/system/bin/reapd", "--flag", "x"}));
    ASSERT_EQ(services[1].sockets.size(), 2u);
    EXPECT_EQ(services[1].sockets[0].type, SOCK_STREAM);
    EXPECT_EQ(services[1].sockets[0].mode, 0660u);
    // User and group names become the platform's numeric ids, here 1000 for system; the socket
    // without a user gets 0.
    EXPECT_EQ(services[1].sockets[0].uid, 1000u);
    EXPECT_EQ(services[1].sockets[0].gid, 1000u);
    EXPECT_EQ(services[1].sockets[1].type, SOCK_DGRAM);
    EXPECT_EQ(services[1].sockets[1].uid, 0u);
    EXPECT_TRUE(services[2].disabled);
    // An option belongs to the service above it, so the first service's oneshot does not carry
    // over.
    EXPECT_FALSE(services[2].oneshot);
}

TEST(InitRc, BadLinesAreReportedWithTheirNumberAndSkipped) {
    // Has to exist before the parse, whose messages it collects.
    testsupport::LogCapture log;
    auto services = siminit::parse_init_rc(
        "oneshot\n"                                   // 1: outside a service
        "service good /system/bin/good\n"             // 2
        "    socket s stream 0999\n"                  // 3: not octal
        "    socket t tcp 0660\n"                     // 4: unknown type
        "    socket u stream 0660 nobody\n"           // 5: unknown user
        "    restart_period 5\n"                      // 6: unknown option
        "    socket ok stream 0600 radio\n"           // 7
        "service good /system/bin/again\n"            // 8: twice
        "service rel bin/rel\n"                       // 9: relative program
        "service\n",                                  // 10
        "/init.rc");
    // The second "good" is dropped and the first one kept.
    ASSERT_EQ(services.size(), 1u);
    // Bad options cost only their own line: the service stays and its later socket is still read.
    ASSERT_EQ(services[0].sockets.size(), 1u);
    EXPECT_EQ(services[0].sockets[0].name, "ok");
    EXPECT_EQ(services[0].sockets[0].uid, 1001u);
    auto lines = log.messages("init");
    // Ten lines less the two good ones, 2 and 7. The fatal check also keeps the index into
    // prefixes in range.
    ASSERT_EQ(lines.size(), 8u);
    const char* prefixes[] = {"/init.rc:1: ", "/init.rc:3: ", "/init.rc:4: ", "/init.rc:5: ",
                              "/init.rc:6: ", "/init.rc:8: ", "/init.rc:9: ", "/init.rc:10: "};
    // rfind with position 0 matches only at the start of the message.
    for (size_t i = 0; i < lines.size(); i++) EXPECT_EQ(lines[i].rfind(prefixes[i], 0), 0u) << lines[i];
}

TEST(InitRc, TheEnvironmentFileExportsItsVariablesAndSkipsBadLines) {
    testsupport::LogCapture log;
    const auto vars = siminit::parse_environ_rc(
        "# comment\n"
        "export SECONDARY_STORAGE /storage/sdcard0\n"  // 2
        "export 9LIVES /x\n"                            // 3: bad name
        "export EXTERNAL_STORAGE\n"                     // 4: no value
        "setenv A b\n"                                  // 5: unknown
        "  export ANDROID_DATA /data\n",                // 6
        "/init.environ.rc");
    // Compared as a list, so the order of the file counts too; the indented export is accepted.
    EXPECT_EQ(vars, (std::vector<std::pair<std::string, std::string>>{{"SECONDARY_STORAGE", "/storage/sdcard0"},
                                                                      {"ANDROID_DATA", "/data"}}));
    const auto lines = log.messages("init");
    ASSERT_EQ(lines.size(), 3u);
    const char* prefixes[] = {"/init.environ.rc:3: ", "/init.environ.rc:4: ", "/init.environ.rc:5: "};
    for (size_t i = 0; i < lines.size(); i++) EXPECT_EQ(lines[i].rfind(prefixes[i], 0), 0u) << lines[i];
}

}  // namespace
