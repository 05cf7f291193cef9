/*
 * Checks the property calls from the outside: which sets are accepted, what a get returns, and how
 * values fare across a boot, other processes and direct edits of the store file. Most tests share
 * a fixture that holds a temporary device root, built anew for each test, so a value set in one is
 * not seen in the next. Several go round the property calls and write or read files through that
 * root. The stress test makes its own root, and the last test takes DEVICE_ROOT away altogether.
 */
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform_host/host.h"
#include "testsupport/testsupport.h"

namespace {

// Returning v copies it into a std::string before the array goes out of scope. The tests below
// expect no more than 91 characters here, as the buffer also holds the ending zero.
std::string get(const char* key, const char* def = "") {
    char v[PROPERTY_VALUE_MAX];
    property_get(key, v, def);
    return v;
}

class Properties : public ::testing::Test {
protected:
    testsupport::TempDeviceRoot root;
};

TEST_F(Properties, SetThenGetAndDefaults) {
    EXPECT_EQ(get("ro.hardware", "none"), "none");
    EXPECT_EQ(property_set("init.svc.reapd", "running"), 0);
    char v[PROPERTY_VALUE_MAX];
    // The return value is the length of the value, 7 for "running", and the default plays no part
    // once the name exists.
    EXPECT_EQ(property_get("init.svc.reapd", v, "x"), 7);
    EXPECT_STREQ(v, "running");
    EXPECT_EQ(property_set("init.svc.reapd", ""), 0);  // an empty value is a value
    EXPECT_EQ(get("init.svc.reapd", "x"), "");
    // A null default works as an empty one: length 0, and the buffer is still terminated, so the
    // old "running" must be gone from it.
    EXPECT_EQ(property_get("missing", v, nullptr), 0);
    EXPECT_STREQ(v, "");
}

TEST_F(Properties, NameAndValueLimits) {
    // 31 characters is the longest name taken and 91 the longest value; one more of either is
    // refused, not cut.
    const std::string name31(31, 'a'), name32(32, 'a');
    const std::string value91(91, 'v'), value92(92, 'v');
    EXPECT_EQ(property_set(name31.c_str(), "1"), 0);
    EXPECT_EQ(property_set(name32.c_str(), "1"), -1);
    EXPECT_EQ(property_set("long.value", value91.c_str()), 0);
    EXPECT_EQ(property_set("long.value", value92.c_str()), -1);
    EXPECT_EQ(get("long.value"), value91);  // the refused set changed nothing
    // These break the shape of a name: empty, a dot at either end, two dots in a row, or a
    // character that is not allowed. A persist. name also becomes a file name under
    // /data/property, so a slash would change the path.
    for (const char* bad : {"", ".lead", "trail.", "two..dots", "space here", "slash/x", "semi;colon"})
        EXPECT_EQ(property_set(bad, "1"), -1) << bad;
    // A default longer than a value is cut like one.
    EXPECT_EQ(get("absent", std::string(200, 'd').c_str()).size(), 91u);
}

TEST_F(Properties, ReadOnlyPropertiesAreSetOnce) {
    EXPECT_EQ(property_set("ro.calibration", "1"), 0);
    EXPECT_EQ(property_set("ro.calibration", "0"), -1);
    EXPECT_EQ(get("ro.calibration"), "1");
}

TEST_F(Properties, Int32AndBoolParsing) {
    // Numbers follow the rules of strtol with base 0: 0x10 is 16, 010 is octal 8, a leading blank
    // is passed over. Trailing characters, an empty value and anything outside int32 give the
    // default 7: 2147483647 is kept, 2147483648 is not clamped to it.
    struct {
        const char* value;
        int32_t want;
    } ints[] = {{"12", 12},   {"-5", -5},         {"0x10", 16},         {"010", 8},
                {"12abc", 7}, {"", 7},            {"2147483647", INT32_MAX}, {"2147483648", 7},
                {" 1", 1},    {"-2147483649", 7}};
    for (const auto& c : ints) {
        ASSERT_EQ(property_set("persist.sys.thermal.goven", c.value), 0);
        EXPECT_EQ(property_get_int32("persist.sys.thermal.goven", 7), c.want) << '"' << c.value << '"';
    }
    // The default of -1 differs from both 0 and 1, so an unknown word cannot pass for false.
    struct {
        const char* value;
        int8_t want;
    } bools[] = {{"1", 1}, {"true", 1}, {"on", 1}, {"0", 0}, {"false", 0}, {"no", 0}, {"maybe", -1}, {"", -1}};
    for (const auto& c : bools) {
        ASSERT_EQ(property_set("x.flag", c.value), 0);
        EXPECT_EQ(property_get_bool("x.flag", -1), c.want) << c.value;
    }
}

TEST_F(Properties, InitRequestsAreQueuedNotStored) {
    EXPECT_EQ(property_set("ctl.start", "reapd"), 0);
    EXPECT_EQ(property_set("ctl.stop", "coolerd"), 0);
    EXPECT_EQ(property_set("sys.powerctl", "reboot,recovery"), 0);
    // A ctl. name only asks init for something, so reading it back gives the default. sys.powerctl
    // is both stored and queued.
    EXPECT_EQ(get("ctl.start", "none"), "none");
    EXPECT_EQ(get("sys.powerctl"), "reboot,recovery");
    // The queue has one line for each request, name and value parted by a blank, in the order of
    // the sets.
    EXPECT_EQ(root.read(platform_host::kInitRequests),
              "ctl.start reapd\nctl.stop coolerd\nsys.powerctl reboot,recovery\n");
}

TEST_F(Properties, BootKeepsPersistentDropsTheRestAndLoadsBuildProps) {
    // Comments, blank lines and lines without "=" are passed over, and the blanks around "="
    // belong to neither name nor value.
    root.write("/system/build.prop",
               "# comment\n\nro.product.model = T1\nro.board.platform=board-a\nnot a property line\n");
    // Both files name ro.board.platform and the value from build.prop must stand, while ro.arch,
    // found only here, still comes through.
    root.write("/default.prop", "ro.board.platform=overridden-by-build.prop\nro.arch=arm\n");
    ASSERT_EQ(property_set("persist.sys.thermal.goven", "0"), 0);
    ASSERT_EQ(property_set("sys.volatile", "gone"), 0);
    // A persist. value is in its own file once the set returns, before any boot; that copy is what
    // can outlive one.
    EXPECT_EQ(root.read("/data/property/persist.sys.thermal.goven"), "0");

    ASSERT_EQ(platform_host::property_service_boot(), 0);
    EXPECT_EQ(get("persist.sys.thermal.goven"), "0");
    EXPECT_EQ(get("sys.volatile", "none"), "none");
    EXPECT_EQ(get("ro.product.model"), "T1");
    EXPECT_EQ(get("ro.board.platform"), "board-a");
    EXPECT_EQ(get("ro.arch"), "arm");
}

TEST_F(Properties, MalformedStoreLinesAreSkippedAndTheRestKept) {
    // In the file b.two holds a backslash and an "n", not a line feed, since a real one would end
    // the record.
    root.write(platform_host::kPropertyStore, "a.one=1\nbroken line\nbad..name=3\nb.two=x\\ny\nc.bad=\\q\n");
    EXPECT_EQ(get("a.one"), "1");
    EXPECT_EQ(get("b.two"), "x\ny");  // escaped newline inside a value
    // A set on top of a damaged store must not cost the good entries, so they are read again after
    // it.
    ASSERT_EQ(property_set("d.four", "4"), 0);
    EXPECT_EQ(get("a.one"), "1");
    EXPECT_EQ(get("b.two"), "x\ny");
    EXPECT_EQ(get("d.four"), "4");
}

TEST_F(Properties, ConcurrentSettersFromSeveralProcessesLoseNothing) {
    const int kProcs = 6, kEach = 25;
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; p++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < kEach; i++) {
                // Names and values differ for each process and round: p = 3 and i = 7 give
                // test.p3.7 = 3007, so a lost or mixed-up write shows by name.
                std::string key = "test.p" + std::to_string(p) + "." + std::to_string(i);
                if (property_set(key.c_str(), std::to_string(p * 1000 + i).c_str()) != 0) _exit(1);
            }
            // _exit ends the child here. Returning would run the rest of the test in it and
            // destroy its copy of root while its siblings still use the directory.
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int p = 0; p < kProcs; p++)
        for (int i = 0; i < kEach; i++) {
            std::string key = "test.p" + std::to_string(p) + "." + std::to_string(i);
            EXPECT_EQ(get(key.c_str()), std::to_string(p * 1000 + i)) << key;
        }
}

// Reads are served from a parsed copy: every way the store changes under it
// is seen by the next read, including stores of the same size replaced back
// to back (a freed inode number may come back for the next file).
TEST_F(Properties, ReadsSeeEveryChangeOfTheStore) {
    const std::string store = platform_host::kPropertyStore;
    ASSERT_EQ(property_set("a.val", "1"), 0);
    EXPECT_EQ(get("a.val"), "1");

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The parent has just read "1", so its parsed copy is out of date as soon as the child's set
    // is done.
    if (pid == 0) _exit(property_set("a.val", "2") == 0 ? 0 : 1);
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(get("a.val"), "2");  // set by another process

    for (int i = 0; i < 20; i++) {  // replaced whole by rename, same size each time
        // One digit each time keeps every store at 8 bytes ("a.val=", the digit, a line feed), so
        // size alone cannot reveal the change.
        const std::string want = std::to_string(i % 10);
        root.write(store + ".new", "a.val=" + want + "\n");
        ASSERT_EQ(std::rename(root.at(store + ".new").c_str(), root.at(store).c_str()), 0);
        ASSERT_EQ(get("a.val"), want) << "round " << i;
    }
    root.write(store, "a.val=rewritten\n");  // rewritten in place
    EXPECT_EQ(get("a.val"), "rewritten");
    ASSERT_EQ(std::remove(root.at(store).c_str()), 0);
    EXPECT_EQ(get("a.val", "gone"), "gone");
    root.write(store, "");  // an empty store
    EXPECT_EQ(get("a.val", "none"), "none");
    root.write(store, "a.val=back\n");
    EXPECT_EQ(get("a.val"), "back");
}

// Threads read while the store is replaced beneath them: each read is a whole
// value of one store, and a reader never goes back to an older one.
TEST(PropertiesStress, ConcurrentReadersWhileTheStoreChanges) {
    testsupport::TempDeviceRoot root;
    ASSERT_EQ(property_set("c.fixed", "steady"), 0);
    ASSERT_EQ(property_set("c.count", "0"), 0);
    constexpr int kReaders = 4, kSets = 200;
    std::atomic<bool> stop{false};
    std::atomic<int> faults{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; t++)
        readers.emplace_back([&] {
            // The count is 0 before the threads start and only grows. A read that misses the
            // property gives -1, which is below last and so counts as a fault too.
            int last = 0;
            while (!stop.load()) {
                if (get("c.fixed") != "steady") faults++;
                const int n = property_get_int32("c.count", -1);
                if (n < last) faults++;
                last = n;
            }
        });
    for (int i = 1; i <= kSets; i++)
        if (property_set("c.count", std::to_string(i).c_str()) != 0) {
            // A fatal assertion would return with the readers still joinable, and destroying them
            // would end the program; the loop is left instead.
            ADD_FAILURE() << "set " << i << " failed";
            break;
        }
    // Also reached after a failed set: without it the joins below would wait forever.
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(property_get_int32("c.count", -1), kSets);
}

TEST(PropertiesWithoutRoot, SetFailsGetGivesDefault) {
    // Copied, because unsetenv may leave the pointer from getenv invalid.
    std::string saved = getenv("DEVICE_ROOT") ? getenv("DEVICE_ROOT") : "";
    unsetenv("DEVICE_ROOT");
    EXPECT_EQ(property_set("a.b", "1"), -1);
    EXPECT_EQ(get("a.b", "dflt"), "dflt");
    if (!saved.empty()) setenv("DEVICE_ROOT", saved.c_str(), 1);
}

}  // namespace
