// A modem for the tests of the AT channel: raw pseudo-terminals and a modem
// answering from a reply table behind them.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "reply_table.h"
#include "testsupport/testsupport.h"

namespace {

// A raw pseudo-terminal: the program's side (slave) and the modem's (master).
struct Pty {
    // The slave stays open here as well as in the program under test, so the master sees no
    // hang-up when the program closes its end and the channel can be opened again.
    unique_fd master, slave;
    std::string slave_name;
    Pty() {
        master.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        char name[128] = "";
        // A failed step leaves slave_name empty, and link() then fails its assertion, because
        // symlink() refuses an empty target.
        if (!master.ok() || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0 ||
            ptsname_r(master.get(), name, sizeof name) != 0)
            return;
        termios t;
        tcgetattr(master.get(), &t);
        // Without raw mode the terminal would echo the modem's replies back to the master, where
        // serve() would read them as commands, and would turn each \r of a reply into \n.
        cfmakeraw(&t);
        tcsetattr(master.get(), TCSANOW, &t);
        slave_name = name;
        slave.reset(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    }
};

// A modem behind pseudo-terminals linked at the channel paths of a device
// root, answering from a reply table and recording "<channel> <command>".
class FakeModem {
public:
    FakeModem(const testsupport::TempDeviceRoot& root, const std::string& table) : root_(root) {
        rules_ = simmodem::parse_table(table, nullptr);
        for (const char* family : {"lte", "w"})
            for (int n : {1, 4}) ptys_[family + std::to_string(n)] = std::make_unique<Pty>();
        // The thread starts once rules_ and ptys_ are filled; nothing here changes them
        // afterwards, so serve() and link() read them without the lock.
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeModem() {
        // serve() looks at stop_ after a poll of at most 20 ms, so the join is short. It has to
        // come before the members the thread uses are destroyed.
        stop_ = true;
        thread_.join();
    }
    void link(const std::string& channel) {
        // The result is ignored because the directory exists already from the second link() on.
        mkdir(root_.at("/dev").c_str(), 0755);
        std::string path = root_.at("/dev/stty_" + channel);
        ASSERT_EQ(symlink(ptys_.at(channel)->slave_name.c_str(), path.c_str()), 0);
    }
    void link_all() {
        for (auto& [name, pty] : ptys_) link(name);
    }
    std::vector<std::string> received() {
        std::lock_guard<std::mutex> hold(mu_);
        return received_;
    }

private:
    void serve() {
        // The unfinished command of each channel is kept across reads, since a command may arrive
        // in pieces: "AT+C" and then "GSN\r" are one line.
        std::map<std::string, std::string> lines;
        while (!stop_) {
            std::vector<pollfd> fds;
            std::vector<std::string> names;
            for (auto& [name, pty] : ptys_) {
                fds.push_back(pollfd{pty->master.get(), POLLIN, 0});
                names.push_back(name);
            }
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            for (size_t i = 0; i < fds.size(); i++) {
                if (!(fds[i].revents & POLLIN)) continue;
                char buf[256];
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                for (ssize_t k = 0; k < n; k++) {
                    std::string& line = lines[names[i]];
                    if (buf[k] != '\r') {
                        line += buf[k];
                        continue;
                    }
                    {
                        // The command is recorded before its reply is written, so a test that has
                        // its reply also finds the command in received().
                        std::lock_guard<std::mutex> hold(mu_);
                        received_.push_back(names[i] + " " + line);
                    }
                    for (const auto& chunk : simmodem::answer(rules_, names[i], line))
                        EXPECT_EQ(write(fds[i].fd, chunk.bytes.data(), chunk.bytes.size()),
                                  static_cast<ssize_t>(chunk.bytes.size()))
                            << strerror(errno);
                    line.clear();
                }
            }
        }
    }

    // Only a reference is held, so the root must outlive the modem.
    const testsupport::TempDeviceRoot& root_;
    std::vector<simmodem::Rule> rules_;
    std::map<std::string, std::unique_ptr<Pty>> ptys_;
    std::mutex mu_;
    std::vector<std::string> received_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The doubled backslashes reach parse_table() as the text \r\n, while the single \n ends a row.
// The w4 row for AT+SFUN=2 stands ahead of the row for all channels; its ERROR gives the start-up
// test a SIM card that fails to open.
const char kTable[] =
    "*        AT               \\r\\nOK\\r\\n\n"
    "*        AT+SMMSWAP=0     \\r\\nOK\\r\\n\n"
    "*        AT+CGMR          \\r\\nV1.0\\r\\nHW2\\r\\n\\r\\nOK\\r\\n\n"
    "*        AT+SGMR=1,0,3,0  \\r\\nBIT0:GSM850 Pass \\r\\n\\r\\nOK\\r\\n\n"
    "*        AT+SGMR=1,0,3,1  \\r\\nBIT0:BAND1 Pass \\r\\n\\r\\nOK\\r\\n\n"
    "*        AT+SGMR=1,0,3,3  \\r\\nBIT0:BAND3 Not \\r\\n\\r\\nOK\\r\\n\n"
    "lte1,w1  AT+CGSN          \\r\\n111\\r\\n\\r\\nOK\\r\\n\n"
    "lte4,w4  AT+CGSN          \\r\\n444\\r\\n\\r\\nOK\\r\\n\n"
    "w4       AT+SFUN=2        \\r\\nERROR\\r\\n\n"
    "*        AT+SFUN=2        \\r\\nOK\\r\\n\n";

}  // namespace
