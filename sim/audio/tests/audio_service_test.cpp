// The audio service on a simulated phone: what writers of its pipe see in
// each mode, what it records and keeps, the capture it delivers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "audio_protocol.h"
#include "sim/audio.h"
#include "sim/model.h"
#include "testsupport/phone.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::program_path;
using testsupport::wait_until;

// Runs the real service program on a simulated phone for each test and talks to it only through
// its pipe, its state values and its files. The service works in its own process, so results are
// waited for and not read once.
class AudioService : public testsupport::PhoneTest {
protected:
    void SetUp() override {
        PhoneTest::SetUp();
        service_ = start_in_phone({program_path("sim_audio")});
        // The service sets this value after it has opened the pipe, so from here on a writer finds
        // both the FIFO and a reader.
        ASSERT_TRUE(wait_until([&] { return state(simaudio::kService) == "running"; })) << "the service came up";
    }
    void TearDown() override {
        // The service runs inside the phone, so it is let go before the base class takes the phone
        // down.
        service_.reset();
        PhoneTest::TearDown();
    }
    std::string state(const char* key) const {
        std::string v;
        sim::state_get(simaudio::kModel, key, &v);
        return v;
    }
    // One write as the factory programs make it: 0 or the errno of the open or the write.
    int send(const std::string& text) const {
        // O_NONBLOCK brings out the errors the tests look for: without a reader the open fails
        // with ENXIO, and a full pipe fails the write with EAGAIN, where a blocking writer would
        // hang.
        const int fd = open(root.at(simaudio::kPipe).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno;
        const ssize_t n = write(fd, text.data(), text.size());
        // errno is taken before close, which may change it. The texts are far shorter than
        // PIPE_BUF, so a write goes in whole or fails.
        const int err = n == static_cast<ssize_t>(text.size()) ? 0 : errno;
        close(fd);
        return err;
    }
    // The service keeps its state once it has recorded the read's commands.
    bool state_is(const char* key, const std::string& want) const {
        return wait_until([&] { return state(key) == want; });
    }
    // Refused commands count too, since the service records a command before it applies it. The
    // state is saved after that, so a test that needs it goes on to state_is.
    bool recorded(size_t n) const {
        return wait_until([&] { return simaudio::command_texts().size() >= n; });
    }
    std::unique_ptr<testsupport::Child> service_;
};

TEST_F(AudioService, WritesThatWaitedTogetherAreSplitAndRecordedInOrder) {
    act({"audio", "mode", "held"});
    const std::string play =
        "out_devices_test=1;test_stream_route=1;samplerate=44100;channels=2;filepath=/system/media/engtest_sample.pcm;";
    ASSERT_EQ(send(play), 0);
    ASSERT_EQ(send("out_devices_test=0;"), 0);
    // This write has no ";" at its end, and the recorded text has to come back without one.
    ASSERT_EQ(send("audio_loop_test=1;test_in_stream_route=0x80000004;test_stream_route=2;samplerate=48000;channels=2"), 0);
    EXPECT_TRUE(simaudio::command_texts().empty()) << "nothing read while held";
    act({"audio", "mode", "running"});
    ASSERT_TRUE(recorded(3));
    EXPECT_EQ(simaudio::command_texts(),
              (std::vector<std::string>{play, "out_devices_test=0;",
                                        "audio_loop_test=1;test_in_stream_route=0x80000004;test_stream_route=2;"
                                        "samplerate=48000;channels=2"}));
    // The play command and its stop came in the same read and the state is saved once after both,
    // so only the stop's result is left.
    EXPECT_TRUE(state_is(simaudio::kPlayback, "off")) << state(simaudio::kPlayback);
    EXPECT_TRUE(state_is(simaudio::kLoop, "audio in=0x80000004 out=2 samplerate=48000 channels=2")) << state(simaudio::kLoop);
    const auto cmds = simaudio::commands();
    // The service takes the time once per read and gives it to every command in it, so equal times
    // show that the three writes were taken together.
    EXPECT_EQ(cmds.front().ms, cmds.back().ms) << "one read";
    EXPECT_EQ(devsim({"audio", "commands"}).out, play + "\nout_devices_test=0;\n" + simaudio::command_texts()[2] + "\n");
}

TEST_F(AudioService, StalledWritersGetEagainStoppedOnesEnxio) {
    act({"audio", "mode", "stalled"});
    EXPECT_EQ(send("handleFm=1"), EAGAIN) << "a full pipe";
    // In this mode the service closes its end of the pipe, so the open itself fails.
    act({"audio", "mode", "stopped"});
    EXPECT_EQ(send("handleFm=1"), ENXIO) << "no reader";
    act({"audio", "mode", "running"});
    ASSERT_EQ(send("handleFm=1"), 0);
    ASSERT_TRUE(recorded(1));
    EXPECT_EQ(simaudio::command_texts(), std::vector<std::string>{"handleFm=1"}) << "the stall's padding is no command";
    // Only handleFm was sent, so the other three values still show -1, which means not set.
    EXPECT_TRUE(state_is(simaudio::kFm, "path=on route=-1 connect=-1 volume=-1")) << state(simaudio::kFm);
}

TEST_F(AudioService, ARecordRequestWritesTheToneIntoTheCaptureFile) {
    ASSERT_EQ(send("hostprobe_audiorecordtest=1;hostprobe_indevices=4"), 0);
    // Both writes may land in one read. They then run together as
    // "hostprobe_indevices=4hostprobe_audiorecordtest=2", which is cut after the 4, so the test
    // holds either way.
    ASSERT_EQ(send("hostprobe_audiorecordtest=2;hostprobe_datasize=1600"), 0);
    ASSERT_TRUE(wait_until([&] { return root.read(simaudio::kCaptureFile).size() == 1600; }));
    EXPECT_EQ(root.read(simaudio::kCaptureFile), simaudio::tone_bytes(0, 1600));
    ASSERT_EQ(send("hostprobe_audiorecordtest=2;hostprobe_datasize=400"), 0);
    ASSERT_TRUE(wait_until([&] { return root.read(simaudio::kCaptureFile).size() == 2000; }));
    // 1600 bytes are 400 frames, 8 periods and 16 frames, so the second delivery starts inside a
    // period and a tone begun anew would be noticed.
    EXPECT_EQ(root.read(simaudio::kCaptureFile), simaudio::tone_bytes(0, 2000)) << "the tone goes on";
    EXPECT_TRUE(state_is(simaudio::kRecord, "in=4 delivered=2000")) << state(simaudio::kRecord);
    // One write with two commands: a stop takes no more keys, so skd_test=7 stands alone and is
    // refused.
    ASSERT_EQ(send("hostprobe_audiorecordtest=0;skd_test=7"), 0);
    // The start, two deliveries, the stop and the refused command make five.
    ASSERT_TRUE(recorded(5));
    EXPECT_TRUE(state_is(simaudio::kRecord, "off")) << state(simaudio::kRecord);
    EXPECT_TRUE(state_is(simaudio::kRefused, "1")) << "skd_test alone is only a stop";
}

TEST_F(AudioService, AShellWriterIsRead) {
    // The shell opens the pipe in blocking mode, which works because the service holds it open.
    // printf adds no line end, so the bytes are just the command.
    const auto r = in_phone({"sh", "-c", "printf 'handleFm=1' > " + root.at(simaudio::kPipe)});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(recorded(1));
    EXPECT_EQ(simaudio::command_texts(), std::vector<std::string>{"handleFm=1"});
}

}  // namespace
