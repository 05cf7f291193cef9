// Whole files: read one, make the directories above one, replace one.
//
// Paths are the ones open(2) takes: callers resolve phone paths with
// device_path() first. On failure errno says why; nothing here logs, the
// caller does, with its own tag and words.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Makes every directory above `path` (not `path` itself) that is missing.
bool make_parent_dirs(const char* path, mode_t mode = 0755);

// The whole file in *out; *out is left as it was when the file cannot be read.
bool read_file(const char* path, std::string* out);
// The rest of an open file, to its end, in *out; as read_file otherwise.
bool read_fd(int fd, std::string* out);

struct replace_options {
    mode_t mode = 0644;
    bool exact_mode = false;  // the mode regardless of the umask
    bool sync = false;        // the data on disk before the rename
    bool sync_dir = false;    // the rename itself on disk (the directory synced)
    // The temporary is `path` with this behind it; none: ".tmp.<pid>". A fixed
    // name suits a file with one writer: a temporary left by a crash is reused,
    // not joined by one more at each start.
    const char* temp_suffix = nullptr;
};

// How far replace_file got. Only `done` and `dir_not_synced` left the new
// contents at `path`; every other result left the old file as it was.
enum class replace_result { done, no_temp, short_write, not_synced, not_renamed, dir_not_synced };

// Writes `len` bytes to a temporary file beside `path` and renames it over
// `path`, so readers see the old contents or the new, never a mix or a tail.
// `written` (optional) gets the bytes that reached the temporary file.
replace_result replace_file(const char* path, const void* data, size_t len, const replace_options& options = {},
                            size_t* written = nullptr);
inline bool replace_file(const char* path, const std::string& data, const replace_options& options = {}) {
    const replace_result r = replace_file(path, data.data(), data.size(), options);
    return r == replace_result::done;
}
