// devsim's sound commands: the audio service's records and modes, the FM
// radio's stations and requests, the headset jack.
#pragma once

#include <string>
#include <vector>

namespace devsim {

// Runs `devsim CMD ARGS` for CMD audio, fm, headset: 0, 1 on failure, 2 on a
// usage error (the usage shown).
int sound_command(const char* cmd, std::vector<std::string>& args);

}  // namespace devsim
