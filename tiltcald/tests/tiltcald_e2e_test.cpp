// tiltcald inside a simulated phone: a scene of flips at a known offset, the
// trim written into the simulated chip, the offset file, and a restart of the
// daemon restoring it. Each scene ends with a failing raw read, which ends the
// daemon (exit status 255), so every run is a whole life of the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "testsupport/phone.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::program_path;

const char kRestore[] = "0x0e 0x93\n0x0e 0x93\n0x23 0xf9\n0x24 0x2f\n";

class TiltcaldPhone : public testsupport::PhoneTest {
protected:
    testsupport::ProcessResult daemon() { return devsim({"run", testsupport::phone_program_path("tiltcald")}); }
    std::string model(const std::string& key) { return root.read("/sim/tq7710/" + key); }
    // The phone's log, messages only, one per line.
    std::vector<std::string> log_lines() {
        std::istringstream in(devsim({"run", "logcat", "-d", "-v", "brief"}).out);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            if (l.find("calvix") != std::string::npos) lines.push_back(l.substr(l.find("): ") + 3));
        return lines;
    }
};

// Expects `want` to appear in `lines` in this order (others may lie between).
void expect_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& want) {
    size_t at = 0;
    for (const std::string& w : want) {
        while (at < lines.size() && lines[at].rfind(w, 0) != 0) at++;
        ASSERT_LT(at, lines.size()) << "missing, or out of order: " << w;
        at++;
    }
}

TEST_F(TiltcaldPhone, FlipsCalibrateTheChipAndARestartRestoresIt) {
    // True offset 1/8 g: two AOZ steps. The first flip after a start without
    // offset file writes at once; five more flips confirm the trim (the
    // remaining offset rounds to no step).
    ASSERT_EQ(devsim({"tq7710", "scene", "--offset", "0.125", "--seed", "3", "--end", "fail", "up:1", "down:1.6",
                      "up:1", "down:1", "up:1", "down:1", "up:1.2"})
                  .status,
              0);
    auto first = daemon();
    EXPECT_EQ(first.status, 255) << first.err;
    EXPECT_EQ(first.out, "calvix tq7710 firstStart\n");
    EXPECT_EQ(model("writes"), std::string(kRestore) + kRestore);
    EXPECT_EQ(root.read("/data/misc/lookupaoz.dat"), "25.000000 249.000000 47.000000\r\n");
    EXPECT_EQ(model("enable"), "1");
    const int corrected = std::stoi(model("corrected_z"));
    EXPECT_NEAR(corrected, 1024, 16) << "face up with the trimmed chip";
    expect_in_order(log_lines(), {
                                     "calvix start algo---",
                                     "calvix StartSensor --- ",
                                     "calvix LoadAOZData: fail to open /data/misc/lookupaoz.dat",
                                     "calvix dynamicCali no aoz file, default z up, zOffset = 0.12",
                                     "calvix there is no aoz file, use the first flip offset validOffset = 0.12",
                                     "calvix CleanBuffer acc restart ",
                                     "calvix dynamicCali there is aoz file z down",
                                     "calvix CleanBuffer acc restart ",
                                     "calvix calvix tq7710 failed to get raw data !",
                                 });

    // The daemon starts again on a chip back at its reset trim: the stored
    // offset goes back in.
    unlink(root.at("/sim/tq7710/reg_23").c_str());
    unlink(root.at("/sim/tq7710/reg_24").c_str());
    root.write("/sim/tq7710/writes", "");
    ASSERT_EQ(devsim({"tq7710", "scene", "--offset", "0.125", "--end", "fail", "up:0.5"}).status, 0);
    auto again = daemon();
    EXPECT_EQ(again.status, 255);
    EXPECT_EQ(again.out, "calvix tq7710 firstStart\n");
    EXPECT_EQ(model("writes"), kRestore);
    EXPECT_EQ(model("reg_23"), "0xf9");
    EXPECT_NEAR(std::stoi(model("corrected_z")), 1024, 16);

    // A chip whose other settings differ from the file's: the file goes.
    root.write("/sim/tq7710/reg_24", "0x30");
    root.write("/sim/tq7710/writes", "");
    ASSERT_EQ(devsim({"tq7710", "scene", "--end", "fail", "up:0.2"}).status, 0);
    auto other = daemon();
    EXPECT_EQ(other.status, 255);
    EXPECT_EQ(model("writes"), "0x0e 0x93\n");
    EXPECT_EQ(access(root.at("/data/misc/lookupaoz.dat").c_str(), F_OK), -1);
    expect_in_order(log_lines(), {"calvix StartSensor can not match with saved para, delete saved file"});
}

TEST_F(TiltcaldPhone, NoDevice) {
    unlink(root.at("/dev/tq7710").c_str());
    auto r = daemon();
    EXPECT_EQ(r.status, 255);
    // Error priority, no tag.
    auto brief = devsim({"run", "logcat", "-d", "-v", "brief"}).out;
    EXPECT_NE(brief.find("E/        ("), std::string::npos) << brief;
    EXPECT_NE(brief.find("): calvix Open tq7710 device failed! fd_acc = -1\n"), std::string::npos) << brief;
}

}  // namespace
