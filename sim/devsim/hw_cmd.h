// devsim's commands of the simulated hardware modules: the sensors' failure
// switches, the GPS receiver's timeline and init, and what the programs asked.
#pragma once

#include <string>
#include <vector>

namespace devsim {

// Prints a record value of a model, or nothing when there is none yet; 0.
int print_record(const char* model, const char* key);
// Sets a model's "fail" to the names args[1..], each of which `known` takes
// (else "no NOUN NAME (CHOICES)" and 2); 0, or 1 when it cannot be set.
int set_fail_list(const char* model, const std::vector<std::string>& args, bool (*known)(const std::string&),
                  const char* noun, const char* choices);

int sensors_command(std::vector<std::string>& args);
int gps_command(std::vector<std::string>& args);
// Links the modules of the build (bin/../lib) into /system/lib/hw. 0 or -1.
int hw_lay_out(const std::string& bin_dir);

}  // namespace devsim
