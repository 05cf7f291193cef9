// Commands 8 (memory card), 9 (SIM), 10 (microphone), 11 (playback) and 13
// (FM) from the PC side, on a booted phone with the modem and the audio
// service: the answers against the audio service's commands, the FM radio's
// requests, the modem's replies and the card's nodes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio_protocol.h"
#include "hostprobe_phone.h"
#include "sim/audio.h"

namespace {

using hostprobe_test::kNoAnswer;
using V = std::vector<std::string>;

class AudioCardsPhone : public hostprobe_test::ProbePhone {
protected:
    void start_phone(int scale = 20) {
        start(scale,
              "service modem /system/bin/sim_modem\n"
              "service media /system/bin/mediaserver\n");
    }
    // The audio service's commands since the last look, once at least `n`
    // new ones were read (it records them as it reads the pipe).
    V next_commands(size_t n) {
        V all;
        testsupport::wait_until(
            [&] {
                all = simaudio::command_texts();
                return all.size() >= seen_ + n;
            },
            5000);
        V fresh(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
        seen_ = all.size();
        return fresh;
    }
    // The FM radio's requests since the last look, their names and fields
    // without the record bytes ("power_up freq=980 -> 0").
    V new_fm_requests() {
        V out;
        const std::string text = root.read("/sim/fm/requests");
        for (size_t at = fm_seen_; at < text.size();) {
            const size_t nl = text.find('\n', at);
            std::string line = text.substr(at, nl - at);
            at = nl == std::string::npos ? text.size() : nl + 1;
            const size_t sp = line.find(' '), next = line.find(' ', sp + 1);
            // Drop the record's hex bytes: the word after the name.
            if (sp != std::string::npos && next != std::string::npos &&
                line.find_first_not_of("0123456789abcdef", sp + 1) == next)
                line.erase(sp, next - sp);
            out.push_back(line);
        }
        fm_seen_ = text.size();
        return out;
    }
    std::string fm_state(const char* key) const {
        std::string v = devsim({"state", "fm", key}).out;
        while (!v.empty() && v.back() == '\n') v.pop_back();
        return v;
    }
    // Whether some process holds the phone's "/dev/fm" open.
    bool fm_held() const {
        const std::string fm = root.at("/dev/fm");
        DIR* proc = opendir("/proc");
        if (proc == nullptr) return false;
        bool held = false;
        while (const dirent* p = readdir(proc)) {
            if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
            const std::string fds = std::string("/proc/") + p->d_name + "/fd";
            DIR* d = opendir(fds.c_str());
            if (d == nullptr) continue;
            while (const dirent* f = readdir(d)) {
                char target[4096];
                const ssize_t n = readlink((fds + "/" + f->d_name).c_str(), target, sizeof target - 1);
                if (n > 0 && std::string(target, static_cast<size_t>(n)) == fm) held = true;
            }
            closedir(d);
        }
        closedir(proc);
        return held;
    }

    size_t seen_ = 0, fm_seen_ = 0;
};

TEST_F(AudioCardsPhone, MicrophoneLoopsRecordsAndReadsThePcmBack) {
    ASSERT_NO_FATAL_FAILURE(start_phone());
    EXPECT_EQ(ask(10, {0x10, 0x00, 0x01, 0x00}).result, 0);
    EXPECT_EQ(ask(10, {0, 0}).result, 0);
    EXPECT_EQ(next_commands(2), (V{"test_stream_route=1;test_in_stream_route=0x80000004;skd_test=3", "skd_test=0"}));

    // The on-device loop: the operator's key is the verdict byte.
    const sim::EngAnswer loop = ask_pressing(KEY_POWER, 10, {32, 1, 2, 0});
    EXPECT_EQ(loop.result, 1);
    EXPECT_EQ(loop.data, std::string(1, '\1'));
    EXPECT_EQ(next_commands(2), (V{"audio_loop_test=1;test_in_stream_route=0x80000010;test_stream_route=8;"
                                 "samplerate=48000;channels=2",
                                 "audio_loop_test=0"}));

    EXPECT_EQ(ask(10, {1, 1, 0}).result, 0);
    EXPECT_EQ(next_commands(1), V{"hostprobe_audiorecordtest=1;hostprobe_indevices=1"}) << "the capture file is made";
    EXPECT_EQ(ask(10, {0, 2, 0}).result, 0);
    std::string pcm;
    for (uint8_t c = 0; c < 4; c++) {
        const sim::EngAnswer a = ask(10, {0, 3, c});
        EXPECT_EQ(a.result, 400) << "chunk " << int(c);
        pcm += a.data;
    }
    EXPECT_EQ(pcm, simaudio::tone_bytes(0, 1600)) << "the four chunks are the service's first 1600 bytes";
    const sim::EngAnswer past = ask(10, {0, 3, 4});
    EXPECT_EQ(past.result, 0);
    EXPECT_EQ(past.data, "");
    EXPECT_EQ(ask(10, {0, 4, 0}).result, 0);
    EXPECT_EQ(ask(10, {0, 9, 0}).result, -1);
    EXPECT_EQ(next_commands(2),
              (V{"hostprobe_audiorecordtest=2;hostprobe_datasize=1600", "hostprobe_audiorecordtest=0"}));
}

TEST_F(AudioCardsPhone, AChunkWaitEndsWhenTheServiceDeliversNothing) {
    ASSERT_NO_FATAL_FAILURE(start_phone());
    EXPECT_EQ(ask(10, {1, 1, 0}).result, 0);
    EXPECT_EQ(next_commands(1), V{"hostprobe_audiorecordtest=1;hostprobe_indevices=1"}) << "the capture file is made";
    act({"audio", "mode", "held"});  // reads nothing: no PCM comes
    EXPECT_EQ(ask(10, {0, 3, 0}).result, -1);
    EXPECT_TRUE(logged("0 of 1600 PCM bytes after 3000 ms"));
    act({"audio", "mode", "running"});
    EXPECT_EQ(ask(10, {0, 4, 0}).result, 0);
}

TEST_F(AudioCardsPhone, PlaybackSendsTheSamplesAsHexWithoutThePayloadsLastByte) {
    ASSERT_NO_FATAL_FAILURE(start_phone());
    EXPECT_EQ(ask(11, {2, 1, 2}).result, 0);
    EXPECT_EQ(ask(11, {2, 2, 2, 0xAB, 0xCD, 0xEF}).result, 0);
    EXPECT_EQ(ask(11, {2, 2, 2, 0xAB}).result, -1) << "no sample bytes";
    std::vector<uint8_t> big = {2, 2, 2};
    big.resize(600, 0x11);  // 596 bytes are 1192 hex digits: more than the command holds
    EXPECT_EQ(ask(11, big).result, -1);
    EXPECT_EQ(ask(11, {2, 3, 2}).result, 0);
    EXPECT_EQ(ask(11, {2, 7, 2}).result, -1);
    EXPECT_EQ(next_commands(3),
              (V{"hostprobe_audiotracktest=1;hostprobe_outdevices=2;hostprobe_channels=2",
                 "hostprobe_audiotracktest=1;hostprobe_outdevices=2;hostprobe_channels=2;hostprobe_datasize=2;"
                 "hostprobe_data=abcd",
                 "hostprobe_audiotracktest=0"}));

    const sim::EngAnswer check = ask_pressing(KEY_VOLUMEDOWN, 11, {32, 1, 0, 0});
    EXPECT_EQ(check.result, 1);
    EXPECT_EQ(check.data, std::string(1, '\0'));
    EXPECT_EQ(next_commands(2), (V{"out_devices_test=1;test_stream_route=1;samplerate=44100;channels=2",
                                 "out_devices_test=0"}));

    // A pipe the service keeps full: the writer gives up, the command still answers.
    act({"audio", "mode", "stalled"});
    EXPECT_EQ(ask(11, {2, 3, 2}).result, 0);
    EXPECT_TRUE(logged("pipe full for 2000 ms", 1, 1000));
}

TEST_F(AudioCardsPhone, FmPlaysTheFrequencyAndTheAutoTestStoresTheStationFound) {
    act({"fm", "stations", "914:-110", "980:-90"});  // the scan passes the weak one by
    ASSERT_NO_FATAL_FAILURE(start_phone());
    EXPECT_EQ(ask(13, {1, 0x00, 0x03, 0xD4}).result, 0);
    EXPECT_EQ(new_fm_requests(), (V{"power_up freq=980 -> 0", "tune freq=980 -> 0"}));
    EXPECT_EQ(fm_state("power"), "1");
    EXPECT_EQ(next_commands(3), (V{"test_stream_route=4", "handleFm=1", "connect=16777216;FM_Volume=11"}));
    EXPECT_EQ(ask(13, {2}).result, 0);
    EXPECT_EQ(fm_state("power"), "0");
    EXPECT_FALSE(fm_held());

    EXPECT_EQ(ask(13, {32}).result, 0);
    const sim::EngAnswer record = ask(3, {21});
    EXPECT_EQ(record.result, 7);
    EXPECT_EQ(record.data, std::string("\x00\x03\xD4\x00\x00\x00\x5A", 7)) << "980 at RSSI 90";
    EXPECT_EQ(fm_state("power"), "0");
    EXPECT_FALSE(fm_held());
    EXPECT_EQ(ask(13, {7}).result, 0) << "an unknown action does nothing";
}

TEST_F(AudioCardsPhone, FmFailuresPowerTheRadioDownAndCloseIt) {
    act({"fm", "stations", "980:-110"});  // heard, but weaker than the auto test takes
    ASSERT_NO_FATAL_FAILURE(start_phone());
    EXPECT_EQ(ask(13, {1, 0x00, 0x04, 0x39}).result, -1) << "1081 is outside the band";
    EXPECT_EQ(new_fm_requests(), V{}) << "not powered up";
    EXPECT_FALSE(fm_held());

    act({"state", "fm", "fail", "tune"});
    EXPECT_EQ(ask(13, {1, 0x00, 0x03, 0xD4}).result, -1);
    EXPECT_EQ(new_fm_requests(), (V{"power_up freq=980 -> 0", "tune -> -5", "power_down -> 0"}));
    EXPECT_EQ(fm_state("power"), "0");
    EXPECT_FALSE(fm_held());

    act({"state", "fm", "fail", ""});
    EXPECT_EQ(ask(13, {32}).result, -1) << "the only station is too weak";
    EXPECT_EQ(fm_state("power"), "0");
    EXPECT_FALSE(fm_held());
    const sim::EngAnswer record = ask(3, {21});
    EXPECT_EQ(record.result, 1);
    EXPECT_EQ(record.data, std::string(1, '\1')) << "status 1";

    act({"state", "fm", "fail", "seek:110"});
    new_fm_requests();
    EXPECT_EQ(ask(13, {32}).result, -1);
    const V seek_failed = new_fm_requests();
    ASSERT_FALSE(seek_failed.empty());
    EXPECT_EQ(seek_failed.back(), "power_down -> 0");
    EXPECT_EQ(std::count_if(seek_failed.begin(), seek_failed.end(),
                            [](const std::string& r) { return r.rfind("seek", 0) == 0; }),
              1)
        << "a failed seek ends the scan";
    EXPECT_FALSE(fm_held());
}

TEST_F(AudioCardsPhone, SimAnswersFromTheModemsReply) {
    // The daemon waits a second of phone time for the modem's reply, and the
    // modem (another process) is only as quick as the machine lets it be: at
    // 20 times faster that second is 50 ms, which a loaded machine's modem
    // misses, and a reply that came late is read by the next case. Real time.
    ASSERT_NO_FATAL_FAILURE(start_phone(1));
    struct Case {
        const char* what;
        const char* reply;  // the modem's reply to the daemon's channel 13; null: its own
        int result;
    };
    const Case cases[] = {
        {"ready SIM", nullptr, 0},
        {"absent SIM (1 passes)", "\\r\\n+EUICC: 1,1,1\\r\\n\\r\\nOK\\r\\n", 0},
        {"reply in two pieces", "\\r\\n+EU{sleep 300}ICC: 0,1,1\\r\\n\\r\\nOK\\r\\n", 0},
        {"locked SIM", "\\r\\n+EUICC: 2,1,1\\r\\n\\r\\nOK\\r\\n", -1},
        {"ERROR", "\\r\\nERROR\\r\\n", -1},
        {"no reply", "", -1},
    };
    for (const Case& c : cases) {
        if (c.reply != nullptr) act({"modem", "reply", "CHNPTYL13", "AT+EUICC?", c.reply});
        EXPECT_EQ(ask(9, {0}).result, c.result) << c.what;
        if (c.reply != nullptr) act({"modem", "forget", "CHNPTYL13", "AT+EUICC?"});
    }
    EXPECT_EQ(ask(9, {5}).result, -1) << "no channel 18";
    const std::string received = root.read("/sim/modem/received");
    size_t asked = 0;
    for (size_t at = received.find("CHNPTYL13 AT+EUICC?"); at != std::string::npos;
         at = received.find("CHNPTYL13 AT+EUICC?", at + 1))
        asked++;
    EXPECT_EQ(asked, std::size(cases));
}

TEST_F(AudioCardsPhone, CardIsPresentWhileItsBlockDeviceLinksToItsSlot) {
    ASSERT_NO_FATAL_FAILURE(start_phone());
    EXPECT_EQ(ask(8, {0}).result, 0);
    act({"sdcard", "remove"});
    EXPECT_EQ(ask(8, {0}).result, -1);
    act({"sdcard", "insert"});
    EXPECT_EQ(ask(8, {0}).result, 0);
}

}  // namespace
