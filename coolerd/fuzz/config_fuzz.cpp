// The configuration loader: any text must load without harm into records the
// governor can walk (contiguous indices, a governor per sensor), and the
// governor must take any reading on what loaded.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "governor.h"
#include "platform_host/host.h"
#include "xml_parser.h"

namespace {

std::string g_root;

void removeRoot() {
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
}

void put(const std::string& path, const char* text) {
    if (FILE* f = fopen((g_root + path).c_str(), "w")) {
        fputs(text, f);
        fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/coolerd-fuzz.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    g_root = tmpl;
    atexit(removeRoot);
    setenv("DEVICE_ROOT", tmpl, 1);
    // Chip-id and efuse files the seeds name; the log goes nowhere.
    mkdir((g_root + "/sim").c_str(), 0755);
    mkdir((g_root + "/sim/log").c_str(), 0755);
    if (symlink("/dev/null", (g_root + "/sim/log/main").c_str()) != 0) abort();
    put("/chip_id", "0x8830\n");
    put("/efuse", "[01] 0x000000ff\n[02] 0x000000f3\n[3]\n");
    platform_host::set_log_stderr(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ThermalXmlParser parser;
    for (ThermalSensor* s : parser.loadText(reinterpret_cast<const char*>(data), size)) {
        if (s->governor() == nullptr) abort();
        int i = 0;
        for (const auto& level : s->levels()) {
            if (level->index != i++) abort();
            int k = 0;
            for (const auto& trip : level->trips)
                if (trip->index != k++) abort();
        }
        int readings[] = {INT_MIN, -1, 0, 1, INT_MAX, 0, 0, 0};
        for (size_t l = 0; l < s->levels().size() && l < 3; l++) readings[5 + l] = s->levels()[l]->temperature;
        for (int round = 0; round < 3; round++) {
            for (int t : readings) {
                s->setCurrentTemperature(t);
                s->evaluate();
            }
        }
    }
    return 0;
}
