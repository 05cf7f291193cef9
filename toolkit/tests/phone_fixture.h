// A simulated phone for the toolkit's end-to-end tests: `devsim init` in a
// temporary device root, and devsim commands run against it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace toolkit_test {

class PhoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto r = testsupport::run({testsupport::program_path("devsim"), "init", root.path()});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // devsim COMMAND --root ROOT ARGS...
    testsupport::ProcessResult devsim(std::vector<std::string> args) {
        args.insert(args.begin() + 1, {"--root", root.path()});
        return testsupport::run_program("devsim", args);
    }
    testsupport::TempDeviceRoot root;
};

}  // namespace toolkit_test
