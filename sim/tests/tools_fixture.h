// The simulated phone as standard Linux tools see it: each tool runs under
// `devsim run` against the tree's nodes, as it would on a Linux device.
// scripts/setup installs the tools.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace simtools {

// The test's helper scripts (genl_peer.py, node_requests.py).
inline std::string script(const std::string& name) { return std::string(SIM_TESTS_DIR) + "/" + name; }

// The Debian Python, which has the Debian packages' modules.
inline constexpr const char* kPython = "/usr/bin/python3";

class PhoneTools : public ::testing::Test {
protected:
    void SetUp() override {
        auto r = testsupport::run({testsupport::program_path("devsim"), "init", root.path()});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // True when `tool` is installed; the test fails otherwise (scripts/setup installs it).
    static bool have(const std::string& tool) {
        if (testsupport::run({"/bin/sh", "-c", "command -v " + tool}).status == 0) return true;
        ADD_FAILURE() << tool << " is not installed: scripts/setup installs the tools of these tests";
        return false;
    }

    std::vector<std::string> phone(const std::vector<std::string>& argv) const {
        std::vector<std::string> all = {testsupport::program_path("devsim"), "run", "--root", root.path()};
        all.insert(all.end(), argv.begin(), argv.end());
        return all;
    }
    // Runs a tool on the phone and waits for it.
    testsupport::ProcessResult on_phone(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                                        const std::string& input = "") const {
        return testsupport::run(phone(argv), env, input);
    }
    // A tool running on the phone until the test ends; its output goes to `log`.
    std::unique_ptr<testsupport::Child> start(const std::vector<std::string>& argv, const std::string& log) const {
        return std::make_unique<testsupport::Child>(phone(argv), std::vector<std::string>{}, std::vector<int>{}, log);
    }
    // devsim's own command (key, touch, events, state ...) on this phone.
    testsupport::ProcessResult devsim(const std::string& cmd, const std::vector<std::string>& args) const {
        std::vector<std::string> all = {testsupport::program_path("devsim"), cmd, "--root", root.path()};
        all.insert(all.end(), args.begin(), args.end());
        return testsupport::run(all);
    }

    static std::string file_text(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Waits until the file holds `text` (15 s at most).
    static bool shows(const std::string& path, const std::string& text) {
        return testsupport::wait_until([&] { return file_text(path).find(text) != std::string::npos; });
    }
    // A file for a tool's output, under the tree's own directory.
    std::string log_file(const std::string& name) const { return root.at("/sim/" + name + ".out"); }

    testsupport::TempDeviceRoot root;
};

inline size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
    return n;
}

}  // namespace simtools
