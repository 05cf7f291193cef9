/*
 * Keeps linked programs for reuse, keyed by the full text of both sources, and evicts the least
 * recently used one when full. acquire finds or builds a program, makes it current and zeroes its
 * uniforms, so values from an earlier user do not leak into the next. The cache owns the programs:
 * callers must not delete them, and eviction or clear() ends a name's validity. These calls need
 * the GL context on which the programs live.
 */
#include "gl/program_cache.h"

#include <algorithm>

#include "gl/gl_program.h"
#include "shadefx_log.h"

namespace {

// Sets every active uniform of the current program `prog` to 0 (samplers to
// unit 0), the values a program has right after linking.
void reset_uniforms(GLuint prog) {
    GLint count = 0, longest = 0;
    glGetProgramiv(prog, GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(prog, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
    // At least two bytes, so the buffer is usable even when the program reports no uniforms.
    std::vector<char> name(static_cast<size_t>(std::max(longest, 1)) + 1);
    std::vector<GLfloat> floats;
    std::vector<GLint> ints;
    for (GLint i = 0; i < count; ++i) {
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(prog, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), nullptr, &size, &type,
                           name.data());
        GLint location = glGetUniformLocation(prog, name.data());
        // Built-in uniforms are listed as active too but have no location.
        if (location < 0 || size < 1) continue;
        // Sized for the widest types, 16 floats for a mat4 and 4 ints for a vec4, times the array
        // length: an array of 3 gets 48 floats and 12 ints.
        floats.assign(static_cast<size_t>(size) * 16, 0.0f);
        ints.assign(static_cast<size_t>(size) * 4, 0);
        switch (type) {
            case GL_FLOAT: glUniform1fv(location, size, floats.data()); break;
            case GL_FLOAT_VEC2: glUniform2fv(location, size, floats.data()); break;
            case GL_FLOAT_VEC3: glUniform3fv(location, size, floats.data()); break;
            case GL_FLOAT_VEC4: glUniform4fv(location, size, floats.data()); break;
            case GL_FLOAT_MAT2: glUniformMatrix2fv(location, size, GL_FALSE, floats.data()); break;
            case GL_FLOAT_MAT3: glUniformMatrix3fv(location, size, GL_FALSE, floats.data()); break;
            case GL_FLOAT_MAT4: glUniformMatrix4fv(location, size, GL_FALSE, floats.data()); break;
            case GL_INT_VEC2:
            case GL_BOOL_VEC2: glUniform2iv(location, size, ints.data()); break;
            case GL_INT_VEC3:
            case GL_BOOL_VEC3: glUniform3iv(location, size, ints.data()); break;
            case GL_INT_VEC4:
            case GL_BOOL_VEC4: glUniform4iv(location, size, ints.data()); break;
            default: glUniform1iv(location, size, ints.data()); break;  // int, bool, samplers
        }
    }
    logGlErrors("reset_uniforms");
}

}  // namespace

program_cache::~program_cache() { clear(); }

GLuint program_cache::acquire(const char* vertexSource, const char* fragmentSource) {
    if (!vertexSource) vertexSource = "";
    if (!fragmentSource) fragmentSource = "";
    auto it = std::find_if(mEntries.begin(), mEntries.end(), [&](const entry& e) {
        return e.fragment == fragmentSource && e.vertex == vertexSource;
    });
    if (it != mEntries.end() && !glIsProgram(it->name)) {
        // Its context is gone (the application made a new one without uninit).
        SHADEFX_LOGE("program_cache: program %u is not on the current context, building it again", it->name);
        // Dropped without glDeleteProgram, as the name refers to no program here.
        mEntries.erase(it);
        it = mEntries.end();
    }
    if (it == mEntries.end()) {
        // Linked before evicting, so sources that fail to build cost no cached program. The
        // failure is not remembered, and the next call tries again.
        GLuint name = linkProgram(vertexSource, fragmentSource);
        if (name == 0) return 0;
        ++mBuilds;
        if (mEntries.size() >= kMaxPrograms) evict_oldest();
        mEntries.push_back(entry{vertexSource, fragmentSource, name, 0});
        // push_back may move the elements, so the iterator is taken afresh.
        it = mEntries.end() - 1;
    }
    // A running count instead of a clock: the smallest lastUse marks the entry unused for longest.
    it->lastUse = ++mUses;
    // Must precede the reset, because glUniform calls act on the current program.
    glUseProgram(it->name);
    reset_uniforms(it->name);
    return it->name;
}

void program_cache::evict_oldest() {
    auto oldest = std::min_element(mEntries.begin(), mEntries.end(),
                                   [](const entry& a, const entry& b) { return a.lastUse < b.lastUse; });
    if (oldest == mEntries.end()) return;
    // If this program is still current, the GL postpones the actual deletion until another one
    // replaces it.
    glDeleteProgram(oldest->name);
    mEntries.erase(oldest);
}

void program_cache::clear() {
    // Needs the context to be current, also when it is reached from the destructor.
    for (const entry& e : mEntries) glDeleteProgram(e.name);
    mEntries.clear();
}
