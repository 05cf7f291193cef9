// jotter_benchmark against the simulated logging socket (jotter_sink), each
// test in a network namespace of its own so the default name "jotter" is free.
#include <gtest/gtest.h>

#include <string>

#include "sink_process.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::program_path;
using testsupport::run;

class Jotter : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!testsupport::enter_private_netns(&why)) GTEST_SKIP() << why;
    }
    // The sink on `name`, ending after its first client.
    BackgroundProgram& start_sink(const std::string& name, std::vector<std::string> more = {"--clients", "1"}) {
        sink_ = std::make_unique<BackgroundProgram>(sink_argv(name, std::move(more)));
        EXPECT_TRUE(sink_->wait_for_output("listening on abstract socket")) << sink_->out();
        return *sink_;
    }
    testsupport::ProcessResult jotter(std::vector<std::string> args) {
        return testsupport::run_program("jotter_benchmark", args);
    }
    std::unique_ptr<BackgroundProgram> sink_;
};

TEST_F(Jotter, SendsTheTextOnce) {
    BackgroundProgram& sink = start_sink("jotter");
    auto r = jotter({"-d", "hello jotter"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "jotter<info> connect to socket jotter\njotter<info> all 12 data done\n");
    EXPECT_EQ(sink.wait_exit(), 0);
    EXPECT_NE(sink.out().find("client 1: 12 bytes, 0 records"), std::string::npos) << sink.out();
}

TEST_F(Jotter, SendsAFileOfThePhone) {
    testsupport::TempDeviceRoot root;
    root.write("/data/local/tmp/blob.bin", std::string(10000, 'z'));
    BackgroundProgram& sink = start_sink("jotter");
    auto r = jotter({"-f", "/data/local/tmp/blob.bin", "-b", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "jotter<info> connect to socket jotter\n"
              "jotter<info> write file /data/local/tmp/blob.bin with size 4096\n"
              "jotter<info> file /data/local/tmp/blob.bin sending 10000 done\n");
    EXPECT_EQ(sink.wait_exit(), 0);
    EXPECT_NE(sink.out().find("client 1: 10000 bytes"), std::string::npos) << sink.out();
}

TEST_F(Jotter, TextWinsOverFileAndAMissingFileIsNoFailure) {
    testsupport::TempDeviceRoot root;
    start_sink("jotter", {"--clients", "2"});
    auto both = jotter({"-f", "/data/none.bin", "-d", "t"});
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(both.out, "jotter<info> connect to socket jotter\njotter<info> all 1 data done\n");
    auto missing = jotter({"-f", "/data/none.bin"});
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(missing.out, "jotter<info> connect to socket jotter\njotter<critical> file /data/none.bin does not exist\n");
}

TEST_F(Jotter, SocketNamesAndAnAbsentServer) {
    const std::string longest(107, 'L'), too_long(108, 'L');
    start_sink(longest);
    auto ok = jotter({"-s", longest, "-d", "x"});
    EXPECT_EQ(ok.status, 0) << ok.out;

    auto refused = jotter({"-s", too_long, "-d", "x"});
    EXPECT_EQ(refused.status, 255);
    EXPECT_EQ(refused.out, "jotter<critical> connect_socket_local_server " + too_long + " length is too long\n");

    auto absent = jotter({"-s", "nobody", "-d", "x"});
    EXPECT_EQ(absent.status, 255);
    EXPECT_EQ(absent.out,
              "jotter<info> connect to socket nobody\n"
              "jotter<error> connect_socket_local_server connect nobody failed: Connection refused\n");
}

TEST_F(Jotter, UsageAndABadCommandLine) {
    const std::string usage =
        "jotter_benchmark [-s socket-name] [-d string data to send] [-f flie.bin to send]\n"
        "               [-b buffer size for each sending with -f]\n";
    auto help = jotter({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, usage);
    auto bad = jotter({"-b", "lots", "-d", "x"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "jotter<error> invalid buffer size lots\n" + usage);
}

// Benchmark records until the sink hangs up after 13,541 of them: all arrive
// intact and in order, one speed line is printed (after record 13,531), and the
// tool ends with one critical line and status -1.
TEST_F(Jotter, BenchmarkRecordsArriveIntactUntilThePeerCloses) {
    const std::string limit = std::to_string(13541 * 1550);
    BackgroundProgram& sink = start_sink("jotter", {"--check", "--limit", limit, "--clients", "1"});
    auto r = jotter({});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(sink.wait_exit(), 0) << sink.out();
    EXPECT_NE(sink.out().find("client 1: " + limit + " bytes, 13541 records, "), std::string::npos) << sink.out();
    EXPECT_NE(sink.out().find(", records good\n"), std::string::npos) << sink.out();

    const std::string head = "jotter<info> connect to socket jotter\njotter socket write speed ";
    ASSERT_EQ(r.out.compare(0, head.size(), head), 0) << r.out;
    const size_t critical = r.out.find("jotter<critical> socket closed by the peer after ");
    ASSERT_NE(critical, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\n', critical), r.out.size() - 1) << r.out;  // the last line, and the only one of its kind
    EXPECT_EQ(r.out.find("speed", head.size()), std::string::npos) << r.out;
}

}  // namespace
