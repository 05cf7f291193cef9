// Board files of the tests.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

// The 64 case lines of a board file that enables exactly the given case ids.
inline std::string board_file_enabling(const std::vector<int>& enabled) {
    std::string text;
    for (int n = 0; n < 64; n++) {
        const bool on = std::find(enabled.begin(), enabled.end(), n) != enabled.end();
        text += std::to_string(n) + "\t" + (on ? "1" : "0") + "\tcase\n";
    }
    return text;
}
