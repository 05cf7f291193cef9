// devsim: the simulated phone's control tool.
#include <android/log.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <cutils/sockets.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <time.h>

#include "../init/init.h"
#include "../init/phone_exec.h"
#include "commands.h"
#include "common/device_path.h"
#include "common/owners.h"
#include "common/text_lines.h"
#include "common/unique_fd.h"
#include "layout.h"
#include "phone_build.h"
#include "modem_opts.h"
#include "phone_clock.h"
#include "tq7710_scene.h"
#include "wireless_cmd.h"
#include "input_cmd.h"
#include "hw_cmd.h"
#include "info_cmd.h"
#include "camera_cmd.h"
#include "platform_host/host.h"
#include "sim/engsvc.h"
#include "sim/memkill.h"
#include "screenshot.h"
#include "sound_cmd.h"
#include "power_cmd.h"
#include "storage_cmd.h"
#include "tuner_cmd.h"
#include "../view/view.h"
#include "sim/fb_model.h"
#include "sim/model.h"

// The directory of this program (bin/); the preload library sits in ../lib.
std::string devsim::own_dir() {
    char exe[PATH_MAX];
    // The kernel's link names the real executable, so a symbolic link to devsim elsewhere still
    // leads to the true bin/. readlink() does not terminate the text, hence the spare byte and the
    // line that sets it.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return ".";
    exe[n] = '\0';
    std::string s(exe);
    // "/x/bin/devsim" becomes "/x/bin", without a trailing slash; callers add "/../lib" or "/"
    // themselves.
    return s.substr(0, s.rfind('/'));
}

namespace {

using devsim::own_dir;

const char kTag[] = "devsim";

// Declared ahead because the handlers call it, while its body needs kCommands, which in turn needs
// the handlers.
void usage();

// Takes "--root DIR" off the front of the arguments, or falls back to
// $DEVICE_ROOT; exports the absolute root as DEVICE_ROOT.
bool select_root(std::vector<std::string>& args, bool create) {
    std::string root;
    // Only the front of the arguments is looked at; a "--root" further back stays in `args` for
    // the handler to judge. The option wins over the environment.
    if (args.size() >= 2 && args[0] == "--root") {
        root = args[1];
        // Option and value both go, so that a handler can count its own arguments.
        args.erase(args.begin(), args.begin() + 2);
    } else if (const char* env = getenv("DEVICE_ROOT"); env && *env) {
        root = env;
    } else {
        fprintf(stderr, "devsim: no device root: give --root DIR or set DEVICE_ROOT\n");
        return false;
    }
    // EEXIST is fine, which lets init run again over a tree it made before. Only the last
    // directory of the path is made; its parents must exist.
    if (create && mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "devsim: cannot make %s: %s\n", root.c_str(), strerror(errno));
        return false;
    }
    char abs[PATH_MAX];
    // realpath() needs an existing path, so this is also the check that the root is there. The
    // absolute form keeps working if a program changes its directory, and phone_cpu() compares it
    // letter by letter.
    if (realpath(root.c_str(), abs) == nullptr) {
        fprintf(stderr, "devsim: no device root at %s: %s\n", root.c_str(), strerror(errno));
        return false;
    }
    // From here on the handlers read the root from the environment, and the programs they start
    // inherit it.
    setenv("DEVICE_ROOT", abs, 1);
    return true;
}

// The pid of the running init of this tree, or 0.
pid_t running_init() {
    std::ifstream in(device_path(siminit::kInitPidFile).c_str());
    pid_t pid = 0;
    // Signal 0 delivers nothing and only asks whether the process can be signalled. A missing or
    // unreadable pid file, a pid below 1 and a process that is gone all count as not running.
    if (!(in >> pid) || pid <= 0 || kill(pid, 0) != 0) return 0;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string skip, state;
    // The third field of stat is the process state. A zombie still answers kill() until its parent
    // collects it, so without this test a stopped init could look alive to cmd_shutdown().
    stat >> skip >> skip >> state;
    return state == "Z" ? 0 : pid;
}

int cmd_init(const char*, std::vector<std::string>& args) {
    devsim::ModemOptions modem;
    // The options are taken out first, so that what remains must be exactly DIR.
    if (!devsim::take_modem_options(args, &modem)) return 2;
    devsim::PhoneBuild build = devsim::own_build();
    bool arch_given = false;
    if (!devsim::take_arch_option(args, &build, &arch_given, true)) return 2;
    if (args.size() != 1) {
        usage();
        return 2;
    }
    // The bare DIR is turned into "--root DIR" so that select_root() can take it. That is why init
    // has `root` false in the table: its directory may not exist yet, and main() would refuse it.
    args.insert(args.begin(), "--root");
    if (!select_root(args, true)) return 1;
    // This has to follow select_root(), because the pid file is looked up inside the tree just
    // selected. Laying out files under a running phone is refused.
    if (pid_t pid = running_init()) {
        fprintf(stderr, "devsim: the phone at %s is running (init pid %d): devsim shutdown first\n",
                getenv("DEVICE_ROOT"), pid);
        return 1;
    }
    // The steps stop at the first failure, so the ready message and the printed root appear only
    // once all four have succeeded.
    if (devsim::lay_out_tree(build) != 0) return 1;
    if (platform_host::property_service_boot() != 0) return 1;
    if (devsim::apply_modem_options(modem) != 0) return 1;
    if (devsim::forget_time_epoch() != 0) return 1;
    __android_log_print(ANDROID_LOG_INFO, kTag, "simulated phone tree ready at %s", getenv("DEVICE_ROOT"));
    printf("%s\n", getenv("DEVICE_ROOT"));
    return 0;
}

void prepend_env(const char* name, const std::string& value, char sep) {
    const char* old = getenv(name);
    std::string v = value;
    // The separator is added only when there is an old value: a PATH ending in ':' would also
    // search the current directory. With PATH=/usr/bin and the value /x/bin the result is
    // /x/bin:/usr/bin.
    if (old && *old) v += sep + std::string(old);
    setenv(name, v.c_str(), 1);
}

// The environment of the phone's programs: the preload library of `build`,
// the stand-in tools first on PATH, the phone's time epoch, what
// /init.environ.rc exports. false if the preload library is missing or the
// epoch cannot be kept.
bool enter_phone_env(const devsim::PhoneBuild& build) {
    const std::string bin = own_dir();
    const std::string preload = build.bin_dir + "/../lib/libdevsim_preload.so";
    // Checked here because the dynamic linker only warns about a preload library it cannot open
    // and starts the program without it, which would then run outside the simulation.
    if (access(preload.c_str(), R_OK) != 0) {
        fprintf(stderr, "devsim: missing %s: %s\n", preload.c_str(), strerror(errno));
        return false;
    }
    if (devsim::link_preloads(build) != 0) return false;
    prepend_env("LD_PRELOAD", devsim::preload_entry(build), ':');
    prepend_env("PATH", bin, ':');
    // A sanitized program tolerates the preload library in front of its runtime.
    prepend_env("ASAN_OPTIONS", "verify_asan_link_order=0", ':');
    siminit::export_phone_environment();
    return devsim::pass_time_epoch() == 0;
}

// The file `name` names: a path as it is, one of the phone's own programs
// from the phone's build, any other bare name from PATH (the stand-in tools
// of devsim's build first).
std::string program_file(const std::string& name, const devsim::PhoneBuild& build) {
    // A name with a slash skips the search, as in a shell.
    if (name.find('/') != std::string::npos) return name;
    if (devsim::is_phone_program(name)) return build.bin_dir + "/" + name;
    std::vector<std::string> dirs;
    if (const char* path = getenv("PATH")) {
        std::string p = path;
        // An empty entry means the current directory, so "a::b" gives "a", "." and "b". The test
        // is <= so that a trailing colon yields its empty entry too: for "a:" the second turn
        // starts at 2, the size, and adds ".".
        for (size_t at = 0; at <= p.size();) {
            const size_t end = std::min(p.find(':', at), p.size());
            dirs.push_back(end > at ? p.substr(at, end - at) : ".");
            at = end + 1;
        }
    }
    for (const std::string& d : dirs) {
        const std::string file = d + "/" + name;
        struct stat st;
        // Directories usually carry the execute bit as well, so access() alone would accept one;
        // the regular file test keeps the search going.
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0) return file;
    }
    // Nothing was found: the bare name goes on to the exec call, and cmd_run() reports the
    // failure.
    return name;
}

int cmd_run(const char*, std::vector<std::string>& args) {
    bool arch_given = false;
    devsim::PhoneBuild build;
    if (!devsim::take_arch_option(args, &build, &arch_given)) return 2;
    // Without --arch the program runs with the build the tree has. This reads the tree, so the
    // root must have been exported, as main() does for commands with `root`.
    if (!arch_given) build = devsim::tree_build();
    if (args.empty()) {
        usage();
        return 2;
    }
    if (!enter_phone_env(build)) return 1;
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which must not change or go away before the
    // exec. The null pointer after them ends the list, as exec requires.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string file = program_file(args[0], build);
    siminit::exec_phone_program(file.c_str(), argv.data());
    // Reached only when the exec came back, since a successful one replaces this process. 127 is
    // the status shells use for a command that cannot be found.
    fprintf(stderr, "devsim: cannot run %s: %s\n", argv[0], strerror(errno));
    return 127;
}

int cmd_boot(const char*, std::vector<std::string>& args) {
    bool arch_given = false;
    devsim::PhoneBuild build;
    if (!devsim::take_arch_option(args, &build, &arch_given)) return 2;
    if (!args.empty()) {
        usage();
        return 2;
    }
    // Asked before install_phone_build(), so that the programs of a running phone are not
    // exchanged under it.
    if (pid_t pid = running_init()) {
        fprintf(stderr, "devsim: the phone at %s is running already (init pid %d)\n", getenv("DEVICE_ROOT"), pid);
        return 1;
    }
    // The phone boots the build asked for, else the one it has.
    if (arch_given && devsim::install_phone_build(build) != 0) return 1;
    if (!arch_given) build = devsim::tree_build();
    if (!enter_phone_env(build)) return 1;
    int ends[2];
    // The pipe tells the parent that init is up: init gets the writing end, and the parent waits
    // for one byte or for the end of file that follows init's death. O_CLOEXEC keeps programs that
    // init starts from holding the writing end open.
    if (pipe2(ends, O_CLOEXEC) != 0) return 1;
    unique_fd ready(ends[0]), ready_writer(ends[1]);
    const std::string console = std::string(device_path("/sim/init/console"));
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        ready.reset();
        // A session of its own takes init off the caller's terminal, so a Ctrl-C or a hangup there
        // does not reach the phone.
        setsid();
        unique_fd out(open(console.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
        // The copies made by dup2() do not carry close-on-exec, so programs started by init
        // inherit the console as their standard streams. If the file cannot be opened, init keeps
        // the caller's streams.
        if (out.ok()) {
            dup2(out.get(), 0);
            dup2(out.get(), 1);
            dup2(out.get(), 2);
            out.reset();
        }
        // release() hands the descriptor to run_init(), so this object does not close it. _exit()
        // skips the exit handlers and the buffered output that the fork copied from the parent.
        _exit(siminit::run_init(ready_writer.release()));
    }
    // The parent must drop its own writing end; while it is open, a dead init gives no end of
    // file, and the wait below would last its full minute.
    ready_writer.reset();
    pollfd p{ready.get(), POLLIN, 0};
    char byte = 0;
    // poll() also returns 1 when the pipe is hung up, and read() then gives 0. Only a byte
    // actually read means that init is up.
    bool up = poll(&p, 1, 60000) == 1 && read(ready.get(), &byte, 1) == 1;
    ready.reset();
    if (!up) {
        kill(pid, SIGTERM);  // it stops what it started; no half-booted phone is left behind
        fprintf(stderr, "devsim: init did not come up; see %s\n", console.c_str());
        return 1;
    }
    printf("booted %s (init pid %d)\n", getenv("DEVICE_ROOT"), pid);
    return 0;
}

int cmd_shutdown(const char*, std::vector<std::string>&) {
    pid_t pid = running_init();
    // A phone that is not running is no failure, so shutdown can be repeated.
    if (pid == 0) {
        printf("not running\n");
        return 0;
    }
    kill(pid, SIGTERM);
    // Up to 1000 waits of 10 ms, ten seconds in all. Comparing with the old pid ends the wait even
    // if another init has started in this tree meanwhile.
    for (int i = 0; i < 1000 && running_init() == pid; i++) usleep(10000);
    if (running_init() == pid) {
        fprintf(stderr, "devsim: init (pid %d) did not stop\n", pid);
        return 1;
    }
    printf("stopped\n");
    return 0;
}

int cmd_memkill(const char*, std::vector<std::string>& args) {
    if (args.size() != 3) {
        usage();
        return 2;
    }
    int v[3];
    for (int i = 0; i < 3; i++) {
        char* end = nullptr;
        errno = 0;
        long x = strtol(args[i].c_str(), &end, 10);
        // Each test catches a different input: errno a number too big for long, *end trailing text
        // such as "12x", the empty test a "" that strtol() would pass as 0, and the range a value
        // that fits a 64-bit long but not an int.
        if (errno != 0 || *end != '\0' || args[i].empty() || x < INT32_MIN || x > INT32_MAX) {
            fprintf(stderr, "devsim: not an integer: %s\n", args[i].c_str());
            return 2;
        }
        v[i] = static_cast<int>(x);
    }
    // Become reapd's client (the newest client replaces any other).
    unique_fd client(socket_local_client("reapd", ANDROID_SOCKET_NAMESPACE_RESERVED, SOCK_STREAM));
    if (!client.ok()) {
        fprintf(stderr, "devsim: cannot connect to /dev/socket/reapd: %s\n", strerror(errno));
        return 1;
    }
    sim::MemkillSender sender;
    if (!sender.ok()) {
        fprintf(stderr, "devsim: cannot open a netlink socket: %s\n", strerror(errno));
        return 1;
    }
    // Until reapd has taken this connection a request finds no client: send
    // again until a line comes back.
    for (int attempt = 0; attempt < 20; attempt++) {
        // The result is 0 or a negative errno, hence the -r in the message. A failed send ends the
        // command at once; only a missing reply is tried again.
        int r = sender.send(v[0], v[1], v[2]);
        if (r != 0) {
            fprintf(stderr, "devsim: cannot send: %s\n", strerror(-r));
            return 1;
        }
        pollfd p{client.get(), POLLIN, 0};
        // 20 attempts of 100 ms each give reapd about two seconds to take the connection and
        // answer.
        if (poll(&p, 1, 100) == 1) {
            char line[32];
            ssize_t n = read(client.get(), line, sizeof line - 1);
            // reapd closed the connection or the read failed; further requests could not be
            // answered on it, so the loop ends with the failure message.
            if (n <= 0) break;
            line[n] = '\0';
            printf("%s", line);
            return 0;
        }
    }
    fprintf(stderr, "devsim: no line came back from reapd\n");
    return 1;
}

// "12", "0x12" or "123456": bytes in hex, appended to `out`.
bool parse_hex(std::string s, std::string* out) {
    if (s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0) s = s.substr(2);
    // Bytes need two digits each, so "123" is refused, and so is "0x" with nothing after it.
    if (s.empty() || s.size() % 2 != 0) return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        char* end = nullptr;
        std::string pair = s.substr(i, 2);
        long v = strtol(pair.c_str(), &end, 16);
        // strtol() itself accepts leading blanks and signs, so " 1" or "+1" would pass as a pair;
        // the test of the first character refuses them. A bad second character shows in *end.
        if (*end != '\0' || !isxdigit(static_cast<unsigned char>(pair[0]))) return false;
        // "0x123456" adds the three bytes 12, 34 and 56. When a later pair is bad, the bytes
        // before it are already in `out`, so a caller must drop `out` after a false, as
        // cmd_hprobe() does.
        out->push_back(static_cast<char>(v));
    }
    return true;
}

int cmd_hprobe(const char*, std::vector<std::string>& args) {
    if (args.empty()) {
        usage();
        return 2;
    }
    char* end = nullptr;
    errno = 0;
    // Base 0 takes decimal, "0x" hex and octal with a leading 0, so "16", "0x10" and "020" are the
    // same sub-command. The payload arguments are always hex.
    long subcmd = strtol(args[0].c_str(), &end, 0);
    std::string payload;
    bool ok = errno == 0 && *end == '\0' && !args[0].empty() && subcmd >= 0 && subcmd <= 255;
    // The arguments are joined in order into one payload: "0x12 34" as two arguments gives the
    // same two bytes as "1234". The first bad one ends the loop.
    for (size_t i = 1; ok && i < args.size(); i++) ok = parse_hex(args[i], &payload);
    if (!ok) {
        fprintf(stderr, "devsim: a sub-command is 0..255 and payload bytes are hex (\"00\", \"0x123456\")\n");
        return 2;
    }
    std::string raw, refused;
    std::vector<sim::EngAnswer> answers;
    int r = sim::eng_pc_request(sim::eng_request(static_cast<uint8_t>(subcmd), payload), &raw, &refused);
    // -2 is told apart because the service did answer then, and its text is in `refused`; any
    // other failure is reported as no answer.
    if (r == -2) {
        fprintf(stderr, "devsim: the engineering service refused it: %s\n", refused.c_str());
        return 1;
    }
    if (r != 0 || !sim::eng_parse_answers(raw, &answers)) {
        fprintf(stderr, "devsim: no answer: is the engineering service running and hostprobe connected?\n");
        return 1;
    }
    for (const sim::EngAnswer& a : answers) {
        printf("result %d\n", a.result);
        // An answer without data prints its result line alone; otherwise the empty data would
        // count as printable and give an empty text line.
        if (a.data.empty()) continue;
        printf("data ");
        bool text = true;
        for (char c : a.data) {
            printf("%02x", static_cast<unsigned char>(c));
            // One unprintable byte is enough to drop the text line. As a zero byte is unprintable
            // too, the %s below prints the data in full.
            text = text && isprint(static_cast<unsigned char>(c));
        }
        printf("\n");
        if (text) printf("text %s\n", a.data.c_str());
    }
    return 0;
}

int cmd_state(const char*, std::vector<std::string>& args) {
    if (args.size() != 2 && args.size() != 3) {
        usage();
        return 2;
    }
    bool known = false;
    // The name is checked against the model list first, so that a mistyped model and an unknown
    // key get different messages.
    for (const sim::Model* m = sim::models_begin(); m != sim::models_end(); m++) known = known || args[0] == m->name;
    if (!known) {
        fprintf(stderr, "devsim: no model named %s (devsim models lists them)\n", args[0].c_str());
        return 1;
    }
    // The count of arguments chooses between set and print, so an empty VALUE still sets the
    // state.
    if (args.size() == 3) {
        if (!sim::state_set(args[0].c_str(), args[1].c_str(), args[2])) {
            fprintf(stderr, "devsim: cannot set %s %s: %s\n", args[0].c_str(), args[1].c_str(), strerror(errno));
            return 1;
        }
        return 0;
    }
    std::string value;
    if (!sim::state_get(args[0].c_str(), args[1].c_str(), &value)) {
        fprintf(stderr, "devsim: %s has no state %s\n", args[0].c_str(), args[1].c_str());
        return 1;
    }
    printf("%s\n", value.c_str());
    return 0;
}

int cmd_screenshot(const char*, std::vector<std::string>& args) {
    if (args.size() != 1) {
        usage();
        return 2;
    }
    sim::Picture pic;
    std::string err;
    // The file is written only if the picture could be read, and `err` holds the message of
    // whichever step failed.
    if (!sim::fb_visible_picture(&pic, &err) || !sim::png_write(args[0], pic, &err)) {
        fprintf(stderr, "devsim: %s\n", err.c_str());
        return 1;
    }
    printf("%s: %d x %d\n", args[0].c_str(), pic.width, pic.height);
    return 0;
}

int cmd_screen(const char*, std::vector<std::string>& args) {
    if (args.size() != 1 || args[0] != "flips") {
        usage();
        return 2;
    }
    // If the file is not there, nothing is printed and the status is still 0, the same as for no
    // flips.
    std::ifstream in(device_path(sim::kFbFlips).c_str());
    for (std::string line; std::getline(in, line);) printf("%s\n", line.c_str());
    return 0;
}

// CPU time (clock ticks) of init and every process whose environment names this tree.
std::map<pid_t, std::pair<std::string, long long>> phone_cpu() {
    std::map<pid_t, std::pair<std::string, long long>> out;
    // Whole variables are compared, so a tree at /tmp/a does not claim the processes of /tmp/ab.
    // This works because select_root() exported the absolute path.
    const std::string mine = std::string("DEVICE_ROOT=") + getenv("DEVICE_ROOT");
    const pid_t init = running_init();
    unique_dir proc(opendir("/proc"));
    if (!proc) return out;
    while (const dirent* e = readdir(proc.get())) {
        const pid_t pid = static_cast<pid_t>(atoi(e->d_name));
        // atoi() gives 0 for entries that are not processes, such as "self" or "meminfo".
        if (pid <= 0) continue;
        const std::string dir = std::string("/proc/") + e->d_name;
        std::ifstream env(dir + "/environ", std::ios::binary);
        // init is known by its pid because cmd_boot() forks it without an exec: /proc shows the
        // environment devsim was started with, not what setenv() added, so a root given with
        // --root would be absent there. With no init running the pid is 0, which no entry here
        // has.
        bool ours = pid == init;
        // The entries of environ end in zero bytes, not newlines. A process whose environ cannot
        // be read yields no entries and is left out.
        for (std::string var; !ours && std::getline(env, var, '\0');) ours = var == mine;
        if (!ours) continue;
        std::ifstream stat(dir + "/stat");
        std::string text;  // one line
        std::getline(stat, text);
        // The program name stands in parentheses and may hold blanks and parentheses itself, so
        // the first '(' and the last ')' bound it: "42 (a) b) S 1" has the name "a) b".
        const size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        // Two characters on, past the ')' and the blank, the text starts at field 3, the state.
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        long long utime = 0, stime = 0;
        // Reads fields 3 to 13 and drops them; the next two, 14 and 15, are the user and system
        // time in clock ticks.
        for (int i = 3; i <= 13 && rest >> field; i++) {
        }
        // A line cut short leaves the process out of the map instead of giving it a time of 0.
        if (!(rest >> utime >> stime)) continue;
        out[pid] = {text.substr(open + 1, close - open - 1), utime + stime};
    }
    return out;
}

int cmd_cpu(const char*, std::vector<std::string>& args) {
    char* end = nullptr;
    const double seconds = args.size() == 1 ? strtod(args[0].c_str(), &end) : 0;
    // The count is tested first because `end` is still null when it is wrong. The negated
    // comparison refuses NaN as well as 0 and negative values, and an empty argument, which
    // strtod() reads as 0.
    if (args.size() != 1 || *end != '\0' || !(seconds > 0)) {
        usage();
        return 2;
    }
    const auto before = phone_cpu();
    // 1.5 becomes 1 second and 500000000 nanoseconds.
    timespec ts{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
    // clock_nanosleep() returns the error instead of setting errno. After an interruption it has
    // put the remaining time into `ts`, so the next call sleeps only the rest.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
    const auto after = phone_cpu();
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::vector<std::pair<double, std::string>> rows;
    double total = 0;
    int ended = 0;
    // The ticks of a process that ended within the interval cannot be read any more; they are
    // missing from the total, and the last line says how many processes that concerns.
    for (const auto& [pid, b] : before) ended += after.count(pid) == 0;
    for (const auto& [pid, a] : after) {
        const auto it = before.find(pid);
        // A process that started within the interval is counted from 0. With 100 ticks per second,
        // 50 more ticks are 0.5 s, which over 2 seconds makes 25 %.
        const double used = static_cast<double>(a.second - (it == before.end() ? 0 : it->second.second)) / tick;
        total += used;
        char row[128];
        snprintf(row, sizeof row, "%7d %-16s %8.0f ms %7.2f %%", pid, a.first.c_str(), used * 1000, 100 * used / seconds);
        // The seconds are kept beside the finished row, since the sort needs the number and not
        // its rounded text.
        rows.emplace_back(used, row);
    }
    std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    for (const auto& r : rows) printf("%s\n", r.second.c_str());
    // The share is of one core, so several busy processes or threads can bring the total above 100
    // %.
    printf("total %.2f %% of one core over %.0f s, %zu processes", 100 * total / seconds, seconds, after.size());
    if (ended > 0) printf(" (%d ended meanwhile, not counted)", ended);
    printf("\n");
    return 0;
}

int cmd_models(const char*, std::vector<std::string>&) {
    for (const sim::Model* m = sim::models_begin(); m != sim::models_end(); m++) printf("%-10s %s\n", m->name, m->device);
    return 0;
}

// A program of the phone's that devsim offers as one of its commands.
int run_tool(const char* tool, std::vector<std::string>& args) {
    // The tool's name becomes the first argument, where cmd_run() expects PROGRAM. The root has
    // been taken by main() before this, so the rest of the arguments are the tool's.
    args.insert(args.begin(), tool);
    return cmd_run(tool, args);
}
int cmd_thermal(const char*, std::vector<std::string>& args) { return run_tool("thermalsim", args); }
int cmd_lights(const char*, std::vector<std::string>& args) { return run_tool("lightsim", args); }
int cmd_tq7710(const char*, std::vector<std::string>& args) { return devsim::tq7710_command(args); }
int cmd_lis3dh(const char*, std::vector<std::string>& args) { return devsim::scene_command("lis3dh", args); }
// Several rows of the table share this handler, so the command's name is passed on to tell them
// apart; the sound, power and storage handlers do the same.
int cmd_input(const char* name, std::vector<std::string>& args) { return devsim::input_command(name, args); }
int cmd_sensors(const char*, std::vector<std::string>& args) { return devsim::sensors_command(args); }
int cmd_gps(const char*, std::vector<std::string>& args) { return devsim::gps_command(args); }
int cmd_wifi(const char*, std::vector<std::string>& args) { return devsim::wifi_command(args); }
int cmd_bt(const char*, std::vector<std::string>& args) { return devsim::bt_command(args); }
int cmd_modem(const char*, std::vector<std::string>& args) { return devsim::modem_command(args); }
int cmd_sound(const char* name, std::vector<std::string>& args) { return devsim::sound_command(name, args); }
int cmd_power(const char* name, std::vector<std::string>& args) { return devsim::power_command(name, args); }
int cmd_miscdata(const char*, std::vector<std::string>& args) { return devsim::miscdata_command(args); }
int cmd_mtv(const char*, std::vector<std::string>& args) { return devsim::mtv_command(args); }
int cmd_tuner(const char*, std::vector<std::string>& args) { return devsim::tuner_command(args); }
int cmd_camera(const char*, std::vector<std::string>& args) { return devsim::camera_command(args); }
int cmd_storage(const char* name, std::vector<std::string>& args) { return devsim::storage_command(name, args); }
int cmd_view(const char*, std::vector<std::string>& args) { return devsim::view_command(args); }

// One subcommand. `args` is its synopsis after "devsim NAME [--root DIR]",
// continuation lines separated by '\n'; `help` what it does, one line each.
// A command with `root` works on a tree: "--root DIR" (or $DEVICE_ROOT) is
// taken and exported before its handler gets the remaining arguments. A
// handler returns the exit status: 0, 1 for a failure, 2 for wrong arguments
// (run: 127 when the program cannot start, else the program's own).
struct Command {
    const char* name;
    // Must not be null, because print_usage() reads its first character; a command without
    // arguments has "".
    const char* args;
    const char* help;  // nullptr: its module documents it (input_usage)
    // False also for init, which makes its directory itself, and for models, which needs no tree.
    bool root;
    int (*handler)(const char* name, std::vector<std::string>& args);
};

// main() takes the row whose name matches, and usage() prints the rows in this order. The rows
// with null help stand last because input_usage() prints their lines after the others. A new
// command needs its row here and a handler above.
const Command kCommands[] = {
    {"init", "DIR [--arch host|armhf]",
     "lay out a simulated phone tree in DIR (what exists is kept)\n"
     "and start its property service as a boot does; --arch armhf: the\n"
     "phone's programs are the 32-bit ARM build's (build/armhf/bin beside\n"
     "devsim's build, or $DEVSIM_ARMHF_BIN), run under qemu-arm-static",
     false, cmd_init},
    {"run", "[--arch host|armhf] PROGRAM [ARGS...]",
     "run a program inside the tree (the phone's own programs, such as\n"
     "linecheck, from the phone's build; default: the tree's build)",
     true, cmd_run},
    {"boot", "[--arch host|armhf]", "start the phone: init runs the services of /init.rc\n"
     "(--arch: with that build's programs from now on)", true, cmd_boot},
    {"shutdown", "", "stop init and every service", true, cmd_shutdown},
    {"thermal", "ARGS...", "heat and cool the thermal sensors (thermalsim ARGS; --help lists them)", true, cmd_thermal},
    {"lights", "ARGS...", "what was written into the vibrator, backlights and LEDs (lightsim ARGS)", true, cmd_lights},
    {"memkill", "A B C",
     "send a memory-pressure kill request (three integers) as the\n"
     "kernel does, as reapd's client, and print the line relayed",
     true, cmd_memkill},
    {"hprobe", "SUBCMD [HEX...]",
     "send one request (sub-command, payload bytes in hex) to hostprobe\n"
     "through the engineering service; print each answer's result word,\n"
     "its data bytes in hex and, when printable, as text",
     true, cmd_hprobe},
    {"state", "MODEL KEY [VALUE]", "print or set one state value of a device model", true, cmd_state},
    {"modem", "reply CHANNELS COMMAND REPLY\nforget CHANNELS COMMAND",
     "answer COMMAND on CHANNELS (\"lte4\", \"lte*,w1\", \"*\") with REPLY, ahead of the\n"
     "modem's other rules (escapes and {echo}, {sleep MS} as in its reply table; \"\"\n"
     "answers nothing); forget drops that rule again",
     true, cmd_modem},
    {"screenshot", "OUT.png", "write the page the framebuffer shows now as a PNG", true, cmd_screenshot},
    {"screen", "flips",
     "every flip so far: ms pid page digest and the colours (RRGGBB) at the\n"
     "centre, top left, top right, bottom left and bottom right quarter points",
     true, cmd_screen},
    {"cpu", "SECONDS", "the CPU share of every process of the phone over SECONDS, and their total", true, cmd_cpu},
    {"models", "", "list the device models and the nodes they serve", false, cmd_models},
    {"tq7710", "scene [--offset G] [--noise G] [--seed N] [--end hold|fail]\nSEGMENT...",
     "write the accelerometer's sample stream: SEGMENT is up:SECONDS, down:SECONDS,\n"
     "DEGREES:SECONDS (lying still, turned about X) or glide:DEGREES:SECONDS (a slow\n"
     "turn); still orientations are joined by quick turns; samples at 50 per second\n"
     "with the true Z offset G (0.05) and noise G (0.004); after the last sample the\n"
     "chip holds it, or fails its reads (--end fail)",
     true, cmd_tq7710},
    {"lis3dh", "scene [--offset G] [--noise G] [--seed N] [--end hold|fail]\nSEGMENT...",
     "the same scene for the accelerometer /dev/lis3dh_acc (readings of any three\n"
     "axes: devsim state lis3dh samples \"X Y Z\")",
     true, cmd_lis3dh},
    {"sensors", "fail [NAME...]\nservice on|off|fail\nrequests",
     "the sensors module: make the activation of the sensors NAME (accelerometer,\n"
     "light, proximity, fingerprint) or the opening of its poll device (poll)\n"
     "fail, none when no NAME is given; the sensor service there (on), absent\n"
     "(off, as at boot) or there with its queues' switching failing (fail); print\n"
     "what the programs asked of it",
     true, cmd_sensors},
    {"gps", "timeline [LINE...]\ninit ok|fail|slow SECONDS\nrequests\nreports",
     "the GPS module: LINE \"T PRN:SNR ...\" reports those satellites once a second\n"
     "from T seconds after a start (none before the first line); init succeeds,\n"
     "fails or takes SECONDS; print what the programs asked of it, or its reports",
     true, cmd_gps},
    {"wifi", "aps [none | BSSID,FREQUENCY,LEVEL,SSID...]\nfail none | COMMAND...\nSWITCH VALUE\nreceived",
     "the access points a scan finds (printed without more; a fresh phone has one,\n"
     "zelkora-line); the supplicant commands answered FAIL (\"SCAN\", \"DRIVER\n"
     "SCAN-ACTIVE\"); a switch: driver ok|fail, supplicant ok|missing,\n"
     "connect-failures N (event connections refused), empty-scans N, scan-delay MS\n"
     "(200); the journal of the driver's loads and the supplicant's starts and commands",
     true, cmd_wifi},
    {"bt", "devices [none | ADDRESS,RSSI,NAME...]\nSWITCH VALUE\ncalls",
     "the devices a discovery of the Bluetooth module finds (printed without more;\n"
     "a fresh phone has one, zelkora-headset); a switch: enable ok|fail, power\n"
     "on|never, discovery ends|endless, repeat N (each device reported N times),\n"
     "state-delay MS (50); the journal of the module's calls, callouts and reports",
     true, cmd_bt},
    {"audio", "commands [-t] | mode [running|held|stalled|stopped]",
     "the commands the audio service read from its control pipe (-t: with the\n"
     "phone's time in ms); its mode: reading, held (writes wait in the pipe),\n"
     "stalled (the pipe full: writers get EAGAIN), stopped (no reader: ENXIO)",
     true, cmd_sound},
    {"fm", "stations [FREQ:DBM...] | requests",
     "the FM radio's stations (100 kHz units, whole dBm: 875:-60 980:-45), or\n"
     "every request /dev/fm got",
     true, cmd_sound},
    {"headset", "[plug mic|nomic | unplug]",
     "plug a headset with or without microphone into the jack, or pull it\n"
     "(the switch node rewritten in place); alone: the switch's state",
     true, cmd_sound},
    {"charger", "[usb|ac [MV] | none]",
     "plug the USB or the AC charger in (its voltage MV, 5000) or pull it out;\n"
     "alone: the charger and its voltage",
     true, cmd_power},
    {"battery", "[KEY VALUE...]\nwrites [-t]",
     "the battery and the fuel gauge: health TEXT (Good), voltage MV (3800),\n"
     "current MA (the charging current, 500), noise MA (0; of every five reads of\n"
     "the current one reads MA more and one MA/2 less), ext-ic on|off (off), fgu MA\n"
     "(450) and fgu-stopped MA (-250): the fuel gauge while charging and while not;\n"
     "alone: every value and whether it charges; the values written into the\n"
     "charging switch (-t: with the phone's time in ms)",
     true, cmd_power},
    {"miscdata", "write [--magic M] [--sn1 TEXT] [--sn2 TEXT] [--size BYTES] [NAME:RESULT...]\ndefault | remove",
     "write the phase-check record of the miscdata partition: magic M (4 characters,\n"
     "90PS; 50PS is valid too, anything else not), the serial numbers, the stations in\n"
     "order with RESULT pass, failed or untested, the file cut or padded to BYTES\n"
     "(4096); default: the fresh phone's record; remove: no partition",
     true, cmd_miscdata},
    {"mtv", "channels [none | CHANNEL...]\nerror [none | CHANNEL VALUE]\npower-on ok|fail\nrequests",
     "the mobile TV tuner: the channels (13..62) a scan detects (printed without\n"
     "more; a fresh phone: 20); what a scan of CHANNEL answers instead (-5: EIO);\n"
     "power on failing with EIO; every request /dev/mtv350 got",
     true, cmd_mtv},
    {"tuner", "stations [none | CHANNEL:CNR_DB:RSSI_DBM...]\nfault none|never_starts|rom_parity|patch_parity\nrequests",
     "the ISDB-T tuner /dev/mmtuner: the stations a tuning finds (printed without\n"
     "more; a fresh phone: 13:22:-50 20:18:-62); its ROM never reporting loaded, a\n"
     "ROM parity error or wrong patch parities; every request it got",
     true, cmd_tuner},
    {"camera", "library [normal|no-init|missing]\nfail [ENTRY...]\nrequests",
     "the camera test library in /system/lib/hw: the whole build, the build\n"
     "without eng_tst_camera_init, or none (alone: which one); make the entries\n"
     "ENTRY (init, set_testmode, cam_from_buf, close_testmode) fail, none when no\n"
     "ENTRY is given; print what the programs asked of it",
     true, cmd_camera},
    {"sdcard", "[insert [SIZE] | remove | late MS | fail mount|write|corrupt|none]",
     "put the SD card in (SIZE in 512-byte sectors, or with M or G after it;\n"
     "7580M), take it out (unmounted, its files kept), put it in with its by-path\n"
     "node appearing MS ms after a program first looks for it, or make its mount,\n"
     "its writes or its data fail; alone: the card's state and mounts",
     true, cmd_storage},
    {"emmc", "[SIZE | none]", "the eMMC's size (as for sdcard) or none; alone: its size", true, cmd_storage},
    {"otg", "support on|off | cable in|out | status TEXT | mode host|device\ndisk SIZE [late MS] | disk none | writes [-t] [NODE]",
     "the OTG port: driver support; an OTG cable (the ID pin low, host mode) or\n"
     "none (\"hign\", device mode); the status node's text as given; the mode\n"
     "alone; a USB disk of SIZE (appearing MS ms after a program first looks for\n"
     "it); what was written into host_enable and vbus_control; alone: the state",
     true, cmd_storage},
    {"view", "[--port N]",
     "serve a web page of the running phone on 127.0.0.1 (port N, or any free\n"
     "one): its screen live, keys, touches, lights, modem, log, services, result\n"
     "files and device models; prints the URL with its access token",
     true, cmd_view},
    // The input commands; their module documents them.
    {"key", "", nullptr, true, cmd_input},
    {"touch", "", nullptr, true, cmd_input},
    {"swipe", "", nullptr, true, cmd_input},
    {"multitouch", "", nullptr, true, cmd_input},
    {"events", "", nullptr, true, cmd_input},
    {"input", "", nullptr, true, cmd_input},
};

void print_usage(const Command& c, const char* lead) {
    // Only the first line of the synopsis is printed here: the precision given by line_length()
    // stops before the newline.
    fprintf(stderr, "%sdevsim %s%s%s%.*s\n", lead, c.name, c.root ? " [--root DIR]" : "", c.args[0] ? " " : "",
            line_length(c.args), c.args);
    // Further synopsis lines start one column after the command's name. For modem with a lead of
    // seven characters that is 7 + 7 + 5 + 1 = 20.
    const int indent = static_cast<int>(strlen(lead) + strlen("devsim ") + strlen(c.name) + 1);
    for (const char* line = next_line(c.args); line; line = next_line(line))
        fprintf(stderr, "%*s%.*s\n", indent, "", line_length(line), line);
    // With null help the loop makes no turn, so such a row would print its synopsis alone.
    for (const char* line = c.help; line; line = next_line(line)) fprintf(stderr, "           %.*s\n", line_length(line), line);
}

void usage() {
    const char* lead = "usage: ";
    for (const Command& c : kCommands) {
        if (c.help == nullptr) continue;
        print_usage(c, lead);
        // Seven blanks, as wide as "usage: ", keep the later commands in line under the first.
        lead = "       ";
    }
    devsim::input_usage();  // the rows without help, last in the table
    devsim::modem_usage();  // init's options
    fprintf(stderr, "DIR defaults to $DEVICE_ROOT.\n");
}

}  // namespace

void devsim::command_usage(const char* name) {
    // Modules outside this file reach their usage lines through here, so the texts stay in the one
    // table. A name that is not in it, or has no help there, prints nothing.
    for (const Command& c : kCommands)
        if (strcmp(c.name, name) == 0 && c.help != nullptr) print_usage(c, "       ");
}

int main(int argc, char** argv) {
    if (argc < 2) {
        usage();
        return 2;
    }
    const std::string cmd = argv[1];
    // With a command alone, argc is 2 and both ends of the range are equal, which gives an empty
    // list.
    std::vector<std::string> args(argv + 2, argv + argc);
    // Help that was asked for ends with 0, while a missing or unknown command prints the same text
    // and ends with 2.
    if (cmd == "-h" || cmd == "--help" || cmd == "help") {
        usage();
        return 0;
    }
    for (const Command& c : kCommands) {
        if (cmd != c.name) continue;
        // `create` is false: a directory that does not exist is an error here, and only init makes
        // one. The root is exported before the handler runs, since handlers use
        // getenv("DEVICE_ROOT") without a null test.
        if (c.root && !select_root(args, false)) return 1;
        // The handler's result becomes the exit status as it is. For run, thermal and lights a
        // successful start does not come back here, because the program takes the place of this
        // process.
        return c.handler(c.name, args);
    }
    fprintf(stderr, "devsim: unknown command %s\n", cmd.c_str());
    usage();
    return 2;
}
