// Device models of the simulated phone.
//
// A model serves the calls on one device node (or a family of nodes) that a
// plain file cannot: ioctl requests. The preload library routes every ioctl on a
// descriptor open under DEVICE_ROOT/dev to the model of that node; open, read,
// write, poll and close stay real system calls on the node, which is an ordinary
// file or FIFO. A model keeps its state in files under DEVICE_ROOT/sim/<name>/,
// so a test or a person drives and inspects it from outside the process
// (`devsim state NAME KEY [VALUE]`).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sim {

// None: the node appears when its kernel module is loaded.
enum class NodeKind { File, Fifo, None };

struct Call {
    int fd;              // descriptor of the calling process
    const char* device;  // device path of the node, "/dev/simecho"
};

struct Model {
    const char* device;  // node served; a trailing '*' serves every node with that prefix
    const char* name;    // state directory /sim/<name>
    NodeKind node;       // what `devsim init` makes for a device without '*'
    // Returns the ioctl's result, or -1 with errno set (ENOTTY for an unknown request).
    int (*ioctl)(const Call& call, unsigned long request, void* arg);
};

// The model serving `device` (a device path), or nullptr.
const Model* find_model(const char* device);
// Every model, for `devsim init` and `devsim state`.
const Model* models_begin();
const Model* models_end();

// Model state: one small file per key under DEVICE_ROOT/sim/<model>/.
bool state_get(const char* model, const char* key, std::string* value);
// Opens a file of the simulator (state, records) with the kernel's open, past
// the preload library's checks for the phone's nodes (O_CLOEXEC, mode 0644).
int open_file(const char* path, int flags);
long state_get_long(const char* model, const char* key, long fallback);
bool state_set(const char* model, const char* key, const std::string& value);
// Adds `delta` to a counter under a file lock, safe across processes; the new value.
long state_add(const char* model, const char* key, long delta);
// Runs `fn` on the value under the file lock and stores what it leaves when it
// returns 0; its result, or -1 with errno set when the value cannot be opened.
int state_update(const char* model, const char* key, int (*fn)(std::string* value, void* ctx), void* ctx);
// Appends `line` and a newline to a record value under the file lock, safe
// across processes. false when the value cannot be opened.
bool state_append(const char* model, const char* key, const std::string& line);
// The lines of a value, without their newlines; false when it is unset.
bool state_lines(const char* model, const char* key, std::vector<std::string>* lines);
// The lines of a record value that begin with `prefix`, the prefix taken off.
std::vector<std::string> state_lines_with(const char* model, const char* key, const std::string& prefix);
// The tab-separated fields of one line.
std::vector<std::string> tab_fields(const std::string& line);
// The records of a list value, one a line of tab-separated fields, each made
// by `parse` (false: the line is skipped); the line `fallback` when unset.
template <typename T>
std::vector<T> state_records(const char* model, const char* key, const char* fallback,
                             bool (*parse)(const std::vector<std::string>& fields, T* out)) {
    std::vector<std::string> lines;
    if (!state_lines(model, key, &lines)) lines = {fallback};
    std::vector<T> out;
    for (const std::string& line : lines) {
        T record;
        if (parse(tab_fields(line), &record)) out.push_back(record);
    }
    return out;
}

// A whole decimal number of a state value within lo..hi; false (out kept) otherwise.
bool parse_int(const std::string& s, long lo, long hi, int* out);

// Bytes as lower-case hex digits, two a byte, as the models' request records show them.
std::string hex_bytes(const void* data, size_t n);

}  // namespace sim
