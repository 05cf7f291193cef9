/*
 * Keeps a constant table of regulator enable nodes, each starting as "0" and recorded, and hands
 * it out by reference. Table and array have static storage, so the reference stays valid for the
 * whole run.
 */
#include "board_nodes.h"

#include <iterator>

namespace boardnodes {
namespace {

const simnodes::Node kNodes[] = {
    // The regulators the test daemon enables before it drives a GPIO line.
    {"vddcamio", "/sys/kernel/debug/zelk-regulator/vddcamio/enable", "0\n", true},
    {"vddsdcore", "/sys/kernel/debug/zelk-regulator/vddsdcore/enable", "0\n", true},
    {"vddsdio", "/sys/kernel/debug/zelk-regulator/vddsdio/enable", "0\n", true},
    {"vddsd", "/sys/kernel/debug/zelk-regulator/vddsd/enable", "0\n", true},
    {"vddsim0", "/sys/kernel/debug/zelk-regulator/vddsim0/enable", "0\n", true},
    {"vddsim1", "/sys/kernel/debug/zelk-regulator/vddsim1/enable", "0\n", true},
};

// std::size keeps the count in step when a node is added.
const simnodes::NodeTable kTable = {"devsim", "/sim/board/writes", kNodes, std::size(kNodes)};

}  // namespace

const simnodes::NodeTable& default_nodes() { return kTable; }

}  // namespace boardnodes
