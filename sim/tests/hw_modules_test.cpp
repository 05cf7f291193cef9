// The simulated sensors and GPS modules as a program loads them: copied into
// a phone tree, loaded with hw_get_module, driven through their interfaces;
// judged by their answers, callbacks and records. The phone's clock runs
// faster (the preload library is linked in).
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <hardware/gps.h>
#include <hardware/hardware.h>
#include <hardware/lights.h>
#include <hardware/sensors.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "common/text_lines.h"
#include "sim/hw_sim.h"
#include "sim/model.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::wait_until;

// Gives each test a tree of its own to install modules in and read records from. The tests share
// the process, its environment and the global reports object, so a per-test setting made in SetUp
// has to be undone in TearDown.
class HwModules : public ::testing::Test {
protected:
    void SetUp() override {
        // At a scale of 20, three seconds of the phone take about 150 ms of real time, so the
        // tests can wait out whole phone seconds.
        setenv("DEVSIM_TIME_SCALE", "20", 1);
        // hw_get_module builds the file name from the module's id and this property, so it must be
        // set before load() runs. A fatal failure here keeps the test body from running.
        ASSERT_EQ(property_set("ro.hardware", "sim"), 0);  // the variant of the libraries' names
    }
    void TearDown() override { unsetenv("DEVSIM_TIME_SCALE"); }

    // Installs a module as devsim does and loads it.
    const hw_module_t* load(const char* library, const char* id, const char* file) {
        // The file has to be in the tree before hw_get_module looks for it.
        root.install(std::string("/system/lib/hw/") + file, library);
        const hw_module_t* m = nullptr;
        // A fatal ASSERT can't be used in a function that returns a value, so a failed load is
        // noted here and the callers check the pointer themselves.
        EXPECT_EQ(hw_get_module(id, &m), 0);
        return m;
    }
    std::vector<std::string> record(const char* model, const char* key) const {
        // The loop below walks pointers into this string, so it has to outlive the loop; each line
        // is copied out by its length. The loop ends at the terminating NUL, so the newline after
        // the last record adds no empty entry.
        const std::string text = root.read(std::string("/sim/") + model + "/" + key);
        std::vector<std::string> lines;
        for (const char* l = text.c_str(); l != nullptr && *l != '\0'; l = next_line(l)) lines.emplace_back(l, line_length(l));
        return lines;
    }

    // Outlives the locals of a test body, so a GpsDevice closed on leaving the body still finds
    // its tree.
    testsupport::TempDeviceRoot root;
};

// Reads the phone's clock, not the host's, in whole milliseconds: 2 s and 345678901 ns give 2345.
// Differences of two readings are therefore phone time.
long long phone_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TEST_F(HwModules, SensorsListRecordAndFailByName) {
    const hw_module_t* m = load(SIM_SENSORS_MODULE, SENSORS_HARDWARE_MODULE_ID, sim::kSensorsLibrary);
    ASSERT_NE(m, nullptr);
    auto* module = reinterpret_cast<sensors_module_t*>(const_cast<hw_module_t*>(m));
    const sensor_t* list = nullptr;
    // The return value is the number of sensors; the list itself stays the module's.
    ASSERT_EQ(module->get_sensors_list(module, &list), 4);
    const int types[] = {SENSOR_TYPE_ACCELEROMETER, SENSOR_TYPE_LIGHT, SENSOR_TYPE_PROXIMITY, SENSOR_TYPE_FINGERPRINT};
    for (int i = 0; i < 4; i++) {
        // A handle is the sensor's place in the list, which is why the calls below use 0 for the
        // accelerometer and 1 for the light sensor.
        EXPECT_EQ(list[i].handle, i);
        EXPECT_EQ(list[i].type, types[i]);
    }
    hw_device_t* dev = nullptr;
    // An unknown device name is refused before anything is recorded: the expected record starts
    // with the open that follows.
    EXPECT_EQ(m->methods->open(m, "other", &dev), -EINVAL);
    ASSERT_EQ(m->methods->open(m, SENSORS_HARDWARE_POLL, &dev), 0);
    auto* poll = reinterpret_cast<sensors_poll_device_t*>(dev);
    // Set while the device is already open, so the module has to look at this state at each
    // activation and not just in open. Only the named sensor fails; the accelerometer still works.
    ASSERT_TRUE(sim::state_set(sim::kSensorsModel, "fail", "light"));
    EXPECT_EQ(poll->activate(poll, 0, 1), 0);
    EXPECT_EQ(poll->setDelay(poll, 0, 1000000), 0);
    EXPECT_EQ(poll->activate(poll, 1, 1), -EIO);
    // Handle 4 is one past the last sensor. It gets -EINVAL and leaves no line in the record,
    // unlike the light sensor's -EIO, which is recorded as failed.
    EXPECT_EQ(poll->activate(poll, 4, 1), -EINVAL);
    EXPECT_EQ(poll->activate(poll, 0, 0), 0);
    EXPECT_EQ(dev->close(dev), 0);
    // Replaces "light"; the name "poll" makes the open itself fail.
    ASSERT_TRUE(sim::state_set(sim::kSensorsModel, "fail", "poll"));
    EXPECT_EQ(m->methods->open(m, SENSORS_HARDWARE_POLL, &dev), -EIO);
    EXPECT_EQ(record(sim::kSensorsModel, "requests"),
              (std::vector<std::string>{"open poll", "activate accelerometer 1", "delay accelerometer 1000000",
                                        "activate light 1 failed", "activate accelerometer 0", "close",
                                        "open poll failed"}));
}

// What the GPS module's thread reported, and on which thread.
struct Reports {
    // Guards the three vectors, which the module's thread fills while the test reads them. The two
    // status counters are atomic and are used without it.
    std::mutex mu;
    std::vector<std::string> seen;  // "N prn:snr ..." per report
    std::vector<pthread_t> made;    // threads made through create_thread
    std::vector<pthread_t> callers;
    std::atomic<int> status_begin{0}, status_end{0};
};
// Global because the GPS callbacks carry no user pointer through which a test could pass its own
// object. Nothing clears it between tests.
Reports reports;

// Packs a function and its argument into the single pointer that pthread_create passes on.
struct Start {
    void (*fn)(void*);
    void* arg;
};
// Adapts the module's void function to the signature pthreads want. The heap cell is copied and
// freed before the call, so it is not held for as long as the thread runs.
void* run_start(void* p) {
    const Start s = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    s.fn(s.arg);
    return nullptr;
}
// Handed to the module as create_thread_cb. It notes each thread it makes, so a test can tell
// whether the reports come from that thread.
pthread_t create_thread(const char*, void (*fn)(void*), void* arg) {
    pthread_t t{};
    pthread_create(&t, nullptr, run_start, new Start{fn, arg});
    // Nobody joins the thread, so it is detached to free its resources when it ends.
    pthread_detach(t);
    std::lock_guard<std::mutex> g(reports.mu);
    reports.made.push_back(t);
    return t;
}
// Turns a satellite report into one line. The cast cuts the SNR's fraction off, so 34.9 shows as
// 34. The line and the calling thread are added under one lock, so seen[i] was reported by
// callers[i].
void on_sv(GpsSvStatus* st) {
    std::string line = std::to_string(st->num_svs);
    for (int i = 0; i < st->num_svs; i++)
        line += " " + std::to_string(st->sv_list[i].prn) + ":" + std::to_string(static_cast<int>(st->sv_list[i].snr));
    std::lock_guard<std::mutex> g(reports.mu);
    reports.seen.push_back(line);
    reports.callers.push_back(pthread_self());
}
// Whatever is not a session begin counts as an end, so an end count of exactly 1 also shows that
// no other status arrived.
void on_status(GpsStatus* st) {
    (st->status == GPS_STATUS_SESSION_BEGIN ? reports.status_begin : reports.status_end)++;
}
// Filled by position in the order of GpsCallbacks in gps.h; the nulls are callbacks these tests do
// not take, such as the location.
GpsCallbacks callbacks = {sizeof(GpsCallbacks), nullptr, on_status, on_sv,         nullptr, nullptr,
                          nullptr,              nullptr, create_thread, nullptr};

// The GPS device of a loaded module, closed at the end of the test.
struct GpsDevice {
    // A null module or a failed open leaves iface null, which the tests check, as a constructor
    // can't use ASSERT.
    explicit GpsDevice(const hw_module_t* m) {
        if (m != nullptr && m->methods->open(m, GPS_HARDWARE_MODULE_ID, &dev) == 0)
            iface = reinterpret_cast<gps_device_t*>(dev)->get_gps_interface(reinterpret_cast<gps_device_t*>(dev));
    }
    // Also runs when an ASSERT leaves the test early; dev is null if nothing was opened.
    ~GpsDevice() {
        if (dev != nullptr) dev->close(dev);
    }
    hw_device_t* dev = nullptr;
    const GpsInterface* iface = nullptr;
};

// Takes the lock itself, so it must not be called with reports.mu held. The tests keep their own
// locks in small blocks for that reason.
size_t seen_count() {
    std::lock_guard<std::mutex> g(reports.mu);
    return reports.seen.size();
}

TEST_F(HwModules, GpsReportsTheTimelineOnceASecondFromItsOwnThread) {
    const GpsDevice device(load(SIM_GPS_MODULE, GPS_HARDWARE_MODULE_ID, sim::kGpsLibrary));
    const GpsInterface* gps = device.iface;
    ASSERT_NE(gps, nullptr);
    // Each line is a second since the start and the satellites seen from then on. Reports come at
    // seconds 1, 2 and 3: the first still falls under the entry for 0, the next two under the
    // entry for 2.
    ASSERT_TRUE(sim::state_set(sim::kGpsModel, "timeline", "0 7:20\n2 1:35 2:34.9 3:30 4:30\n"));
    ASSERT_EQ(gps->init(&callbacks), 0);
    {
        std::lock_guard<std::mutex> g(reports.mu);
        ASSERT_EQ(reports.made.size(), 1u) << "its one thread, made through the callback";
    }
    EXPECT_EQ(seen_count(), 0u) << "nothing before a start";
    const long long started = phone_ms();
    ASSERT_EQ(gps->start(), 0);
    ASSERT_TRUE(wait_until([] { return seen_count() >= 3; }));
    const long long took = phone_ms() - started;
    ASSERT_EQ(gps->stop(), 0);
    // The mark that the second start has to pass, since the earlier reports stay in the list.
    const size_t at_stop = seen_count();
    {
        std::lock_guard<std::mutex> g(reports.mu);
        EXPECT_EQ(reports.seen[0], "1 7:20");
        EXPECT_EQ(reports.seen[1], "4 1:35 2:34 3:30 4:30") << "from second 2 on";
        EXPECT_EQ(reports.seen[2], reports.seen[1]);
        for (pthread_t t : reports.callers) EXPECT_TRUE(pthread_equal(t, reports.made[0]));
    }
    // The third report is due at second 3, hence at least 3000 ms. The upper bound leaves five
    // phone seconds, about 250 ms of real time, for a slow host.
    EXPECT_GE(took, 3000) << "a report a second on the phone's clock";
    EXPECT_LT(took, 8000);
    // Waited for, so that the end of the session need not have been reported by the time stop()
    // returns.
    EXPECT_TRUE(wait_until([] { return reports.status_end.load() == 1; }));
    EXPECT_EQ(reports.status_begin.load(), 1);
    // A new start begins the timeline anew.
    ASSERT_TRUE(sim::state_set(sim::kGpsModel, "timeline", "0 9:40\n"));
    ASSERT_EQ(gps->start(), 0);
    ASSERT_TRUE(wait_until([&] { return seen_count() > at_stop; }));
    ASSERT_EQ(gps->stop(), 0);
    // A record line holds the second, the number of satellites and the satellites. Had the second
    // count run on from the first start, it would not begin with 1.
    EXPECT_EQ(record(sim::kGpsModel, "reports").back().substr(0, 9), "1 1 9:40") << "second 1 of the new start";
    gps->delete_aiding_data(GPS_DELETE_ALL);
    gps->cleanup();
    EXPECT_EQ(record(sim::kGpsModel, "requests"),
              (std::vector<std::string>{"open gps", "init", "start", "stop", "start", "stop", "delete_aiding_data 0xFFFF",
                                        "cleanup"}));
    // The record keeps 34.9 as the timeline gave it; the 34 above comes from the cast in on_sv.
    EXPECT_EQ(record(sim::kGpsModel, "reports")[1], "2 4 1:35 2:34.9 3:30 4:30");
}

TEST_F(HwModules, GpsInitFailsOrTakesItsTime) {
    const GpsDevice device(load(SIM_GPS_MODULE, GPS_HARDWARE_MODULE_ID, sim::kGpsLibrary));
    const GpsInterface* gps = device.iface;
    ASSERT_NE(gps, nullptr);
    ASSERT_TRUE(sim::state_set(sim::kGpsModel, "init", "fail"));
    EXPECT_EQ(gps->init(&callbacks), -1);
    // The refused start still leaves a "start" line in the record.
    EXPECT_EQ(gps->start(), -1) << "no receiver without init";
    // A copy, so the shared callbacks keep their create_thread for the init further down.
    GpsCallbacks no_threads = callbacks;
    no_threads.create_thread_cb = nullptr;
    // Lifts the forced failure, so the missing callback is the one reason left for the next init
    // to fail.
    ASSERT_TRUE(sim::state_set(sim::kGpsModel, "init", "ok"));
    EXPECT_EQ(gps->init(&no_threads), -1) << "it cannot run without making its thread";
    // The number is in seconds of the phone, so the wait is measured with phone_ms().
    ASSERT_TRUE(sim::state_set(sim::kGpsModel, "init", "slow 3"));
    const long long before = phone_ms();
    EXPECT_EQ(gps->init(&callbacks), 0);
    EXPECT_GE(phone_ms() - before, 3000);
    gps->cleanup();
    EXPECT_EQ(record(sim::kGpsModel, "requests"),
              (std::vector<std::string>{"open gps", "init failed", "start", "init failed", "init", "cleanup"}));
}

TEST_F(HwModules, LightsWriteTheBrightnessOfTheColourIntoTheirNodes) {
    const hw_module_t* m = load(SIM_LIGHTS_MODULE, LIGHTS_HARDWARE_MODULE_ID, sim::kLightsLibrary);
    ASSERT_NE(m, nullptr);
    // Creates the nodes as empty files, because set_light reports -ENOENT for a node that is not
    // there, as the end of this test shows.
    for (const sim::SimLight& l : sim::kLightNodes) root.write(l.node, "");
    hw_device_t* dev = nullptr;
    EXPECT_EQ(m->methods->open(m, LIGHT_ID_BATTERY, &dev), -EINVAL) << "no such light on this phone";
    // The wanted values fit a luminance with weights 77, 150 and 29 out of 256 for red, green and
    // blue: full green gives 150 * 255 / 256 = 149, and 0x7F in all three gives 127. The alpha
    // byte plays no part, as 0xFF000000 gives 0.
    const struct {
        const char* id;
        unsigned color;
        const char* node;
        const char* want;
    } cases[] = {
        {LIGHT_ID_BACKLIGHT, 0xFF7F7F7F, "/sys/class/backlight/zelk_backlight/brightness", "127"},
        {LIGHT_ID_BUTTONS, 0xFFFFFFFF, "/sys/class/leds/keyboard-backlight/brightness", "255"},
        {LIGHT_ID_KEYBOARD, 0xFF000000, "/sys/class/leds/keyboard-backlight/brightness", "0"},
        {LIGHT_ID_BACKLIGHT, 0xFF00FF00, "/sys/class/backlight/zelk_backlight/brightness", "149"},  // green's luminance
    };
    for (const auto& c : cases) {
        ASSERT_EQ(m->methods->open(m, c.id, &dev), 0) << c.id;
        auto* light = reinterpret_cast<light_device_t*>(dev);
        EXPECT_EQ(light->set_light(light, nullptr), -EINVAL);
        const light_state_t state = {c.color, LIGHT_FLASH_NONE, 0, 0, BRIGHTNESS_MODE_USER};
        // Emptied so that an earlier value can't pass for this one; buttons and keyboard share a
        // node.
        root.write(c.node, "");
        EXPECT_EQ(light->set_light(light, &state), 0) << c.id;
        EXPECT_EQ(root.read(c.node), c.want) << c.id;
        EXPECT_EQ(dev->close(dev), 0);
    }
    // With the node gone, open still succeeds and the error comes from set_light.
    unlink(root.at("/sys/class/leds/keyboard-backlight/brightness").c_str());
    ASSERT_EQ(m->methods->open(m, LIGHT_ID_BUTTONS, &dev), 0);
    auto* light = reinterpret_cast<light_device_t*>(dev);
    const light_state_t on = {0xFFFFFFFF, LIGHT_FLASH_NONE, 0, 0, BRIGHTNESS_MODE_USER};
    EXPECT_EQ(light->set_light(light, &on), -ENOENT) << "a phone without the node";
    dev->close(dev);
    // Only opens and closes are recorded here, without the brightness, and the refused battery
    // light is absent.
    EXPECT_EQ(record(sim::kLightsModel, "requests"),
              (std::vector<std::string>{"open backlight", "close backlight", "open buttons", "close buttons",
                                        "open keyboard", "close keyboard", "open backlight", "close backlight",
                                        "open buttons", "close buttons"}));
}

// Needs no fixture, as the parser takes its text directly. In the second case the blank line is
// skipped and the bare "10" is an entry without satellites, which makes two.
TEST(HwTimeline, LinesAndTheirLimits) {
    struct Case {
        const char* text;
        bool ok;
        size_t entries;
    } cases[] = {
        {"", true, 0},
        {"0 1:35 2:34.5\n\n10\n", true, 2},
        {"5 1:35\n5 2:35\n", false, 0},  // times must grow
        {"x 1:35\n", false, 0},
        {"0 1:\n", false, 0},
        {"0 0:30\n", false, 0},    // PRN 1..255
        {"0 1:100\n", false, 0},   // SNR 0..99
        {"0 1:nan\n", false, 0},
        {"-1 1:30\n", false, 0},
    };
    for (const Case& c : cases) {
        std::vector<sim::TimelineEntry> t;
        std::string why;
        EXPECT_EQ(sim::parse_timeline(c.text, &t, &why), c.ok) << c.text;
        // The number of entries counts only on success; a refusal must give its reason instead.
        if (c.ok) EXPECT_EQ(t.size(), c.entries) << c.text;
        else EXPECT_FALSE(why.empty()) << c.text;
    }
    std::string full = "0";
    for (int i = 1; i <= sim::kMaxSatellites; i++) full += " " + std::to_string(i) + ":30";
    std::vector<sim::TimelineEntry> t;
    std::string why;
    EXPECT_TRUE(sim::parse_timeline(full, &t, &why)) << why;
    // 99 is a valid PRN and 30 a valid SNR, so it is the number of satellites that is refused.
    EXPECT_FALSE(sim::parse_timeline(full + " 99:30", &t, &why)) << "a report holds " << sim::kMaxSatellites;
    // Parsing replaces what the vector held: the entry for second 0 from the full line would
    // otherwise answer for second 2 below.
    ASSERT_TRUE(sim::parse_timeline("3 1:30\n8 2:30 3:30\n", &t, &why));
    // The entry in force is the last one at or before the asked second: none at 2, the one for 3
    // at 7, and the one for 8 from second 8 itself.
    EXPECT_EQ(sim::timeline_at(t, 2), nullptr);
    EXPECT_EQ(sim::timeline_at(t, 7)->t, 3);
    EXPECT_EQ(sim::timeline_at(t, 8)->satellites.size(), 2u);
}

}  // namespace
