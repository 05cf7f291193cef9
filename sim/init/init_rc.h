// The service list of the simulated phone, in a subset of the phone's init
// language:
//
//   service NAME PATH [ARGS...]
//       oneshot                          run once, never restarted
//       disabled                         started only by ctl.start
//       socket NAME TYPE MODE [USER [GROUP]]
//
// TYPE is stream, dgram or seqpacket; MODE is octal; USER and GROUP are the
// phone's account names (root, system, radio, ...).
//
// The phone's environment (/init.environ.rc), one variable a line:
//
//   export NAME VALUE
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace siminit {

struct SocketSpec {
    std::string name;
    int type = 0;  // SOCK_STREAM, ...
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

struct ServiceSpec {
    std::string name;
    std::vector<std::string> argv;  // argv[0] is a path on the phone
    bool oneshot = false;
    bool disabled = false;
    std::vector<SocketSpec> sockets;
};

// Parses the text of the list. Lines it cannot use are logged with their
// number and skipped; a service with a bad line keeps its other lines.
std::vector<ServiceSpec> parse_init_rc(const std::string& text, const char* file_name);

// Parses the text of an environment file: NAME and VALUE of each export, in
// order. Lines it cannot use are logged with their number and skipped.
std::vector<std::pair<std::string, std::string>> parse_environ_rc(const std::string& text, const char* file_name);

// The phone's account ids by name; false for an unknown name.
bool account_id(const std::string& name, unsigned* id);

}  // namespace siminit
