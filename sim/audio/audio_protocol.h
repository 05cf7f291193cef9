// The audio control pipe's protocol as the audio service reads it: the bytes
// of one read split into commands, and what each command does to the state.
//
// A command is "key=value" fields separated by ";" (a trailing ";" allowed).
// One read may hold several writes and hostprobe pads its FM texts with zero
// bytes to 100, so ";", zero bytes and line ends all separate fields, and a
// field starts a new command when the command so far cannot go on with its
// key: each command has a fixed order of keys (see kShapes), and a stop
// ("out_devices_test=0", ...) takes no more. A value run into the next
// write's first key (a writer that sent no trailing ";") is cut where a
// known key ends before the next "=".
#pragma once

#include <string>
#include <vector>

namespace simaudio {

struct Field {
    std::string key, value;
};

struct Parsed {
    std::string text;           // the command's bytes as they came, with a trailing ';'
    std::vector<Field> fields;  // in order
};

std::vector<Parsed> split_commands(const std::string& bytes);

struct FmState {
    bool path = false;
    long long route = -1, connect = -1, volume = -1;
};

struct State {
    std::string playback = "off";
    std::string loop = "off";
    FmState fm;
    std::string record = "off";
    long long record_in = -1;
    long long delivered = 0;  // PCM bytes written since the record started
    long long host_bytes = 0;
};

std::string format_fm(const FmState& fm);
// The record value of the state ("off" or "in=N delivered=B").
std::string format_record(const State& s);

// What the service does with the capture file for a command.
struct Effect {
    bool ok = true;                // false: refused (why says so), the state is unchanged
    std::string why;
    bool capture_restart = false;  // empty the capture file, the tone from its start
    long long capture_bytes = 0;   // bytes of tone to append
};

// Applies one command to the state.
Effect apply(State* s, const Parsed& c);

// `n` bytes of the capture tone from byte offset `at` of the recording.
std::string tone_bytes(long long at, long long n);

// Largest delivery a record request may ask for.
inline constexpr long long kMaxDelivery = 1 << 20;

}  // namespace simaudio
