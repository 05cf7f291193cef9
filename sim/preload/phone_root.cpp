#include "phone_root.h"

#include <limits.h>
#include <stdlib.h>

#include <cstring>

namespace simroot {

const char* phone_root() {
    const char* root = getenv("DEVICE_ROOT");
    if (root == nullptr) return nullptr;
    for (const char* c = root; *c != '\0'; c++)
        if (*c != '/') return root;
    return nullptr;
}

const char* real_phone_root() {
    const char* root = phone_root();
    if (root == nullptr || strlen(root) >= PATH_MAX) return nullptr;
    static thread_local char seen[PATH_MAX], real[PATH_MAX];
    if (strcmp(seen, root) != 0) {
        // Resolved first, remembered after: a signal handler that runs in
        // between finds the old name and resolves the root itself.
        char resolved[PATH_MAX];
        if (realpath(root, resolved) == nullptr) return nullptr;
        strcpy(real, resolved);
        strcpy(seen, root);
    }
    return real;
}

}  // namespace simroot
