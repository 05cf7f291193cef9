// The audio control pipe's writer.
#include "audio_pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>

#include "common/device_path.h"
#include "common/unique_fd.h"
#include "hp_clock.h"
#include "hprobe_log.h"

namespace {

const char kPipe[] = "/dev/pipe/mmi.audio.ctrl";
constexpr size_t kBlock = 100;

// Waits until the pipe takes bytes again or `deadline` passes: whether it does.
bool wait_room(int fd, long long deadline) {
    // The time left is worked out afresh on each pass, so a poll that a signal interrupts waits
    // for the remainder only and cannot stretch the wait past the deadline.
    for (;;) {
        const long long left = deadline - hp_now_ms();
        if (left <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        // poll also wakes for error conditions that were not asked for; without POLLOUT they count
        // as no room.
        if (r > 0) return (p.revents & POLLOUT) != 0;
        if (r < 0 && errno != EINTR) return false;
    }
}

}  // namespace

int audio_pipe_write(const char* text, int len) {
    if (text == nullptr || len < 0) return -1;
    unique_fd fd(open(device_path(kPipe), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) {
        HP_LOGE("%s(): open '%s' error: %s", __func__, kPipe, strerror(errno));
        return -1;
    }
    // One deadline covers the waits of the whole text: a text taken in several partial writes does
    // not get a fresh 2000 ms for each piece.
    const long long deadline = hp_now_ms() + kAudioPipeWaitMs;
    int done = 0;
    ssize_t last = 0;
    while (done < len) {
        last = write(fd.get(), text + done, static_cast<size_t>(len - done));
        if (last > 0) {
            done += static_cast<int>(last);
            continue;
        }
        if (last < 0 && (errno == EAGAIN || errno == EINTR)) {
            HP_LOGW("pipe_write_warning: %d,ret is %d", errno, static_cast<int>(last));
            if (errno == EINTR || wait_room(fd.get(), deadline)) continue;
            // The service does not read: the command is lost, not half sent later.
            HP_LOGE("%s(): pipe full for %d ms, %d of %d bytes written", __func__, kAudioPipeWaitMs, done, len);
            return -1;
        }
        HP_LOGE("pipe write error %d,bytes read is %d", errno, static_cast<int>(last));
        break;
    }
    // An error after 40 bytes gives 40, an error before the first byte gives write's own -1, and a
    // `len` of 0 skips the loop and gives 0.
    return done > 0 ? done : static_cast<int>(last);
}

int audio_pipe_send(const char* text) {
    if (text == nullptr) return -1;
    HP_LOGD("write:%s", text);
    return audio_pipe_write(text, static_cast<int>(strlen(text)));
}

int audio_pipe_send_block(const char* text) {
    if (text == nullptr) return -1;
    const size_t len = strlen(text);
    // A text of 99 characters still leaves one zero byte at the end of the block; 100 would leave
    // none, so from there on the text goes unpadded.
    if (len >= kBlock) return audio_pipe_send(text);
    char block[kBlock] = {};
    memcpy(block, text, len);
    HP_LOGD("write:%s", text);
    return audio_pipe_write(block, static_cast<int>(kBlock));
}
