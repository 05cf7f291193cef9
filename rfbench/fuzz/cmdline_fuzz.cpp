// The command line of one run over arbitrary words: the command's row, its
// usage, and its handler's reading of the arguments into the request. The
// input is the words separated by zero bytes, the command word first.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform_host/host.h"
#include "rfbench.h"

namespace {

int g_null = -1;

// What the handlers print for a rejected argument goes nowhere; libFuzzer
// keeps its own standard error.
int quiet_build(const struct cmd& c, struct nl_msg* msg, struct nl_cb* cb, int argc, char** argv) {
    fflush(stderr);
    const int saved = dup(2);
    dup2(g_null, 2);
    const int r = build_request(c, 7, msg, cb, argc, argv);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform_host::set_log_stderr(false);
    unsetenv("DEVICE_ROOT");  // no log store
    g_null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (g_null < 0 || !freopen("/dev/null", "w", stdout)) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size && words.size() <= 8; i++) {
        if (data[i] == '\0')
            words.emplace_back();
        else
            words.back() += static_cast<char>(data[i]);
    }
    if (words.size() > 8) return 0;
    const struct cmd* c = find_command(words[0].c_str());
    usage(true, words[0].c_str());
    if (c == nullptr || c->handler == nullptr) return 0;

    std::vector<char*> argv;
    for (size_t i = 1; i < words.size(); i++) argv.push_back(words[i].data());
    argv.push_back(nullptr);
    struct nl_msg* msg = nlmsg_alloc();
    struct nl_cb* cb = nl_cb_alloc(NL_CB_DEFAULT);
    if (!msg || !cb) abort();
    const int r = quiet_build(*c, msg, cb, static_cast<int>(words.size() - 1), argv.data());
    if (r != 0 && r != 1 && r != 2 && r != -105) abort();
    if (r == 1) usage_cmd(*c);
    // A request that would be sent holds its headers and attribute 1 whole.
    if (r == 0 && nlmsg_hdr(msg)->nlmsg_len < NLMSG_HDRLEN + GENL_HDRLEN + 8) abort();
    nl_cb_put(cb);
    nlmsg_free(msg);
    return 0;
}
