// sim_modem: the simulated phone's modem, a service of the phone.
//
// It makes pseudo-terminals and links "/dev/stty_lte0".."4" and
// "/dev/stty_w0".."4" (linecheck's channels) and the test daemon's SIM channels
// "/dev/CHNPTYL13" and "14" ("CHNPTYW" with the non-LTE modem) under the
// device root to their slave sides; it holds the
// masters (and one slave descriptor each, so a reader that closes and reopens
// never hangs the line up). The lines are raw: what a program writes reaches
// the modem as it is, and only the modem decides what comes back.
//
// Every "\r"- or "\n"-ended line on a channel is a command: it is appended to
// the state value "received" and answered from the reply table (state value
// "replies", read for every command; see reply_table.h), or, when no rule
// matches, by the modem's own command set (at_engine.h) from its state: IMEI,
// SIM state and signal. Each channel keeps its own settings (echo, result
// format), starting with echo off as the phone's channels do; with echo on
// every byte received is sent back as it comes. "A/" repeats the last line. The feedback channels
// 0 and 3 of both families get unsolicited output; those writes never block:
// what a full line does not take is counted as dropped.
//
// It also serves "control_modem" (abstract stream socket): every client gets
// "Modem Alive" once the modem is up. A boot whose kernel command line holds
// "modem=shutdown" starts with the modem down; it comes up after
// "alive_delay_ms" or when the state value "alive" is set to 1. A modem that
// is down records commands but answers none.
#include <android/log.h>
#include <cutils/properties.h>
#include <cutils/sockets.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "common/device_path.h"
#include "common/io.h"
#include "common/unique_fd.h"
#include "at_engine.h"
#include "modem_state.h"
#include "reply_table.h"
#include "sim/model.h"

namespace {

using namespace simmodem;

const char kTag[] = "modem";
volatile sig_atomic_t g_stop = 0;

constexpr size_t kMaxCommand = 4096;
constexpr size_t kMaxPending = 1 << 20;

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct Pending {
    long long due_ms;
    std::string bytes;
};

struct Channel {
    std::string name;  // "lte1", "CHNPTYL13"
    std::string link;  // "/dev/stty_lte1", "/dev/CHNPTYL13"
    int slot = 1;      // the SIM slot it serves
    bool feedback = false;
    unique_fd master;
    unique_fd slave;
    std::string line;
    std::string last_line;  // for "A/"
    AtSettings at;
    std::deque<Pending> out;
    size_t out_bytes = 0;
    long long written = 0, dropped = 0;
    bool counters_changed = false;
};

bool open_channel(Channel* ch) {
    ch->master.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    char slave_name[128];
    if (!ch->master.ok() || grantpt(ch->master.get()) != 0 || unlockpt(ch->master.get()) != 0 ||
        ptsname_r(ch->master.get(), slave_name, sizeof slave_name) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "no pseudo-terminal for %s: %s", ch->name.c_str(), strerror(errno));
        return false;
    }
    termios t;
    if (tcgetattr(ch->master.get(), &t) == 0) {  // the slave's settings, through the master
        cfmakeraw(&t);
        tcsetattr(ch->master.get(), TCSANOW, &t);
    }
    fcntl(ch->master.get(), F_SETFL, fcntl(ch->master.get(), F_GETFL) | O_NONBLOCK);
    ch->slave.reset(open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    const char* link = device_path(ch->link.c_str());
    unlink(link);
    if (!ch->slave.ok() || symlink(slave_name, link) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot link %s to %s: %s", ch->link.c_str(), slave_name,
                            strerror(errno));
        return false;
    }
    return true;
}

std::string state_or(const char* key, const std::string& fallback) {
    std::string v;
    return sim::state_get(kModel, key, &v) ? v : fallback;
}

void append_received(const std::string& line) {
    std::string path = std::string(device_path("/sim/modem/received"));
    unique_fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!fd.ok() || !write_all(fd.get(), line.data(), line.size()))
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot record a command in %s: %s", path.c_str(), strerror(errno));
}

bool boot_with_modem_shutdown() {
    std::ifstream in(device_path("/proc/cmdline").c_str());
    std::string word;
    while (in >> word)
        if (word == "modem=shutdown") return true;
    return false;
}

// The state the modem's own answers report for the slot of channel `ch`.
AtFacts facts(const Channel& ch) {
    const int slot = ch.slot;
    AtFacts f;
    f.imei = state_or((kImei + std::to_string(slot)).c_str(), kDefaultImei[slot - 1]);
    f.sim = state_or((kSim + std::to_string(slot)).c_str(), "ready");
    f.csq = state_or(kCsq, kDefaultCsq);
    return f;
}

class Modem {
public:
    bool start();
    void run();
    void stop();

private:
    void handle_command(Channel& ch, const std::string& cmd);
    void queue(Channel& ch, std::vector<Chunk> chunks);
    void read_channel(Channel& ch);
    void flush_channel(Channel& ch, long long now);
    void feed(long long now);
    void reload(long long now);
    void reload_table();
    void come_alive();
    void serve_control();

    std::vector<Channel> channels_;
    std::string hostprobe_channels_;
    unique_fd control_;
    std::vector<unique_fd> clients_;
    bool alive_ = false;
    long long alive_at_ = -1;  // when a shut-down modem comes up by itself, -1 never
    int feedback_interval_ = kDefaultFeedbackIntervalMs;
    std::string feedback_text_;
    long long next_feed_ = 0;
    long long next_reload_ = 0;
    std::string table_text_;
    std::vector<Rule> rules_;
};

bool Modem::start() {
    if (!sim::state_get(kModel, kReplies, &table_text_)) {
        table_text_ = kDefaultTable;
        sim::state_set(kModel, kReplies, table_text_);
    }
    rules_ = parse_table(table_text_, nullptr);
    sim::state_set(kModel, kReady, "0");
    bool ok = true;
    auto add = [&](const std::string& name, const std::string& link, int slot, bool feedback) {
        Channel ch;
        ch.name = name;
        ch.link = link;
        ch.slot = slot;
        ch.feedback = feedback;
        ok = open_channel(&ch) && ok;
        channels_.push_back(std::move(ch));
    };
    // linecheck's: channels 0 to 2 of a family serve SIM slot 1, 3 and 4 slot 2.
    for (const char* family : {"lte", "w"})
        for (int n = 0; n < 5; n++)
            add(family + std::to_string(n), std::string("/dev/stty_") + family + std::to_string(n), n >= 3 ? 2 : 1,
                n == 0 || n == 3);
    // The test daemon's SIM channels, 13 for slot 1 and 14 for slot 2, named
    // after the modem's kind.
    char kind[PROPERTY_VALUE_MAX];
    property_get("persist.modem.l.enable", kind, "");
    const std::string prefix = strcmp(kind, "1") == 0 ? "CHNPTYL" : "CHNPTYW";
    for (int n : {13, 14}) add(prefix + std::to_string(n), "/dev/" + prefix + std::to_string(n), n - 12, false);
    hostprobe_channels_ = "/dev/" + prefix + "13, 14";
    if (boot_with_modem_shutdown()) {
        long delay = sim::state_get_long(kModel, kAliveDelay, kDefaultAliveDelayMs);
        alive_at_ = delay < 0 ? -1 : now_ms() + delay;
        sim::state_set(kModel, kAlive, "0");
        __android_log_print(ANDROID_LOG_INFO, kTag, "booted with modem=shutdown: the modem comes up %s",
                            delay < 0 ? "when told (state alive 1)" : ("in " + std::to_string(delay) + " ms").c_str());
    } else {
        alive_ = true;
        sim::state_set(kModel, kAlive, "1");
    }
    control_.reset(socket_local_server("control_modem", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM));
    if (!control_.ok())
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot serve control_modem: %s", strerror(errno));
    reload(now_ms());
    sim::state_set(kModel, kReady, ok ? "1" : "0");
    __android_log_print(ANDROID_LOG_INFO, kTag, "modem channels ready: /dev/stty_lte0..4, /dev/stty_w0..4, %s%s",
                        hostprobe_channels_.c_str(), ok ? "" : " (some failed)");
    return ok;
}

void Modem::stop() {
    for (Channel& ch : channels_) unlink(device_path(ch.link.c_str()));
    sim::state_set(kModel, kReady, "0");
}

void Modem::reload_table() {
    std::string text = state_or(kReplies, table_text_);
    if (text == table_text_) return;
    std::vector<std::string> errors;
    rules_ = parse_table(text, &errors);
    for (const std::string& e : errors)
        __android_log_print(ANDROID_LOG_ERROR, kTag, "reply table %s (line skipped)", e.c_str());
    table_text_ = text;
}

void Modem::reload(long long now) {
    next_reload_ = now + 100;
    feedback_interval_ = static_cast<int>(sim::state_get_long(kModel, kFeedbackInterval, kDefaultFeedbackIntervalMs));
    std::vector<Chunk> chunks;
    std::string why;
    std::string raw = state_or(kFeedbackText, "\\r\\n+CSQ: " + state_or(kCsq, kDefaultCsq) + "\\r\\n");
    feedback_text_.clear();
    if (expand_reply(raw, "", &chunks, &why)) {
        for (const Chunk& c : chunks) feedback_text_ += c.bytes;
    }
    if (!alive_ && (state_or(kAlive, "0") == "1" || (alive_at_ >= 0 && now >= alive_at_))) come_alive();
    for (Channel& ch : channels_) {
        if (!ch.counters_changed) continue;
        sim::state_set(kModel, (kFeedbackWritten + ch.name).c_str(), std::to_string(ch.written));
        sim::state_set(kModel, (kFeedbackDropped + ch.name).c_str(), std::to_string(ch.dropped));
        ch.counters_changed = false;
    }
}

void Modem::come_alive() {
    alive_ = true;
    sim::state_set(kModel, kAlive, "1");
    for (unique_fd& c : clients_) send(c.get(), "Modem Alive", 11, MSG_NOSIGNAL | MSG_DONTWAIT);
    __android_log_print(ANDROID_LOG_INFO, kTag, "modem up: Modem Alive sent to %zu client(s)", clients_.size());
}

void Modem::serve_control() {
    int fd = accept4(control_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    clients_.emplace_back(fd);
    if (alive_) send(fd, "Modem Alive", 11, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void Modem::handle_command(Channel& ch, const std::string& cmd) {
    append_received(ch.name + " " + cmd + "\n");
    if (!alive_) {
        __android_log_print(ANDROID_LOG_INFO, kTag, "%s: %s not answered: the modem is down", ch.name.c_str(), cmd.c_str());
        return;
    }
    reload_table();
    std::vector<Chunk> chunks;
    // The table's rules are written in upper case; "at+cgmr" is the same command.
    if (find_answer(rules_, ch.name, cmd, &chunks) || find_answer(rules_, ch.name, upper_commands(cmd), &chunks)) {
        queue(ch, std::move(chunks));
    } else if (is_command_line(cmd)) {
        queue(ch, {Chunk{0, at_execute(cmd, &ch.at, facts(ch))}});
    }  // else: no command line, which a modem ignores
}

void Modem::queue(Channel& ch, std::vector<Chunk> chunks) {
    long long due = now_ms();
    if (!ch.out.empty()) due = std::max(due, ch.out.back().due_ms);
    for (Chunk& c : chunks) {
        due += c.delay_ms;
        if (c.bytes.empty()) continue;
        if (ch.out_bytes + c.bytes.size() > kMaxPending) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: nobody reads the replies; dropped", ch.name.c_str());
            break;
        }
        ch.out_bytes += c.bytes.size();
        ch.out.push_back(Pending{due, std::move(c.bytes)});
    }
}

void Modem::read_channel(Channel& ch) {
    char buf[1024];
    ssize_t n = read(ch.master.get(), buf, sizeof buf);
    for (ssize_t i = 0; i < n; i++) {
        // The echo goes out as the bytes come, in order with the replies.
        if (ch.at.echo && alive_) queue(ch, {Chunk{0, std::string(1, buf[i])}});
        if (buf[i] == '\r' || buf[i] == '\n') {
            if (!ch.line.empty()) {
                ch.last_line = ch.line;
                handle_command(ch, ch.line);
            }
            ch.line.clear();
        } else if (ch.line.size() < kMaxCommand) {
            ch.line += buf[i];
            if ((ch.line == "A/" || ch.line == "a/") && !ch.last_line.empty()) {  // needs no line end
                ch.line.clear();
                handle_command(ch, ch.last_line);
            }
        }
    }
}

void Modem::flush_channel(Channel& ch, long long now) {
    while (!ch.out.empty() && ch.out.front().due_ms <= now) {
        Pending& p = ch.out.front();
        ssize_t n = write(ch.master.get(), p.bytes.data(), p.bytes.size());
        if (n <= 0) return;  // full: POLLOUT tells when it takes more
        ch.out_bytes -= static_cast<size_t>(n);
        if (static_cast<size_t>(n) < p.bytes.size()) {
            p.bytes.erase(0, static_cast<size_t>(n));
            return;
        }
        ch.out.pop_front();
    }
}

void Modem::feed(long long now) {
    if (feedback_interval_ <= 0 || feedback_text_.empty()) {
        next_feed_ = now + 100;
        return;
    }
    if (now < next_feed_) return;
    next_feed_ = now + feedback_interval_;
    for (Channel& ch : channels_) {
        if (!ch.feedback || !alive_) continue;
        ssize_t n = write(ch.master.get(), feedback_text_.data(), feedback_text_.size());
        size_t took = n > 0 ? static_cast<size_t>(n) : 0;
        ch.written += static_cast<long long>(took);
        ch.dropped += static_cast<long long>(feedback_text_.size() - took);
        ch.counters_changed = true;
    }
}

void Modem::run() {
    while (!g_stop) {
        long long now = now_ms();
        if (now >= next_reload_) reload(now);
        feed(now);
        std::vector<pollfd> fds;
        long long wake = std::min(next_reload_, next_feed_);
        for (Channel& ch : channels_) {
            flush_channel(ch, now);
            short events = POLLIN;
            if (!ch.out.empty()) {
                if (ch.out.front().due_ms <= now) events |= POLLOUT;
                else wake = std::min(wake, ch.out.front().due_ms);
            }
            fds.push_back(pollfd{ch.master.get(), events, 0});
        }
        if (control_.ok()) fds.push_back(pollfd{control_.get(), POLLIN, 0});
        for (unique_fd& c : clients_) fds.push_back(pollfd{c.get(), POLLIN, 0});
        // On the phone's clock, like its clock readings: in a phone faster than
        // real, pauses and feedback intervals are phone time as well.
        const int timeout_ms = static_cast<int>(std::clamp(wake - now, 0LL, 1000LL));
        if (poll(fds.data(), fds.size(), timeout_ms) < 0) continue;
        size_t i = 0;
        for (Channel& ch : channels_) {
            if (fds[i++].revents & POLLIN) read_channel(ch);
        }
        if (control_.ok() && (fds[i++].revents & POLLIN)) serve_control();
        for (size_t c = 0; i < fds.size(); i++, c++) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[128];
            ssize_t n = recv(clients_[c].get(), buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) clients_[c].reset();
        }
        std::erase_if(clients_, [](const unique_fd& c) { return !c.ok(); });
    }
}

void on_signal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const bool help = argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0);
        fprintf(help ? stdout : stderr,
                "usage: sim_modem\n"
                "  The simulated modem (a service of the phone): AT channels /dev/stty_lte0..4,\n"
                "  /dev/stty_w0..4 and /dev/CHNPTYL13, 14 (CHNPTYW13, 14 when\n"
                "  persist.modem.l.enable is not 1), the socket control_modem. State values under\n"
                "  DEVICE_ROOT/sim/modem/ (devsim state modem KEY [VALUE]):\n"
                "    replies               the reply table, one rule a line:\n"
                "                          CHANNELS COMMAND REPLY, for example\n"
                "                          lte1,w1 AT+CGSN \\r\\n861234500000017\\r\\n\\r\\nOK\\r\\n\n"
                "                          CHANNELS *, names or prefixes (lte*); COMMAND exact or\n"
                "                          a prefix ending in *; REPLY with \\r \\n \\t \\\\ \\xHH,\n"
                "                          {echo}, {sleep MS}, {silent}; unmatched: the modem's own\n"
                "                          answers (AT, ATE0/ATE1, ATV, ATQ, ATZ, ATI, AT+CGMI, +CGMM,\n"
                "                          +CGMR, +CGSN, +CPIN?, +CSQ, +CMEE, +EUICC?), else ERROR\n"
                "    imei1, imei2          the IMEI of SIM slot 1 (channels 0-2, CHNPTY?13) and 2\n"
                "                          (channels 3-4, CHNPTY?14)\n"
                "    sim1, sim2            each slot's SIM: ready (default), absent, pin or puk\n"
                "    csq                   the signal as +CSQ reports it (default 22,99)\n"
                "    received              every command, \"<channel> <command>\" a line\n"
                "    alive                 1 when up; set 1 to bring a shut-down modem up\n"
                "    alive_delay_ms        with modem=shutdown on the kernel command line (default 3000)\n"
                "    feedback_interval_ms  unsolicited output on channels 0 and 3 (default 1000, 0 none)\n"
                "    feedback_text         its text (default +CSQ with the signal of csq)\n"
                "    feedback_written.CH, feedback_dropped.CH   bytes taken and refused there\n");
        return help ? 0 : 2;
    }
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    Modem modem;
    modem.start();
    modem.run();
    modem.stop();
    return 0;
}
