// lightsim: the simulated phone's vibrator, backlights and LEDs, and what the
// programs wrote into them.
#include <iterator>

#include "lights_sim.h"

int main(int argc, char** argv) {
    // Only the table of commands, their arguments and their help belongs to this program; the
    // functions that do the work are shared simnodes code.
    static const simnodes::ToolCommand kCommands[] = {
        {"init", "",
         "make the nodes (maxima 255); every write into the vibrator,\n"
         "backlight, LED, flash and power state nodes is recorded in\n"
         "/sim/lights/writes",
         simnodes::init_command},
        {"writes", "[-t] [NODE]",
         "the writes so far: \"NODE VALUE\", or VALUE for one node;\n"
         "-t puts the write's time (ms) in front",
         simnodes::timed_writes_command},
    };
    // The count is taken from the table, so a new command needs only its row above.
    const simnodes::Tool tool = {lightsim::default_nodes(), kCommands, std::size(kCommands), 23,
                                 "NODE is a device path or one of:", ""};
    return simnodes::tool_main(tool, argc, argv);
}
