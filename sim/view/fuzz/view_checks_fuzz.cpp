// devsim view's request checks on arbitrary fields: no crash, and what they
// accept stays inside what they promise (a loopback Host with the port, a
// known key, a point on the screen, devsim arguments of plain characters).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../view_checks.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace devsim::view;
    const std::string in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> f;
    size_t from = 0;
    for (size_t at; f.size() < 3 && (at = in.find('\n', from)) != std::string::npos; from = at + 1)
        f.push_back(in.substr(from, at - from));
    f.push_back(in.substr(from));
    while (f.size() < 4) f.emplace_back();

    if (host_ok(f[0], 8123)) check(f[0].size() > 5 && f[0].compare(f[0].size() - 5, 5, ":8123") == 0);
    check(!token_ok(f[0], "") && (token_ok(f[0], f[0]) == !f[0].empty()));
    int code = -1, x = -1, y = -1;
    if (check_key(f[0], &code).ok()) {
        bool known = false;
        for (const KeyInfo& k : known_keys()) known = known || k.code == code;
        check(known);
    }
    if (check_point(f[0], f[1], 720, 1280, &x, &y).ok()) check(x >= 0 && x < 720 && y >= 0 && y < 1280);
    std::vector<std::string> argv;
    const Refusal r = check_model_action(f[0], f[1], &argv);
    check(r.ok() || r.status == 400);
    if (r.ok())
        for (const std::string& a : argv)
            for (char c : a) check(c > ' ' && c != ';' && c != '$' && c != '`' && c != '|' && c != '&' && c != '\'');
    check_service(f[2], {"linecheck", "modem"});
    check_service_action(f[3]);
    return 0;
}
