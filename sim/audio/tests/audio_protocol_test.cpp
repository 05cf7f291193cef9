// The audio service's reading of the pipe: what one read holds split into
// commands, and the state the commands leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_protocol.h"

namespace {

using simaudio::Parsed;
using simaudio::split_commands;

std::vector<std::string> texts(const std::string& bytes) {
    std::vector<std::string> out;
    for (const Parsed& p : split_commands(bytes)) out.push_back(p.text);
    return out;
}

// Takes at most 100 bytes of text: the subtraction is unsigned and would wrap to a huge count for
// a longer one.
std::string block(const std::string& text) { return text + std::string(100 - text.size(), '\0'); }

// what also becomes the name of the test, so it must be unique and hold only letters, digits and
// underscores.
struct SplitCase {
    const char* what;
    std::string bytes;
    std::vector<std::string> commands;
};

class Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Split, OneReadIntoItsCommands) { EXPECT_EQ(texts(GetParam().bytes), GetParam().commands); }

// Uses up all five keys of its command, so whatever field follows has to start a new one.
const std::string kPlay =
    "out_devices_test=1;test_stream_route=1;samplerate=44100;channels=2;filepath=/system/media/engtest_sample.pcm;";

// The expected texts keep a ";" only where the input has one right after the command: the padded
// blocks come out without it, and so does a value cut at the next key. In tone_then_fm_route only
// "filepath" could follow "channels", so the second route starts a new command.
INSTANTIATE_TEST_SUITE_P(
    Reads, Split,
    ::testing::Values(
        SplitCase{"one", kPlay, {kPlay}},
        SplitCase{"play_and_stop_merged", kPlay + "out_devices_test=0;", {kPlay, "out_devices_test=0;"}},
        // A stop takes no more keys, though the start form goes on with the route.
        SplitCase{"stop_then_fm_route", "out_devices_test=0;test_stream_route=4;", {"out_devices_test=0;", "test_stream_route=4;"}},
        SplitCase{"tone_then_fm_route",
                  "out_devices_test=1;test_stream_route=2;samplerate=44100;channels=2;test_stream_route=4",
                  {"out_devices_test=1;test_stream_route=2;samplerate=44100;channels=2;", "test_stream_route=4"}},
        SplitCase{"loop_then_stop", "audio_loop_test=1;test_in_stream_route=0x80000004;test_stream_route=2;samplerate=48000;channels=2;audio_loop_test=0",
                  {"audio_loop_test=1;test_in_stream_route=0x80000004;test_stream_route=2;samplerate=48000;channels=2;",
                   "audio_loop_test=0"}},
        SplitCase{"fm_blocks", block("test_stream_route=4") + block("handleFm=1") + block("connect=16777216;FM_Volume=11"),
                  {"test_stream_route=4", "handleFm=1", "connect=16777216;FM_Volume=11"}},
        SplitCase{"skd_route_is_a_new_command", "test_stream_route=4;test_stream_route=2;test_in_stream_route=0x80000004;skd_test=3",
                  {"test_stream_route=4;", "test_stream_route=2;test_in_stream_route=0x80000004;skd_test=3"}},
        // Writers that send no trailing ';': the value is cut where the next key begins.
        SplitCase{"bare_writes_run_together", "skd_test=0hostprobe_audiorecordtest=1;hostprobe_indevices=4",
                  {"skd_test=0", "hostprobe_audiorecordtest=1;hostprobe_indevices=4"}},
        SplitCase{"unknown_words_stand_alone", "hello;handleFm=0;x=1;", {"hello;", "handleFm=0;", "x=1;"}},
        SplitCase{"only_padding", std::string(100, '\0'), {}}),
    [](const auto& p) { return std::string(p.param.what); });

TEST(Apply, StatesOfPlaybackLoopFmAndRecord) {
    simaudio::State s;
    // Returns the effect of the last command only, so a refusal earlier in the same bytes would
    // not show. Bytes without a command give a default Effect, whose ok is true.
    auto run = [&](const std::string& bytes) {
        simaudio::Effect last;
        for (const Parsed& p : split_commands(bytes)) last = simaudio::apply(&s, p);
        return last;
    };
    EXPECT_TRUE(run(kPlay).ok);
    EXPECT_EQ(s.playback, "file route=1 samplerate=44100 channels=2 path=/system/media/engtest_sample.pcm");
    run("out_devices_test=0;");
    EXPECT_EQ(s.playback, "off");
    // Three fields make this the skd loop; the single field "test_stream_route=4" in the next step
    // sets the FM route instead.
    run("test_stream_route=2;test_in_stream_route=0x80000010;skd_test=3");
    EXPECT_EQ(s.loop, "skd in=0x80000010 out=2");
    run(block("test_stream_route=4") + block("handleFm=1") + block("connect=16777216;FM_Volume=11"));
    EXPECT_EQ(simaudio::format_fm(s.fm), "path=on route=4 connect=16777216 volume=11");
    // The four hex digits are two bytes, as hostprobe_datasize says.
    run("hostprobe_audiotracktest=1;hostprobe_outdevices=2;hostprobe_channels=1;hostprobe_datasize=2;hostprobe_data=00ff");
    EXPECT_EQ(s.playback, "host outdevices=2 channels=1 bytes=2");

    // The state still has record_in at -1 here, so there is no recording to deliver from.
    EXPECT_FALSE(run("hostprobe_audiorecordtest=2;hostprobe_datasize=1600").ok) << "nothing is recorded yet";
    EXPECT_TRUE(run("hostprobe_audiorecordtest=1;hostprobe_indevices=4").capture_restart);
    const simaudio::Effect e = run("hostprobe_audiorecordtest=2;hostprobe_datasize=1600");
    EXPECT_EQ(e.capture_bytes, 1600);
    // The refused request for 1600 bytes is not counted, otherwise this would be 3200.
    EXPECT_EQ(simaudio::format_record(s), "in=4 delivered=1600");

    const simaudio::State before = s;
    // Each text is a single command, so run returns the effect of the one meant. The reasons
    // differ: a route that is no number, skd_test alone with a value other than 0, three bytes
    // announced but two sent, and an unknown key.
    for (const char* bad : {"out_devices_test=1;test_stream_route=x;samplerate=1;channels=2", "skd_test=3",
                            "hostprobe_audiotracktest=1;hostprobe_outdevices=2;hostprobe_channels=1;"
                            "hostprobe_datasize=3;hostprobe_data=00ff",
                            "mystery=1"}) {
        EXPECT_FALSE(run(bad).ok) << bad;
    }
    // Playback still reads bytes=2, so the refused host data was not added to the sum.
    EXPECT_EQ(s.playback, before.playback) << "a refused command changes nothing";
    EXPECT_EQ(s.loop, before.loop);
}

TEST(Apply, CaptureToneContinuesAcrossDeliveries) {
    const std::string whole = simaudio::tone_bytes(0, 400);
    // The cut at 100 bytes falls after 25 frames, inside the 48-frame period, so a second piece
    // that began the sine anew would not match.
    EXPECT_EQ(simaudio::tone_bytes(0, 100) + simaudio::tone_bytes(100, 300), whole);
    EXPECT_EQ(whole.substr(0, 4), std::string(4, '\0')) << "the sine starts at zero, both channels";
    // A period is 48 frames of 4 bytes, 192 bytes; the 400 bytes hold two of them and 4 frames
    // more.
    EXPECT_EQ(whole.substr(48 * 4, 48 * 4), whole.substr(0, 48 * 4)) << "1 kHz at 48000 Hz: 48 frames a period";
}

}  // namespace
