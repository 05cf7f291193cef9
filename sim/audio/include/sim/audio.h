// The simulated phone's audio service: the reader of the audio control pipe
// "/dev/pipe/mmi.audio.ctrl" (the program sim_audio, init's service "media"
// as on the phone, where the media server hosts the audio hardware layer).
//
// It takes every command the factory programs write, splits what one read
// holds into commands by their keys, records each and keeps the state the
// commands leave. Its state (DIR/sim/audio/<key>, `devsim state audio KEY`):
//
//   commands   every command received, "<ms> <text>" a line in arrival order
//              (ms: the phone's wall clock; text escaped as the node records
//              are: printable ASCII as it is, "\\", "\n", "\xHH")
//   playback   "off", "file route=R samplerate=S channels=C path=P",
//              "tone route=R samplerate=S channels=C" or
//              "host outdevices=D channels=C bytes=N" (N: sample bytes received)
//   loop       "off", "audio in=0xI out=R samplerate=S channels=C" or "skd in=0xI out=R"
//   fm         "path=on|off route=R connect=D volume=V" (R, D, V: -1 until set)
//   record     "off" or "in=N delivered=B" (B: PCM bytes written so far)
//   refused    how many commands it could not take (unknown keys, bad values)
//   mode       set from outside: "running" (the default), "held" (reads nothing:
//              writes wait in the pipe and the next read takes them together),
//              "stalled" (the pipe is kept full: a writer gets EAGAIN),
//              "stopped" (no reader: a writer's open gets ENXIO)
//   service    the mode the service is in now (set once it has switched)
//
// A record request ("hostprobe_audiorecordtest=2;hostprobe_datasize=N")
// appends N bytes of a 1 kHz tone (16-bit little-endian, 2 channels, 48000
// Hz, amplitude 8000) to the capture file; a record start
// ("hostprobe_audiorecordtest=1;...") empties it and starts the tone anew.
#pragma once

#include <string>
#include <vector>

namespace simaudio {

inline constexpr const char* kModel = "audio";
inline constexpr const char* kPipe = "/dev/pipe/mmi.audio.ctrl";
inline constexpr const char* kCaptureFile = "/data/local/media/aploopback.pcm";

inline constexpr const char* kCommands = "commands";
inline constexpr const char* kPlayback = "playback";
inline constexpr const char* kLoop = "loop";
inline constexpr const char* kFm = "fm";
inline constexpr const char* kRecord = "record";
inline constexpr const char* kRefused = "refused";
inline constexpr const char* kMode = "mode";
inline constexpr const char* kService = "service";

// The modes of kMode and kService.
inline constexpr const char* kModes[] = {"running", "held", "stalled", "stopped"};

struct Command {
    long long ms;      // the phone's wall clock when it was read
    std::string text;  // the command's bytes
};

// The commands recorded so far, in order (DEVICE_ROOT names the phone).
std::vector<Command> commands();
// Only their texts.
std::vector<std::string> command_texts();

}  // namespace simaudio
