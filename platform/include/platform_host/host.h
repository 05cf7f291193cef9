// Host-only side of the platform stand-ins: where they keep their state under
// the device root, and the hooks that tests and the simulator use. Product code
// never includes this header.
#pragma once

#include <string>
#include <vector>

namespace platform_host {

// State of the stand-ins, as device paths (resolved under DEVICE_ROOT).
inline constexpr const char* kLogStore = "/sim/log/main";
inline constexpr const char* kPropertyStore = "/sim/properties";
inline constexpr const char* kPropertyLock = "/sim/properties.lock";
inline constexpr const char* kPersistDir = "/data/property";
inline constexpr const char* kInitRequests = "/sim/init/requests";
inline constexpr const char* kRebootRecord = "/sim/reboot";
// The log service's datagram socket (the service "logsvc" of /init.rc).
inline constexpr const char* kLogSocket = "/dev/socket/logsvc";

// One log record as the log stand-in stores it.
struct LogRecord {
    long long sec = 0;
    long nsec = 0;
    int pid = 0;
    int tid = 0;
    int prio = 0;
    std::string tag;
    std::string msg;
};

// Called for every record written in this process, after it is stored.
using LogHook = void (*)(const LogRecord& rec, void* ctx);
void set_log_hook(LogHook hook, void* ctx);
// Standard error gets a copy of every record when DEVSIM_LOG_STDERR=1 is in the
// environment; this overrides that either way (fuzz targets turn it off).
void set_log_stderr(bool on);
// Records of this process go straight to the store instead of to the log
// service: for the service itself, which must never wait on its own socket.
void set_log_direct(bool on);

// Store line <-> record. parse_log_record returns false for a malformed line.
std::string format_log_record_line(const LogRecord& rec);
bool parse_log_record(const std::string& line, LogRecord* rec);

// A record travels to the log service as one datagram: a header (kind, pid,
// tid, time), then the payload: priority, tag, NUL, message, NUL. As the
// phone's library, a payload longer than kLogPayloadMax is cut (the message
// first, then the tag).
inline constexpr size_t kLogPayloadMax = 4068;
inline constexpr size_t kLogDatagramMax = 32 + kLogPayloadMax;
// Writes the record's datagram into buf (at least kLogDatagramMax bytes);
// returns its length.
size_t encode_log_datagram(const LogRecord& rec, char* buf);
// false for a datagram that is not a well-formed record.
bool decode_log_datagram(const char* data, size_t len, LogRecord* rec);
// A sync request: the service answers it with the same bytes once every
// datagram sent before it (by any process) is in the store.
inline constexpr size_t kLogSyncLen = 9;
void encode_log_sync(unsigned long long token, char* buf);
bool is_log_sync(const char* data, size_t len);

// Waits until the log service has stored every record sent before the call,
// so a reader of the store finds them. Returns at once when no service runs
// on this tree (records are then in the store already); false when the
// service did not answer within timeout_ms.
bool sync_log(int timeout_ms = 5000);

// Called with the bytes of every kernel-log message this process writes.
using KlogHook = void (*)(const char* text, void* ctx);
void set_klog_hook(KlogHook hook, void* ctx);

// Log output formats of logcat's -v.
enum class LogFormat { Brief, Process, Tag, Raw, Time, ThreadTime };
bool parse_log_format(const char* name, LogFormat* fmt);
// Appends the record to `out` in `fmt`, one output line per message line.
void format_log_record(const LogRecord& rec, LogFormat fmt, std::string& out);
char priority_letter(int prio);

// Property store: name=value lines, names sorted.
using PropertyList = std::vector<std::pair<std::string, std::string>>;
// Parses a store text; malformed lines are logged and skipped.
PropertyList parse_property_store(const std::string& text);
std::string format_property_store(const PropertyList& props);

// The property service starting at boot, as init does it: forgets every
// property that is not persistent, loads "/default.prop" and
// "/system/build.prop", then the persistent ones from "/data/property".
// 0 on success, -1 if the store cannot be written.
int property_service_boot();

// Escaping used by the store files: backslash, newline and tab.
std::string escape_field(const std::string& s);
bool unescape_field(const std::string& s, std::string* out);

}  // namespace platform_host
