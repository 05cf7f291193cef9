// devsim's input commands: the simulated phone's input devices and what an
// operator does with them (keys, touches, swipes, two fingers, raw events).
#pragma once

#include <string>
#include <vector>

namespace devsim {

void input_usage();
// Makes the default devices (key pad, touch panel with its virtual-key map,
// headset keys, the sensors) where the tree has none yet. 0 or -1.
int input_lay_out();
// Runs `devsim CMD ARGS` for CMD key, touch, swipe, multitouch, events, input;
// -1 when CMD is none of these, else the exit status.
int input_command(const std::string& cmd, std::vector<std::string> args);

}  // namespace devsim
