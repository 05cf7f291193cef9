// The audio cases' pieces in-process: the audio control pipe writer against
// a pipe with and without room, the modem's loop commands, and the headset
// worker without its nodes.
#include <android/log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "audio.h"
#include "common/unique_fd.h"
#include "fake_modem.h"
#include "modem_internal.h"
#include "testsupport/testsupport.h"
#include "toolkit/ui.h"

namespace {

const char kPipe[] = "/dev/pipe/mmi.audio.ctrl";

int count_starting(const std::vector<std::string>& messages, const std::string& start) {
    int n = 0;
    for (const std::string& m : messages) n += m.rfind(start, 0) == 0;
    return n;
}

class AudioPipe : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir(root.at("/dev").c_str(), 0755);
        mkdir(root.at("/dev/pipe").c_str(), 0755);
    }
    // The pipe with its reader, as the audio service holds it.
    unique_fd make_pipe() const {
        EXPECT_EQ(mkfifo(root.at(kPipe).c_str(), 0666), 0);
        return unique_fd(open(root.at(kPipe).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    }
    testsupport::TempDeviceRoot root;
};

TEST_F(AudioPipe, OneWritePerCommand) {
    unique_fd reader = make_pipe();
    ASSERT_TRUE(reader.ok());
    const std::string cmd = "out_devices_test=0;";
    EXPECT_EQ(SendAudioTestCmd(cmd.c_str(), static_cast<int>(cmd.size())), static_cast<int>(cmd.size()));
    char got[64];
    ASSERT_EQ(read(reader.get(), got, sizeof got), static_cast<ssize_t>(cmd.size()));
    EXPECT_EQ(std::string(got, cmd.size()), cmd);
}

TEST_F(AudioPipe, NoReaderDropsTheCommand) {
    testsupport::LogCapture log;
    EXPECT_EQ(SendAudioTestCmd("handleFm=1", 10), -1) << "no node";
    ASSERT_EQ(mkfifo(root.at(kPipe).c_str(), 0666), 0);
    EXPECT_EQ(SendAudioTestCmd("handleFm=1", 10), -1) << "a node nobody reads (ENXIO)";
    const auto m = log.messages("FACTORY");
    EXPECT_EQ(count_starting(m, "SendAudioTestCmd: open /dev/pipe/mmi.audio.ctrl failed, handleFm=1 dropped[2]"), 1);
    EXPECT_EQ(count_starting(m, "SendAudioTestCmd: open /dev/pipe/mmi.audio.ctrl failed, handleFm=1 dropped[6]"), 1);
}

// A reader that stopped reading: the writer gives up after about a second
// (of the phone's clock, run faster here) instead of trying for ever.
TEST_F(AudioPipe, AFullPipeIsRetriedForASecondThenDropped) {
    unique_fd reader = make_pipe();
    ASSERT_TRUE(reader.ok());
    static const char zeros[4096] = {};
    while (write(reader.get(), zeros, sizeof zeros) > 0) {
    }
    while (write(reader.get(), zeros, 1) == 1) {
    }
    setenv("DEVSIM_TIME_SCALE", "20", 1);  // the second of retries passes 20 times faster
    testsupport::LogCapture log;
    EXPECT_EQ(SendAudioTestCmd("handleFm=1", 10), -1);
    unsetenv("DEVSIM_TIME_SCALE");
    const auto records = log.records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].prio, ANDROID_LOG_WARN);
    EXPECT_EQ(records[0].msg.rfind("SendAudioTestCmd: pipe write warning, handleFm=1 written again[11]", 0), 0u);
    const std::string& last = records.back().msg;
    EXPECT_EQ(records.back().prio, ANDROID_LOG_ERROR);
    EXPECT_EQ(last.rfind("SendAudioTestCmd: pipe still full after ", 0), 0u) << last;
    EXPECT_GT(atoi(last.c_str() + strlen("SendAudioTestCmd: pipe still full after ")), 10) << "tried every 10 ms";
    EXPECT_EQ(records.size(), 2u) << "one warning, one error";
}

TEST(AudioLoop, CommandsOnChannelZeroWithTheVolumeAtMostNine) {
    testsupport::TempDeviceRoot root;
    modem_reset();
    FakeModem modem(root, "*  AT+SPVLOOP=*  \\r\\nOK\\r\\n\n");
    modem.link("lte1");
    modem_channels[0] = open(root.at("/dev/stty_lte1").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(modem_channels[0], 0);
    EXPECT_EQ(at_cmd_audio_loop(1, 1, 12, 2, 3, 0), 0);
    EXPECT_EQ(at_cmd_audio_loop(1, 2, 9, 2, 3, 0), 0);
    EXPECT_EQ(at_cmd_change_outindevice(4, 1), 0);
    EXPECT_EQ(modem.received(), (std::vector<std::string>{"lte1 AT+SPVLOOP=1,1,9,2,3,0", "lte1 AT+SPVLOOP=1,2,9,2,3,0",
                                                          "lte1 AT+SPVLOOP=4,,,,,,4,1"}));
    modem_reset();
}

// The next key the verdict wait would see, 110 when none is queued.
int queued_key() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return ui_wait_key(&now);
}

// A worker that cannot read the jack or the key decides at once: fail.
TEST(HeadsetWorker, PostsFailWhenItsNodesDoNotOpen) {
    struct Setup {
        const char* what;
        bool switch_node;
    };
    for (const Setup& s : {Setup{"no switch node", false}, Setup{"no headset keys", true}}) {
        SCOPED_TRACE(s.what);
        testsupport::TempDeviceRoot root;
        if (s.switch_node) root.write("/sys/class/switch/h2w/state", "1\n");
        mkdir(root.at("/dev").c_str(), 0755);
        mkdir(root.at("/dev/input").c_str(), 0755);
        ui_flush_keys();
        ui_clear_verdict();
        testsupport::LogCapture log;
        EXPECT_EQ(headset_check_thread(nullptr), nullptr);
        EXPECT_EQ(queued_key(), 116) << "the fail key";
        const auto m = log.messages("FACTORY");
        EXPECT_EQ(count_starting(m, s.switch_node ? "headset_check_thread: no input device headset-keyboard"
                                                  : "headset_check_thread: open /sys/class/switch/h2w/state failed[2]"),
                  1);
    }
    ui_clear_verdict();
}

}  // namespace
