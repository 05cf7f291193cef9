// A stand-in of a phone's engineering service PC socket for the tests: it
// answers each connection as the test scripts it.
#pragma once

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/io.h"
#include "common/le32.h"
#include "common/unique_fd.h"
#include "testsupport/testsupport.h"

namespace linestation_test {

// A temporary directory, removed with what it holds when the object goes.
class TempDir {
public:
    explicit TempDir(const std::string& tag) {
        std::string t = "/tmp/" + tag + "-XXXXXX";
        if (mkdtemp(t.data()) != nullptr) path_ = t;
        EXPECT_FALSE(path_.empty()) << "no temporary directory";
    }
    ~TempDir() {
        if (!path_.empty()) testsupport::run({"/bin/rm", "-rf", path_});
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// What the service does with the n-th connection: the bytes it sends back
// ("" sends nothing), then whether it closes at once or holds the line.
struct Reply {
    std::string bytes;
    bool hold = false;
    bool unread = false;  // closes without reading the request's bytes: the PC's side sees a reset
};
inline Reply answer(int32_t result, const std::string& data = "") {
    return {le32(4 + static_cast<uint32_t>(data.size())) + le32(static_cast<uint32_t>(result)) + data};
}

class FakeService {
public:
    explicit FakeService(std::vector<Reply> replies) : replies_(std::move(replies)) {
        path_ = dir_.path() + "/pc";
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strcpy(a.sun_path, path_.c_str());
        listen_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_EQ(bind(listen_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(listen_.get(), 8), 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeService() {
        stop_ = true;
        thread_.join();
    }
    const std::string& path() const { return path_; }
    // Every request's bytes as they came, without the length word.
    std::vector<std::string> received() {
        std::lock_guard<std::mutex> g(mu_);
        return requests_;
    }
    // Stops listening after the replies run out: later connections fail.
    void close_after_replies() { close_at_end_ = true; }

private:
    void serve() {
        for (size_t n = 0; !stop_;) {
            pollfd p{listen_.get(), POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            unique_fd c(accept(listen_.get(), nullptr, nullptr));
            char len[4];
            if (read(c.get(), len, 4) != 4) continue;
            uint32_t size = static_cast<uint8_t>(len[0]) | static_cast<uint8_t>(len[1]) << 8;
            const Reply r = n < replies_.size() ? replies_[n] : answer(0);
            if (r.unread) {
                n++;
                continue;
            }
            std::string req(size, '\0');
            if (size > 0 && read(c.get(), req.data(), size) != static_cast<ssize_t>(size)) continue;
            {
                std::lock_guard<std::mutex> g(mu_);
                requests_.push_back(req);
            }
            n++;
            // Gone before the last reply leaves: the next request finds nobody.
            const bool last = close_at_end_ && n >= replies_.size();
            if (last) {
                listen_.reset();
                unlink(path_.c_str());
            }
            if (!r.bytes.empty()) write_all(c.get(), r.bytes.data(), r.bytes.size());
            while (r.hold && !stop_) poll(nullptr, 0, 10);
            if (last) return;
        }
    }
    std::vector<Reply> replies_;
    std::mutex mu_;
    std::vector<std::string> requests_;
    TempDir dir_{"ls-link"};
    std::string path_;
    unique_fd listen_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    bool close_at_end_ = false;
};

}  // namespace linestation_test
