/*
 * Reads the command log written by the audio service back into Command values, in file order.
 */
#include <cstdlib>
#include <fstream>

#include "common/device_path.h"
#include "node_history.h"
#include "sim/audio.h"

namespace simaudio {

std::vector<Command> commands() {
    std::vector<Command> out;
    const std::string path = std::string(device_path("/sim/")) + kModel + "/" + kCommands;
    // If the log cannot be opened, the loop does not run and the list is empty.
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        Command c;
        // Only the first space splits the line, so the text may hold more.
        if (space == std::string::npos || !simnodes::unescape_value(line.substr(space + 1), &c.text)) continue;
        c.ms = atoll(line.c_str());
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<std::string> command_texts() {
    std::vector<std::string> out;
    for (Command& c : commands()) out.push_back(std::move(c.text));
    return out;
}

}  // namespace simaudio
