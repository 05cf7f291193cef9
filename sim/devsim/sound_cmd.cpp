/*
 * Drives the sound side of the simulated phone: the audio service's mode and command record, the
 * FM radio's stations and requests, and the headset switch. Audio and FM go through the state
 * store shared with the simulated services: a mode is requested under one key and confirmed under
 * another, so audio_mode writes the first and polls the second. The headset has no state key; its
 * commands read and write the switch node itself.
 */
#include "sound_cmd.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "common/device_path.h"
#include "common/file_util.h"
#include "common/unique_fd.h"
#include "node_history.h"
#include "sim/audio.h"
#include "sim/fm_model.h"
#include "sim/model.h"

namespace devsim {
namespace {

const char kSwitchState[] = "/sys/class/switch/h2w/state";
const long kModeWaitMs = 5000;

int usage(const char* cmd) {
    command_usage(cmd);
    return 2;
}

// The monotonic clock keeps the deadline in audio_mode right when the wall clock is set meanwhile.
long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Sets the service's mode and waits until it has switched.
int audio_mode(const std::string& mode) {
    bool known = false;
    for (const char* m : simaudio::kModes) known = known || mode == m;
    if (!known) return usage("audio");
    if (!sim::state_set(simaudio::kModel, simaudio::kMode, mode)) {
        fprintf(stderr, "devsim: cannot set the audio mode: %s\n", strerror(errno));
        return 1;
    }
    // The state is looked at before the time, so the service gets at least one check. After that
    // it is polled every 5 ms until 5000 ms have passed.
    for (const long end = now_ms() + kModeWaitMs;;) {
        std::string now;
        if (sim::state_get(simaudio::kModel, simaudio::kService, &now) && now == mode) return 0;
        if (now_ms() > end) break;
        usleep(5000);
    }
    fprintf(stderr, "devsim: the audio service did not switch to %s (is the service \"media\" running?)\n",
            mode.c_str());
    return 1;
}

int cmd_audio(std::vector<std::string>& args) {
    if (args.size() == 2 && args[0] == "mode") return audio_mode(args[1]);
    if (args.size() == 1 && args[0] == "mode") {
        std::string now = "stopped";
        sim::state_get(simaudio::kModel, simaudio::kService, &now);
        printf("%s\n", now.c_str());
        return 0;
    }
    const bool times = args.size() == 2 && args[1] == "-t";
    // What is left is "commands", alone or with -t; other words and extra arguments show the
    // usage.
    if (args.empty() || args[0] != "commands" || (args.size() == 2 && !times) || args.size() > 2) return usage("audio");
    for (const simaudio::Command& c : simaudio::commands()) {
        if (times) printf("%lld ", c.ms);
        printf("%s\n", simnodes::shown_value(c.text).c_str());
    }
    return 0;
}

int cmd_fm(std::vector<std::string>& args) {
    if (args.size() == 1 && args[0] == "requests") {
        std::string text;
        sim::state_get(sim::kFmModel, "requests", &text);
        if (!text.empty()) printf("%s\n", text.c_str());
        return 0;
    }
    if (args.empty() || args[0] != "stations") return usage("fm");
    if (args.size() == 1) {
        printf("%s", sim::fm_format_stations(sim::fm_stations()).c_str());
        return 0;
    }
    std::vector<sim::FmStation> stations;
    std::string bad;
    // The whole list is parsed before the state is touched, so one bad station leaves the old list
    // in force. The first argument is the word "stations" and is skipped.
    if (!sim::fm_parse_stations({args.begin() + 1, args.end()}, &stations, &bad)) {
        fprintf(stderr, "devsim: not a station (FREQ:DBM, %d..%d, -150..20 dBm): %s\n", sim::kFmLowest,
                sim::kFmHighest, bad.c_str());
        return 2;
    }
    if (!sim::state_set(sim::kFmModel, "stations", sim::fm_format_stations(stations))) {
        fprintf(stderr, "devsim: cannot set the stations: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}

// The switch node is kept open and re-read by the programs: its value is
// rewritten in place, never replaced, and never empty in between.
int set_switch(const char* value) {
    // Opened without O_CREAT or O_TRUNC: the node must exist already, and it is not emptied before
    // the new value is in.
    unique_fd fd(open(device_path(kSwitchState), O_WRONLY | O_CLOEXEC));
    const size_t len = strlen(value);
    // The new value goes over the old from offset 0, then the rest is cut off. Over "10\n",
    // writing "0\n" leaves "0\n\n" until ftruncate shortens it to two bytes.
    if (!fd.ok() || pwrite(fd.get(), value, len, 0) != static_cast<ssize_t>(len) ||
        ftruncate(fd.get(), static_cast<off_t>(len)) != 0) {
        fprintf(stderr, "devsim: cannot write %s: %s\n", kSwitchState, strerror(errno));
        return 1;
    }
    return 0;
}

int cmd_headset(std::vector<std::string>& args) {
    if (args.empty()) {
        std::string v;
        if (!read_file(device_path(kSwitchState), &v)) {
            fprintf(stderr, "devsim: cannot read %s: %s\n", kSwitchState, strerror(errno));
            return 1;
        }
        // No line break is added, since the values set_switch writes end in one.
        printf("%s", v.c_str());
        return 0;
    }
    if (args.size() == 1 && args[0] == "unplug") return set_switch("0\n");
    // A headset with a microphone reads as 1, one without as 2, and an empty jack as 0.
    if (args.size() == 2 && args[0] == "plug" && args[1] == "mic") return set_switch("1\n");
    if (args.size() == 2 && args[0] == "plug" && args[1] == "nomic") return set_switch("2\n");
    return usage("headset");
}

}  // namespace

// Any name but "audio" and "fm" runs the headset command, so the caller must pass only these
// three.
int sound_command(const char* cmd, std::vector<std::string>& args) {
    if (strcmp(cmd, "audio") == 0) return cmd_audio(args);
    if (strcmp(cmd, "fm") == 0) return cmd_fm(args);
    return cmd_headset(args);
}

}  // namespace devsim
