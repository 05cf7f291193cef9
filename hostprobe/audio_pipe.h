// The audio control pipe "/dev/pipe/mmi.audio.ctrl": one key=value command a
// write, read by the platform's audio service.
#pragma once

// How long a writer waits for room in a full pipe before it gives up.
inline constexpr int kAudioPipeWaitMs = 2000;

// Opens the pipe (write-only, non-blocking), writes the `len` bytes of `text`
// and closes it. The bytes written; the last write's result when none was
// written; -1 when the pipe does not open, `text` is null, or the pipe stays
// full for kAudioPipeWaitMs.
int audio_pipe_write(const char* text, int len);
// The same for a text without its terminator.
int audio_pipe_send(const char* text);
// The FM layer's form: the text padded with zero bytes to a 100-byte block
// (a longer text is sent whole, without padding).
int audio_pipe_send_block(const char* text);
