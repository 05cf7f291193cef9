// The built-in contents of the tuner's configuration files.
#pragma once

#include <stddef.h>

#include "mn_files.h"

struct mn_embedded {
    const char* name;
    const char* contents;
    size_t size;
};

extern const mn_embedded kMnEmbedded[kMnFiles];
