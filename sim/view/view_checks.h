// The checks of devsim view's requests: who may ask (the token, the Host
// header) and what may be asked (keys, points on the screen, services, the
// device models' actions). Plain functions over the request's texts, so the
// server only routes; each refusal carries the text the page shows.
#pragma once

#include <string>
#include <vector>

namespace devsim::view {

// A random token of 32 hex digits from getrandom; "" when the kernel gives no
// random bytes (the caller refuses to start).
std::string new_token();

// `given` is the token (compared in constant time); "" never is.
bool token_ok(const std::string& given, const std::string& token);

// The Host header names this server on a loopback name with its port:
// "127.0.0.1:PORT", "localhost:PORT" (any case) or "[::1]:PORT". Anything else
// is a page of another site reaching the port by DNS rebinding.
bool host_ok(const std::string& host, int port);

// A refusal: the HTTP status and the text said to the page.
struct Refusal {
    int status = 0;  // 0: accepted
    std::string text;
    bool ok() const { return status == 0; }
};

// The keys the page offers: the phone's hardware keys and the headset's.
struct KeyInfo {
    int code;
    const char* label;
    const char* shortcut;  // the keyboard key of the page ("ArrowUp")
};
const std::vector<KeyInfo>& known_keys();

// An integer in [lo, hi], decimal, nothing else in the text.
bool parse_int_in(const std::string& text, long lo, long hi, long* out);

Refusal check_key(const std::string& code, int* out);
// A point on the screen of w x h pixels.
Refusal check_point(const std::string& x, const std::string& y, int w, int h, int* px, int* py);
// A service of the phone's /init.rc (the ones init starts and stops).
Refusal check_service(const std::string& name, const std::vector<std::string>& known);
Refusal check_service_action(const std::string& action);

// A change to a device model that devsim offers: the devsim command it runs.
struct ModelAction {
    const char* id;       // what the page sends ("charger-usb")
    const char* model;    // the panel row it belongs to
    const char* label;    // the button or field
    const char* command;  // devsim's arguments before the value, blank-separated
    enum Kind { Fixed, Integer, Scene, AccessPoints } kind;
    long lo, hi;          // Integer's range
};
const std::vector<ModelAction>& model_actions();
// The devsim arguments of action `id` with `value`, or the refusal.
Refusal check_model_action(const std::string& id, const std::string& value, std::vector<std::string>* argv);

}  // namespace devsim::view
