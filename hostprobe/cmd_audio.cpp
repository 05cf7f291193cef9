// Commands 10 and 11: the texts they send to the audio service, the PCM
// capture read back in four chunks, and the on-device loop and playback checks.
#include "cmd_audio.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "audio_pipe.h"
#include "common/device_path.h"
#include "common/unique_fd.h"
#include "hp_clock.h"
#include "hprobe_log.h"
#include "probe_ui.h"

namespace {

const char kPcmFile[] = "/data/local/media/aploopback.pcm";

constexpr int kMs = 1000;  // usleep units in a millisecond

// Route index 0..2 of a request: output (speaker) and input (microphone) device bits.
const int kOutRoutes[] = {2, 1, 8};
const unsigned kInRoutes[] = {0x80000004, 0x80000010, 0x80000080};

int out_route(int index) { return index >= 0 && index < 3 ? kOutRoutes[index] : 0; }
unsigned in_route(int index) { return index >= 0 && index < 3 ? kInRoutes[index] : 0; }

// The microphone command's texts fit 256 bytes, the playback's 1024.
constexpr size_t kInText = 256, kOutText = 1024;

unique_fd g_pcm;
unsigned char g_pcm_buf[kPcmBytes];
unsigned char g_loop_verdict = PROBE_TEST_AGAIN;

bool pcm_open() {
    if (!g_pcm.ok()) g_pcm.reset(open(device_path(kPcmFile), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    return g_pcm.ok();
}

// Asks the service for the capture and reads it into the buffer, polling
// every 10 ms for at most kPcmWaitMs: whether all of it came.
bool pcm_fetch() {
    char text[kInText];
    snprintf(text, sizeof text, "hostprobe_audiorecordtest=2;hostprobe_datasize=%d", kPcmBytes);
    audio_pipe_send(text);
    usleep(10 * kMs);
    const long long deadline = hp_now_ms() + kPcmWaitMs;
    int got = 0;
    while (got < kPcmBytes) {
        const ssize_t n = read(g_pcm.get(), g_pcm_buf + got, static_cast<size_t>(kPcmBytes - got));
        if (n > 0) {
            got += static_cast<int>(n);
            HP_LOGD("testAudioIN 3 num_read:0x%x err:%s", static_cast<unsigned>(n), strerror(errno));
            if (got == kPcmBytes) break;
        }
        if (hp_now_ms() >= deadline) {
            HP_LOGE("%s(): %d of %d PCM bytes after %d ms", __func__, got, kPcmBytes, kPcmWaitMs);
            return false;
        }
        usleep(10 * kMs);
    }
    return true;
}

int pcm_chunk(int c, unsigned char* rsp, int rsp_size) {
    HP_LOGD("index = %d", c);
    if (!pcm_open()) {
        HP_LOGE("testAudioIN open failed");
        return -1;
    }
    if (c == 0 && !pcm_fetch()) return -1;
    if (c >= kPcmBytes / kPcmChunk) return 0;
    if (rsp_size < kPcmChunk) return -1;
    memcpy(rsp, g_pcm_buf + kPcmChunk * c, kPcmChunk);
    return kPcmChunk;
}

// The operator's key after the queue was emptied: 114 pass, 116 fail, 115 test
// again; -1 for another key or none within 10 s.
int key_verdict(const char* log_name) {
    probe::ui_flush_keys();
    const int key = probe::ui_wait_key_10s();
    HP_LOGD("%s test, key = %d", log_name, key);
    switch (key) {
    case KEY_VOLUMEDOWN: return PROBE_PASS;
    case KEY_POWER: return PROBE_FAIL;
    case KEY_VOLUMEUP: return PROBE_TEST_AGAIN;
    default: return -1;
    }
}

// 10 with 32: the loop from microphone `in` to speaker `out`, judged by the operator.
int audio_loop_check(int in, int out, unsigned char* rsp) {
    char text[kInText];
    snprintf(text, sizeof text, "audio_loop_test=1;test_in_stream_route=0x%x;test_stream_route=%d;samplerate=%d;channels=%d",
             in_route(in), out_route(out), 48000, 2);
    audio_pipe_send(text);
    usleep(400 * kMs);
    const int v = key_verdict("testAudioIN");
    if (v >= 0) g_loop_verdict = static_cast<unsigned char>(v);
    rsp[0] = g_loop_verdict;
    audio_pipe_send("audio_loop_test=0");
    return 1;
}

// 11 with 32: the test tone on route `out`, judged by the operator (another
// key leaves the byte as it was).
int playback_check(int out, unsigned char* rsp) {
    char text[kOutText];
    snprintf(text, sizeof text, "out_devices_test=1;test_stream_route=%d;samplerate=%d;channels=%d", out_route(out),
             44100, 2);
    audio_pipe_send(text);
    usleep(400 * kMs);
    const int v = key_verdict("testAudioOUT");
    if (v >= 0) rsp[0] = static_cast<unsigned char>(v);
    audio_pipe_send("out_devices_test=0");
    return 1;
}

// 11/2: the sample bytes as lower-case hex. The payload's last byte is not
// among them (datasize counts from data[3] to one before the end).
int send_samples(const unsigned char* req, int req_len) {
    const int datasize = req_len - 4;
    if (datasize <= 0) return -1;
    static const char kHex[] = "0123456789abcdef";
    char text[kOutText];
    const int n = snprintf(text, sizeof text,
                           "hostprobe_audiotracktest=1;hostprobe_outdevices=%d;hostprobe_channels=%d;"
                           "hostprobe_datasize=%d;hostprobe_data=",
                           req[0], req[2], datasize);
    if (n < 0 || static_cast<size_t>(n) + 2 * static_cast<size_t>(datasize) >= sizeof text) {
        // A cut text would tell the service a size its data does not have.
        HP_LOGE("%s(): %d sample bytes do not fit the %zu-byte command", __func__, datasize, sizeof text);
        return -1;
    }
    char* at = text + n;
    for (int i = 0; i < datasize; i++) {
        *at++ = kHex[req[3 + i] >> 4];
        *at++ = kHex[req[3 + i] & 0xf];
    }
    *at = '\0';
    audio_pipe_send(text);
    return 0;
}

}  // namespace

int testAudioIN(const unsigned char* req, int req_len, unsigned char* rsp, int rsp_size) {
    HP_ENTER();
    char text[kInText];
    int ret = 0;
    if (req_len == 4 && req[0] == 32) {
        ret = audio_loop_check(req[1], req[2], rsp);
    } else if (req_len == 4 && req[0] == 16) {
        snprintf(text, sizeof text, "test_stream_route=%d;test_in_stream_route=0x%x;skd_test=3", out_route(req[2]),
                 in_route(req[1]));
        audio_pipe_send(text);
    } else if (req_len == 2) {
        audio_pipe_send("skd_test=0");
    } else {
        switch (req[1]) {
        case 1:
            snprintf(text, sizeof text, "hostprobe_audiorecordtest=1;hostprobe_indevices=%d", req[0]);
            audio_pipe_send(text);
            break;
        case 2:
            ret = pcm_open() ? 0 : -1;
            break;
        case 3:
            ret = pcm_chunk(req[2], rsp, rsp_size);
            break;
        case 4:
            audio_pipe_send("hostprobe_audiorecordtest=0");
            g_pcm.reset();
            break;
        default:
            ret = -1;
            break;
        }
    }
    HP_EXIT();
    return ret;
}

int testAudioOUT(const unsigned char* req, int req_len, unsigned char* rsp, int) {
    HP_ENTER();
    char text[kOutText];
    int ret = 0;
    if (req[0] == 32) {
        ret = playback_check(req[1], rsp);
    } else {
        switch (req[1]) {
        case 1:
            snprintf(text, sizeof text, "hostprobe_audiotracktest=1;hostprobe_outdevices=%d;hostprobe_channels=%d",
                     req[0], req[2]);
            audio_pipe_send(text);
            break;
        case 2:
            ret = send_samples(req, req_len);
            break;
        case 3:
            audio_pipe_send("hostprobe_audiotracktest=0");
            break;
        default:
            ret = -1;
            break;
        }
    }
    HP_EXIT();
    return ret;
}
