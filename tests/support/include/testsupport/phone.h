// A simulated phone for an end-to-end test.
//
// A test's fixture derives from PhoneTest. Each test then has a phone tree of
// its own in `root`, laid out with `devsim init` before the test body runs,
// and drives it from outside as a person does:
//
//     class Leds : public testsupport::PhoneTest {};
//     TEST_F(Leds, TheMenuAnswersAKey) {
//         auto menu = start_in_phone({testsupport::program_path("linecheck")});
//         ASSERT_TRUE(logged("uishow menu_change"));      // the log store, waited for
//         key(114);                                        // the operator (touch, act)
//         EXPECT_TRUE(logged("uishow menu_change", 2));
//         EXPECT_EQ(screen().width, 720);                  // the screen and its flips()
//         EXPECT_TRUE(node_writes("/sys/class/leds/red/brightness").empty());
//     }
//
// Options, given by the fixture's constructor (`Leds() : PhoneTest({.own_netns
// = true}) {}`): `own_netns` moves the test into a network namespace of its
// own before the tree is laid out, for programs that bind fixed abstract
// socket names or netlink groups (without root the test is skipped); `init =
// false` leaves the laying out to the test (devsim({"init", "--modem", "w"})).
// A phone booted with devsim({"boot"}) is shut down after the test. A fixture
// that overrides SetUp or TearDown calls PhoneTest's.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "node_history.h"
#include "screenshot.h"
#include "testsupport/testsupport.h"

namespace testsupport {

class PhoneTest : public ::testing::Test {
protected:
    struct Options {
        bool own_netns = false;
        bool init = true;
    };
    PhoneTest() = default;
    explicit PhoneTest(Options options) : options_(options) {}

    void SetUp() override;
    void TearDown() override;

    // `devsim COMMAND ARGS...` on this phone: "--root ROOT" follows the
    // command, and init gets the tree as its DIR.
    ProcessResult devsim(const std::vector<std::string>& args) const;
    // The same command, which must succeed (else a failure naming it and its errors).
    void act(const std::vector<std::string>& args) const;

    // A program inside the phone (`devsim run`), to its end.
    ProcessResult in_phone(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) const;
    // The same in the background, killed when the object goes; its standard
    // output and error go to `output` when that names a file.
    std::unique_ptr<Child> start_in_phone(const std::vector<std::string>& argv,
                                          const std::vector<std::string>& env = {},
                                          const std::string& output = "") const;
    // The command line of `devsim run` for `argv`, for a test that starts it itself.
    std::vector<std::string> in_phone_argv(const std::vector<std::string>& argv) const;
    // Kills every process whose environment names this tree: what its
    // programs leave running (as on the phone) ends with the test.
    void end_phone_processes() const;

    // The phone's log store as it stands, one record a line.
    std::string log() const;
    // How often `text` occurs in the log store.
    size_t count(const std::string& text) const;
    // Waits until `text` occurs `n` times.
    bool logged(const std::string& text, size_t n = 1, int timeout_ms = 15000) const;

    // An operator's key press and release, and a touch at screen pixels x, y.
    void key(int code) const;
    void touch(int x, int y) const;

    // The recorded writes into the store-only node `node` (a device path), in order.
    std::vector<simnodes::Write> node_writes(const std::string& node) const;
    // The page the screen shows now, and the record of every flip so far.
    sim::Picture screen() const;
    std::vector<sim::Flip> flips() const;

    TempDeviceRoot root;

private:
    Options options_;
};

// Kills every process whose environment names the phone tree `root`.
void end_processes_of(const std::string& root);

}  // namespace testsupport
