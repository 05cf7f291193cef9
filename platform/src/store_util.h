// What log.cpp still takes from here: the whole-file and write helpers now
// live in common/. Remove this header once log.cpp includes them directly.
#pragma once

#include "common/file_util.h"
#include "common/io.h"
