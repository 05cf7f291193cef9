/*
 * Edits two pieces of simulated device data: a binary record kept as a whole file at the miscdata
 * path, and the tuner model's text values in the state store. A record is built in memory as a
 * Record, laid out at fixed offsets by record_bytes and put in place by write_record; the file
 * already there is not read, so options left out take the Record's initial values. The mtv
 * commands check their arguments before they store anything, so a refused command leaves the old
 * values.
 */
#include "info_cmd.h"

#include <android/log.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "common/device_path.h"
#include "common/file_util.h"
#include "sim/model.h"
#include "sim/mtv_model.h"

namespace devsim {
namespace {

const char kTag[] = "devsim";
const char kMiscdata[] = "/dev/block/platform/sdio_emmc/by-name/miscdata";

// The phase-check record at the start of the partition: magic, two serial
// numbers, up to 15 station names, the not-tested and failed masks (little
// endian, bit i for station i).
enum : size_t {
    kMagicAt = 0,
    kSnAt = 4,
    kSnSize = 24,
    kStationsAt = 56,
    kNameSize = 10,
    kMaxStations = 15,
    kNotTestedAt = 252,
    kFailedAt = 254,
    kRecordSize = 300,
    kPartitionSize = 4096,  // what the record file holds unless --size says otherwise
};

// The numeric values index kResultWords, and parse_station casts an index back to a Result. Both
// lists must keep the same order, and a new result also needs the loop bound there raised.
enum class Result { pass, failed, untested };
const char* const kResultWords[] = {"pass", "failed", "untested"};

struct Station {
    std::string name;
    Result result;
};

// The starting point of a "write" without options: serial numbers empty and no stations, which
// gives 4096 bytes that are zero except for the magic.
struct Record {
    std::string magic = "90PS";
    std::string sn1, sn2;
    std::vector<Station> stations;
    size_t size = kPartitionSize;
};

// A unit that went through the line: calibrated and tested, its antenna
// check failed, the factory menu's own station not run yet.
Record default_record() {
    Record r;
    r.sn1 = "ZK160301A0012345";
    r.sn2 = "ZK160301B0012345";
    r.stations = {{"BBAT", Result::pass},
                  {"CALI1", Result::pass},
                  {"FT1", Result::pass},
                  {"ANTENNA", Result::failed},
                  {"MMI", Result::untested}};
    return r;
}

void put16(std::string* b, size_t at, unsigned v) {
    (*b)[at] = static_cast<char>(v & 0xff);
    (*b)[at + 1] = static_cast<char>(v >> 8);
}

std::string record_bytes(const Record& r) {
    // The buffer has at least kRecordSize bytes even for a smaller size, because every offset
    // below must exist while the fields are filled in. With --size 100 the 300 bytes are built and
    // then cut, which keeps four whole station names (56 + 4 * 10 = 96) and loses both masks.
    std::string b(kRecordSize > r.size ? kRecordSize : r.size, '\0');
    // Each replace swaps as many bytes as it puts in, so the length and all later offsets stay the
    // same. Shorter text keeps zeros behind it, while a 24-character serial number or a
    // 10-character name fills its slot with no terminator.
    b.replace(kMagicAt, r.magic.size(), r.magic);
    b.replace(kSnAt, r.sn1.size(), r.sn1);
    b.replace(kSnAt + kSnSize, r.sn2.size(), r.sn2);
    // For the default record ANTENNA is station 3 and MMI is station 4, so failed becomes 0x0008
    // and not_tested 0x0010. A passed station sets neither bit.
    unsigned not_tested = 0, failed = 0;
    for (size_t i = 0; i < r.stations.size(); i++) {
        b.replace(kStationsAt + i * kNameSize, r.stations[i].name.size(), r.stations[i].name);
        if (r.stations[i].result == Result::untested) not_tested |= 1u << i;
        if (r.stations[i].result == Result::failed) failed |= 1u << i;
    }
    put16(&b, kNotTestedAt, not_tested);
    put16(&b, kFailedAt, failed);
    b.resize(r.size);  // a short record is cut
    return b;
}

int write_record(const Record& r) {
    const device_path_buf path = device_path(kMiscdata);
    if (!make_parent_dirs(path) || !replace_file(path, record_bytes(r))) {
        fprintf(stderr, "devsim: cannot write %s: %s\n", kMiscdata, strerror(errno));
        return 1;
    }
    return 0;
}

bool parse_station(const std::string& item, Station* out) {
    // The last colon splits the item, so a name may hold colons itself: "A:B:pass" is station
    // "A:B". The colon's position is also the name's length, so one comparison keeps the name
    // within its slot.
    const size_t colon = item.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon > kNameSize) return false;
    out->name = item.substr(0, colon);
    const std::string word = item.substr(colon + 1);
    for (int i = 0; i < 3; i++)
        if (word == kResultWords[i]) {
            // Only here is *out complete; on a false return its name may have been changed
            // already, so the caller must not use it.
            out->result = static_cast<Result>(i);
            return true;
        }
    return false;
}

int usage(const char* cmd) {
    command_usage(cmd);
    return 2;
}

// write [--magic M] [--sn1 S] [--sn2 S] [--size N] [NAME:RESULT...]
int miscdata_write(const std::vector<std::string>& args) {
    Record r;
    for (size_t i = 1; i < args.size(); i++) {
        const std::string& a = args[i];
        const bool option = a == "--magic" || a == "--sn1" || a == "--sn2" || a == "--size";
        // The value after an option is taken unseen, even if it looks like another option, so only
        // its presence is checked here.
        if (option && i + 1 >= args.size()) return usage("miscdata");
        if (a == "--magic") {
            r.magic = args[++i];
            if (r.magic.size() != 4) {
                fprintf(stderr, "devsim: the magic is 4 characters (90PS, 50PS): %s\n", r.magic.c_str());
                return 2;
            }
        } else if (a == "--sn1" || a == "--sn2") {
            std::string& sn = a == "--sn1" ? r.sn1 : r.sn2;
            sn = args[++i];
            if (sn.size() > kSnSize) {
                fprintf(stderr, "devsim: a serial number has at most %zu characters: %s\n", static_cast<size_t>(kSnSize),
                        sn.c_str());
                return 2;
            }
        } else if (a == "--size") {
            char* end = nullptr;
            const long n = strtol(args[++i].c_str(), &end, 10);
            // The limit is 1048576 bytes, since the shift binds tighter than the comparison. It
            // also refuses a number too large for long, which strtol turns into LONG_MAX.
            if (*end != '\0' || n < 0 || n > 1 << 20) return usage("miscdata");
            r.size = static_cast<size_t>(n);
        } else {
            Station s;
            // A misspelt option ends up here as well and fails for want of a colon. Refusing a
            // sixteenth station keeps the names below the masks: 15 slots end at byte 56 + 150 =
            // 206, before kNotTestedAt.
            if (!parse_station(a, &s) || r.stations.size() == kMaxStations) {
                fprintf(stderr, "devsim: not a station (NAME:pass|failed|untested, a name of 1 to %zu characters, "
                                "%zu stations at most): %s\n",
                        static_cast<size_t>(kNameSize), static_cast<size_t>(kMaxStations), a.c_str());
                return 2;
            }
            r.stations.push_back(s);
        }
    }
    return write_record(r);
}

int mtv_requests() {
    std::string text;
    sim::state_get(sim::kMtvModel, "requests", &text);
    // The text goes out as stored, with no newline added, unlike in print_record.
    printf("%s", text.c_str());
    return 0;
}

int mtv_channels(const std::vector<std::string>& args) {
    if (args.size() == 1) {
        const std::vector<int> channels = sim::mtv_channels();
        // An empty list prints the same word that the setting form accepts, so the output can be
        // given back as arguments.
        if (channels.empty()) printf("none");
        for (size_t i = 0; i < channels.size(); i++) printf("%s%d", i ? " " : "", channels[i]);
        printf("\n");
        return 0;
    }
    std::vector<int> channels;
    std::string bad, text;
    // "none" counts only as the sole argument and bypasses the parser. Otherwise the stored text
    // is rebuilt from the parsed numbers, not copied from the arguments.
    const bool none = args.size() == 2 && args[1] == "none";
    if (!none && !sim::mtv_parse_channels({args.begin() + 1, args.end()}, &channels, &bad)) {
        fprintf(stderr, "devsim: not a channel (%d..%d): %s\n", sim::kMtvFirstChannel, sim::kMtvLastChannel, bad.c_str());
        return 2;
    }
    for (int c : channels) text += (text.empty() ? "" : " ") + std::to_string(c);
    if (!sim::state_set(sim::kMtvModel, "channels", none ? "none" : text)) {
        fprintf(stderr, "devsim: cannot set the channels: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}

// error [none | CHANNEL VALUE]: one channel's value replaced, the others kept.
int mtv_error(const std::vector<std::string>& args) {
    if (args.size() == 1) {
        for (const sim::MtvError& e : sim::mtv_errors()) printf("%d %d\n", e.channel, e.value);
        return 0;
    }
    std::string text;
    if (args.size() == 3) {
        std::vector<int> channel;
        std::string bad;
        char* end = nullptr;
        // strtol reports overflow through errno but does not clear it on success. Where long is as
        // narrow as int, this is the only sign of a value out of range, as the INT_MIN and INT_MAX
        // tests cannot fail there.
        errno = 0;
        const long value = strtol(args[2].c_str(), &end, 10);
        if (!sim::mtv_parse_channels({args[1]}, &channel, &bad) || *end != '\0' || errno != 0 || value < INT_MIN ||
            value > INT_MAX || value == 0 || value == sim::kMtvNothing) {
            fprintf(stderr, "devsim: CHANNEL (%d..%d) VALUE (not 0 or %d, which the channel list answers)\n",
                    sim::kMtvFirstChannel, sim::kMtvLastChannel, sim::kMtvNothing);
            return 2;
        }
        // The channel's old entry is left out and the new one appended, so a channel has one value
        // and a changed one moves to the end of the list.
        for (const sim::MtvError& e : sim::mtv_errors())
            if (e.channel != channel[0]) text += std::to_string(e.channel) + " " + std::to_string(e.value) + "\n";
        text += std::to_string(channel[0]) + " " + std::to_string(value) + "\n";
    } else if (args.size() != 2 || args[1] != "none") {
        return usage("mtv");
    }
    // For "none" the text is still empty here, and storing it drops all error values.
    if (!sim::state_set(sim::kMtvModel, "errors", text)) {
        fprintf(stderr, "devsim: cannot set the error values: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace

int miscdata_command(std::vector<std::string>& args) {
    if (args.size() == 1 && args[0] == "default") return write_record(default_record());
    if (args.size() == 1 && args[0] == "remove") {
        // A file that is already gone counts as removed, so the command can be repeated.
        if (unlink(device_path(kMiscdata)) != 0 && errno != ENOENT) {
            fprintf(stderr, "devsim: cannot remove %s: %s\n", kMiscdata, strerror(errno));
            return 1;
        }
        return 0;
    }
    if (!args.empty() && args[0] == "write") return miscdata_write(args);
    return usage("miscdata");
}

int mtv_command(std::vector<std::string>& args) {
    if (args.size() == 1 && args[0] == "requests") return mtv_requests();
    if (!args.empty() && args[0] == "channels") return mtv_channels(args);
    if (!args.empty() && args[0] == "error") return mtv_error(args);
    if (args.size() == 2 && args[0] == "power-on" && (args[1] == "ok" || args[1] == "fail")) {
        if (sim::state_set(sim::kMtvModel, "power_on", args[1])) return 0;
        fprintf(stderr, "devsim: cannot set the power switch: %s\n", strerror(errno));
        return 1;
    }
    return usage("mtv");
}

int info_lay_out() {
    // Whatever is at the path stays, even a record cut short with --size, so laying out the tree
    // again does not undo a "write".
    if (access(device_path(kMiscdata), F_OK) == 0) return 0;
    if (write_record(default_record()) == 0) return 0;
    __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot make %s: %s", kMiscdata, strerror(errno));
    return -1;
}

}  // namespace devsim
