// Command line, usage and the result log.
#include <android/log.h>
#include <fcntl.h>
#include <net/if.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/device_path.h"
#include "rfbench.h"

// Turns the program's arguments into one command run: the name is looked up in a table of rows
// gathered by the linker, and the row's handler is reached through run_command. Usage text comes
// from the same rows, so a new row shows up in lookup and help together. The help paths return
// before netlink is opened. Past a successful nl80211_init, every path writes reply_buf to the
// result log and then calls nl80211_cleanup, even when the arguments were rejected.
const char* rfbench_argv0 = "rfbench";
int rfbench_debug = 0;
// Static storage starts as zeros, so a run that decodes no reply logs zeros. The replies fuzz
// target aborts if a decoder leaves the last byte non-zero, so that byte must stay a terminator.
char reply_buf[kReplyBufSize];

// The linker itself defines __start_ and __stop_ symbols for a section whose name is a valid C
// identifier, here __cmd. The section holds pointers to rows, and the stop symbol lies one past
// the last pointer.
extern const struct cmd* const __start___cmd[];
extern const struct cmd* const __stop___cmd[];

const struct cmd* const* commands_begin() { return __start___cmd; }
const struct cmd* const* commands_end() { return __stop___cmd; }

const struct cmd* find_command(const char* name) {
    // The match is exact and the first row wins. The row found may have a null handler, as "set"
    // and "get" do, so callers must check the handler as well as the result.
    for (const struct cmd* const* c = commands_begin(); c != commands_end(); c++)
        if (strcmp((*c)->name, name) == 0) return *c;
    return nullptr;
}

namespace {

const char kResultLog[] = "/productinfo/rfbench_exec_data.log";

int line_len(const char* text) {
    const char* end = strchr(text, '\n');
    return end ? static_cast<int>(end - text) : static_cast<int>(strlen(text));
}

// The line after the one `text` starts, or nullptr after the last.
const char* next_line(const char* text) {
    const char* end = strchr(text, '\n');
    return end ? end + 1 : nullptr;
}

// Prints `text` line by line, each line after `before`.
void print_lines(const char* before, const char* text) {
    // The lines inside `text` have no terminator of their own, so the precision in "%.*s" ends
    // each one. A null `text` prints nothing.
    for (; text; text = next_line(text)) printf("%s%.*s\n", before, line_len(text), text);
}

// All 129 bytes of the reply buffer, whatever the run recorded in it.
void write_result_log() {
    // O_TRUNC makes each run replace the previous result. A failure here is only logged and leaves
    // the exit status alone.
    int fd = open(device_path(kResultLog), O_RDWR | O_CREAT | O_TRUNC | O_SYNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        __android_log_print(ANDROID_LOG_DEBUG, "RFBENCH", "open error=%d, %s", errno, strerror(errno));
        return;
    }
    if (write(fd, reply_buf, sizeof reply_buf) != static_cast<ssize_t>(sizeof reply_buf))
        __android_log_print(ANDROID_LOG_DEBUG, "RFBENCH", "write error=%d, %s", errno, strerror(errno));
    close(fd);
}

}  // namespace

void print_row(const struct cmd& c, const char* indent, bool full) {
    printf("%s%s", indent, c.name);
    if (c.args) {
        printf(" %.*s\n", line_len(c.args), c.args);
        // Further lines of `args` are alternative forms, so the command name is repeated before
        // each.
        for (const char* line = next_line(c.args); line; line = next_line(line))
            printf("\t%s %.*s\n", c.name, line_len(line), line);
    } else {
        printf("\n");
    }
    if (!full || !c.help) return;
    // The indent also selects the layout: a non-empty one means a row in the list, with help set
    // deeper, and an empty one means the single-command usage, with a blank line before unindented
    // help.
    if (indent[0] != '\0') {
        print_lines("\t\t", c.help);
    } else {
        printf("\n");
        print_lines("", c.help);
    }
    printf("\n");
}

void usage(bool full, const char* only) {
    printf("Usage:\t%s [wlanX] command\n", rfbench_argv0);
    printf("Options:\n");
    printf("\t--debug\t\tenable netlink debugging\n");
    printf("Commands:\n");
    for (const struct cmd* const* c = commands_begin(); c != commands_end(); c++) {
        // Rows without a handler are never listed. An unknown `only` matches no row, leaving just
        // the headings.
        if (!(*c)->handler || (only && strcmp((*c)->name, only) != 0)) continue;
        print_row(**c, "\t", full);
    }
}

void usage_cmd(const struct cmd& c) {
    printf("Usage:\t%s [options] ", rfbench_argv0);
    print_row(c, "", true);
    printf("Options:\n");
    printf("\t--debug\t\tenable netlink debugging\n");
}

int rfbench_main(int argc, char** argv) {
    rfbench_argv0 = argv[0];
    argc--;
    argv++;
    // The option is recognised only as the first argument; afterwards argv[0] is the interface
    // name or "help".
    if (argc > 0 && strcmp(argv[0], "--debug") == 0) {
        rfbench_debug = 1;
        argc--;
        argv++;
    }
    if (argc == 0) {
        usage(false, nullptr);
        return 0;
    }
    if (strcmp(argv[0], "help") == 0) {
        usage(true, argc > 1 ? argv[1] : nullptr);
        return 0;
    }

    nl80211_state state;
    if (nl80211_init(&state) != 0) return 1;

    int err;
    const struct cmd* usage_of = nullptr;
    if (argc < 2 || strncmp(argv[0], "wlan", 4) != 0) {
        fprintf(stderr, "wireless dev start with wlan\n");
        usage(true, nullptr);
        err = 1;
    } else {
        unsigned int index = if_nametoindex(argv[0]);
        // if_nametoindex returns 0 when there is no such interface. That becomes 0xFFFFFFFF and
        // the command is still passed on.
        uint32_t ifindex = index ? index : 0xFFFFFFFFu;
        const struct cmd* c = find_command(argv[1]);
        // Surplus words for a row without `args` are refused here, before run_command.
        if (!c || !c->handler || (argc > 2 && !c->args)) {
            usage(true, nullptr);
            err = 1;
        } else {
            err = run_command(&state, *c, ifindex, argc - 2, argv + 2);
            // Only a 1 from run_command asks for this command's own usage. The other errors that
            // set 1 above have already printed the full list, so usage_of stays null for them.
            if (err == 1) usage_of = c;
        }
    }

    write_result_log();
    if (usage_of)
        usage_cmd(*usage_of);
    else if (err < 0)
        fprintf(stderr, "command failed: %s (%d)\n", strerror(-err), err);
    nl80211_cleanup(&state);
    return err;
}
