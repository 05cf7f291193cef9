// devsim tq7710 and lis3dh: scenes for the simulated accelerometers.
#pragma once

#include <string>
#include <vector>

namespace devsim {

// "scene [options] SEGMENT...": writes the model's sample stream under the
// device root. 0, 1 on failure, 2 on a usage error (the usage shown).
int tq7710_command(const std::vector<std::string>& args);
// The same for the accelerometer model `model` ("lis3dh"), whose stream has
// the same form.
int scene_command(const char* model, const std::vector<std::string>& args);

}  // namespace devsim
