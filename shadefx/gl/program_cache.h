// Linked programs kept on the current GL context, found by their shader text
// (vertex and fragment source), so an effect is compiled once and not on every
// call. Every call, the destructor included, needs the context the programs
// were made on current on the calling thread. Not locked: like every entry
// point of the library it is used on the application's GL thread only.
#pragma once

#include <GLES2/gl2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class program_cache {
public:
    // More distinct effects than this and the one used longest ago is deleted.
    static constexpr size_t kMaxPrograms = 32;

    program_cache() = default;
    virtual ~program_cache();
    program_cache(const program_cache&) = delete;
    program_cache& operator=(const program_cache&) = delete;

    // The linked program of the two sources, current and with every uniform
    // back at 0 as a freshly linked one has it; built at its first use. 0 when
    // it does not build (the failure is logged each time, nothing is kept).
    // The cache keeps the program: the caller never deletes it.
    virtual GLuint acquire(const char* vertexSource, const char* fragmentSource);
    // Deletes every program.
    virtual void clear();

    size_t size() const { return mEntries.size(); }
    // Programs built so far, the ones deleted since included.
    uint64_t builds() const { return mBuilds; }

private:
    struct entry {
        std::string vertex;
        std::string fragment;
        GLuint name;
        uint64_t lastUse;
    };
    void evict_oldest();

    std::vector<entry> mEntries;
    uint64_t mUses = 0;
    uint64_t mBuilds = 0;
};
