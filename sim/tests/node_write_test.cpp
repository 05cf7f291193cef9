// Writes into store-only nodes: every write one store, recorded by the writing
// process (the preload library), whatever way the program writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "lights_sim.h"
#include "testsupport/phone.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::program_path;

const char kLcd[] = "/sys/class/backlight/zelk_backlight/brightness";

// Each test starts the probe as a separate process through in_phone, so the records under test
// come from that process and not from the test itself.
class NodeWrites : public testsupport::PhoneTest {
protected:
    std::vector<std::string> probe_argv(const std::string& how, const std::string& node,
                                        const std::vector<std::string>& values) const {
        std::vector<std::string> argv = {program_path("sim_node_write_probe"), how, node};
        argv.insert(argv.end(), values.begin(), values.end());
        return argv;
    }
    // The ASSERT here ends only this helper when the probe fails. The calling test goes on to its
    // own checks, so one failed write may be reported more than once.
    void write_node(const std::string& how, const std::string& node, const std::vector<std::string>& values) const {
        auto r = in_phone(probe_argv(how, node, values));
        ASSERT_EQ(r.status, 0) << how << ": " << r.err;
    }
};

TEST_F(NodeWrites, EveryWayOfWritingIsOneStoreEachRecordedOnce) {
    const struct {
        const char* how;
        std::vector<std::string> values;
    } rows[] = {
        {"write", {"1300000", "7", "12\n"}},
        {"pwrite", {"1300000", "7"}},
        {"writev", {"1300000", "7"}},
        {"stdio", {"1300000", "7"}},
        {"flush", {"1300000", "7"}},  // the last one stored by the exit
        {"stream", {"1300000", "7"}},
        {"same-fd", {"1300000", "7"}},
    };
    // The record list keeps growing across rows, so each row looks only at what lies past
    // `before`. After the three values of the first row it is 3, and the second row must bring the
    // total to 5.
    size_t before = 0;
    for (const auto& row : rows) {
        write_node(row.how, kLcd, row.values);
        const auto all = node_writes(kLcd);
        // A wrong count has to stop the test, because the loop below compares got with the row
        // from index `before` on.
        ASSERT_EQ(all.size(), before + row.values.size()) << row.how;
        std::vector<std::string> got;
        for (size_t i = before; i < all.size(); i++) {
            got.push_back(all[i].value);
            EXPECT_EQ(all[i].pid, all[before].pid) << row.how << ": one writer";
            EXPECT_NE(all[i].pid, getpid()) << row.how;
        }
        EXPECT_EQ(got, row.values) << row.how;
        // A shorter value must replace a longer one whole: after "1300000" and then "7" the node
        // holds "7", not "7300000".
        EXPECT_EQ(root.read(kLcd), row.values.back()) << row.how << ": the node reads back the last value alone";
        before = all.size();
    }
}

TEST_F(NodeWrites, TwoProcessesWritingAtOnceAreBothRecordedInStoreOrder) {
    std::vector<std::string> a, b;
    for (int i = 0; i < 300; i++) {
        a.push_back("a" + std::to_string(i));
        b.push_back("b" + std::to_string(i));
    }
    {
        // Both processes are started before either is waited for, so that their 300 writes can
        // overlap.
        auto first = start_in_phone(probe_argv("write", kLcd, a)), second = start_in_phone(probe_argv("write", kLcd, b));
        ASSERT_EQ(first->wait_exit(30000), 0);
        ASSERT_EQ(second->wait_exit(30000), 0);
    }
    const auto all = node_writes(kLcd);
    ASSERT_EQ(all.size(), 600u);
    std::vector<std::string> got_a, got_b;
    // How the two writers interleave is left open. Sorting by first letter keeps the order inside
    // each writer, which must be exactly the order it was given.
    for (size_t i = 0; i < all.size(); i++) {
        (all[i].value[0] == 'a' ? got_a : got_b).push_back(all[i].value);
        if (i > 0) {
            // Equal times are allowed, since several stores can fall into the same millisecond.
            EXPECT_LE(all[i - 1].ms, all[i].ms) << i;
        }
    }
    EXPECT_EQ(got_a, a);
    EXPECT_EQ(got_b, b);
    EXPECT_EQ(root.read(kLcd), all.back().value) << "the last record is the value the node holds";
}

TEST_F(NodeWrites, AFileThatIsNoNodeIsLeftToTheKernel) {
    root.write("/data/plain", "");
    // The probe's "write" way opens without O_TRUNC, so "de" covers only the first two bytes of
    // "abc".
    write_node("write", "/data/plain", {"abc", "de"});
    EXPECT_EQ(root.read("/data/plain"), "dec") << "written over at offset 0, as a plain file is";
    write_node("stdio", "/data/plain", {"xy"});
    EXPECT_EQ(root.read("/data/plain"), "xy") << "fopen \"w\" truncates a plain file";
    EXPECT_TRUE(lightsim::writes().empty());
}

}  // namespace
