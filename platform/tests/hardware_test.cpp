/*
 * Checks how hw_get_module chooses, loads and refuses hardware modules. The loader tests build a
 * temporary device root, put libraries in it under phone paths, ask for a module by id, and then
 * look at the return code, the record and the file it came from. The library installed is mostly
 * the small test module, whose record carries the id "hwtest" and whose open function knows one
 * device. The last test is separate: it holds the record sizes a C compiler sees against those of
 * C++.
 */
#include <cutils/properties.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <hardware/bluetooth.h>
#include <hardware/gps.h>
#include <hardware/hardware.h>
#include <hardware/lights.h>
#include <hardware/sensors.h>
#include <link.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "hardware_headers.h"
#include "testsupport/testsupport.h"

namespace {

// The phone path the module's library was loaded from.
std::string loaded_from(const testsupport::TempDeviceRoot& root, const hw_module_t* module) {
    link_map* map = nullptr;
    // An empty string stands for a module without a library handle or link map; it equals no
    // expected path, so the comparison fails with a readable message instead of a crash.
    if (module->dso == nullptr || dlinfo(module->dso, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return "";
    std::string path = map->l_name;
    // rfind with position 0 matches only at the start, so this is a prefix test. With a root of
    // /tmp/r, /tmp/r/vendor/lib/hw/x.so becomes /vendor/lib/hw/x.so; a path outside the root comes
    // back whole and so shows up in the failure.
    return path.rfind(root.path(), 0) == 0 ? path.substr(root.path().size()) : path;
}

struct VariantCase {
    const char* what;
    // Set before the lookup, in this order; each value can become the middle part of a library
    // name, as "tq" does in hwtest.tq.so.
    std::vector<std::pair<const char*, const char*>> props;
    std::vector<const char*> files;  // installed copies of the test module
    const char* expected;
};

// The variant counts before the directory: with ro.hardware set to "tq", hwtest.tq.so in /system
// wins over hwtest.default.so in /vendor. The directory decides only between files of the same
// variant, where /vendor comes first. The variants rank ro.hardware, ro.product.board,
// ro.board.platform, ro.arch, then default.
TEST(HwGetModule, PicksTheFirstVariantInVendorThenSystem) {
    const VariantCase cases[] = {
        {"default only", {}, {"/system/lib/hw/hwtest.default.so"}, "/system/lib/hw/hwtest.default.so"},
        {"vendor before system",
         {},
         {"/system/lib/hw/hwtest.default.so", "/vendor/lib/hw/hwtest.default.so"},
         "/vendor/lib/hw/hwtest.default.so"},
        {"a variant before the default",
         {{"ro.hardware", "tq"}},
         {"/vendor/lib/hw/hwtest.default.so", "/system/lib/hw/hwtest.tq.so"},
         "/system/lib/hw/hwtest.tq.so"},
        {"a variant without a library is passed over",
         {{"ro.hardware", "tq"}, {"ro.product.board", "brd"}},
         {"/system/lib/hw/hwtest.brd.so", "/system/lib/hw/hwtest.default.so"},
         "/system/lib/hw/hwtest.brd.so"},
        {"board before platform",
         {{"ro.product.board", "brd"}, {"ro.board.platform", "plat"}},
         {"/system/lib/hw/hwtest.plat.so", "/system/lib/hw/hwtest.brd.so"},
         "/system/lib/hw/hwtest.brd.so"},
        {"platform before arch",
         {{"ro.board.platform", "plat"}, {"ro.arch", "arm"}},
         {"/system/lib/hw/hwtest.arm.so", "/vendor/lib/hw/hwtest.plat.so"},
         "/vendor/lib/hw/hwtest.plat.so"},
        {"arch last", {{"ro.arch", "arm"}}, {"/system/lib/hw/hwtest.arm.so"}, "/system/lib/hw/hwtest.arm.so"},
    };
    for (const VariantCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new root for each case, so that a library installed for one case cannot be found by
        // the next.
        testsupport::TempDeviceRoot root;
        for (const auto& [key, value] : c.props) ASSERT_EQ(property_set(key, value), 0);
        for (const char* file : c.files) root.install(file, HW_TEST_MODULE);
        const hw_module_t* module = nullptr;
        ASSERT_EQ(hw_get_module("hwtest", &module), 0);
        ASSERT_NE(module, nullptr);
        EXPECT_STREQ(module->id, "hwtest");
        // Every file is a copy of the same module with the same id, so only the load path tells
        // which copy was picked.
        EXPECT_EQ(loaded_from(root, module), c.expected);
    }
}

TEST(HwGetModule, TheModuleOpensItsDevices) {
    testsupport::TempDeviceRoot root;
    root.install("/system/lib/hw/hwtest.default.so", HW_TEST_MODULE);
    const hw_module_t* module = nullptr;
    ASSERT_EQ(hw_get_module("hwtest", &module), 0);
    hw_device_t* dev = nullptr;
    // The test module opens only the id "probe" and gives out its one static device, in which it
    // first stores the module pointer it was passed; the check of dev->module below relies on
    // that.
    ASSERT_EQ(module->methods->open(module, "probe", &dev), 0);
    EXPECT_EQ(dev->tag, HARDWARE_DEVICE_TAG);
    EXPECT_EQ(dev->module, module);
    EXPECT_EQ(dev->close(dev), 0);
}

TEST(HwGetModule, FailuresAreCodesAndLogLines) {
    enum class Library { None, Text, NoRecord };  // what hwtest.default.so is
    struct Case {
        const char* what;
        Library library;
        int expected;
        // A fragment is enough, since the rest of the line may hold paths or linker text that
        // differ between runs.
        const char* log_text;
    };
    const Case cases[] = {
        {"no library", Library::None, -ENOENT, "no module for id hwtest"},
        {"not a shared library", Library::Text, -EINVAL, "hwtest.default.so"},
        {"no module record", Library::NoRecord, -EINVAL, "couldn't find symbol HMI"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDeviceRoot root;
        if (c.library == Library::Text) root.write("/system/lib/hw/hwtest.default.so", "not an ELF file\n");
        if (c.library == Library::NoRecord) root.install("/system/lib/hw/hwtest.default.so", HW_NOSYM_MODULE);
        testsupport::LogCapture log;
        const hw_module_t* module = nullptr;
        EXPECT_EQ(hw_get_module("hwtest", &module), c.expected);
        EXPECT_EQ(module, nullptr);
        bool logged = false;
        // One matching line under the tag "HAL" satisfies the case; other lines may stand beside
        // it.
        for (const std::string& m : log.messages("HAL")) logged |= m.find(c.log_text) != std::string::npos;
        EXPECT_TRUE(logged) << c.log_text;
    }
}

// The file name fits the id asked for and the library has a module record, so the lookup gets as
// far as the record and its id is what fails. The code is therefore -EINVAL, not the -ENOENT of a
// missing library.
TEST(HwGetModule, ARecordOfAnotherIdIsRefused) {
    testsupport::TempDeviceRoot root;
    root.install("/system/lib/hw/gps.default.so", HW_TEST_MODULE);  // its record says "hwtest"
    const hw_module_t* module = nullptr;
    EXPECT_EQ(hw_get_module(GPS_HARDWARE_MODULE_ID, &module), -EINVAL);
    EXPECT_EQ(module, nullptr);
}

TEST(HardwareHeaders, CAndCxxAgreeOnTheRecords) {
    // Zeroed first, so a field the C side does not fill differs from the sizeof it is compared
    // with.
    hardware_record_sizes c{};
    hardware_record_sizes_c(&c);
    EXPECT_EQ(c.module, sizeof(hw_module_t));
    EXPECT_EQ(c.device, sizeof(hw_device_t));
    EXPECT_EQ(c.sensor, sizeof(sensor_t));
    EXPECT_EQ(c.sensors_event, sizeof(sensors_event_t));
    EXPECT_EQ(c.poll_device, sizeof(sensors_poll_device_t));
    EXPECT_EQ(c.bt_callbacks, sizeof(bt_callbacks_t));
    EXPECT_EQ(c.bt_os_callouts, sizeof(bt_os_callouts_t));
    EXPECT_EQ(c.bt_interface, sizeof(bt_interface_t));
    EXPECT_EQ(c.gps_callbacks, sizeof(GpsCallbacks));
    EXPECT_EQ(c.gps_interface, sizeof(GpsInterface));
    EXPECT_EQ(c.gps_sv_status, sizeof(GpsSvStatus));
    EXPECT_EQ(c.gps_location, sizeof(GpsLocation));
    EXPECT_EQ(c.light_state, sizeof(light_state_t));
    EXPECT_EQ(c.light_device, sizeof(light_device_t));
    // A size field followed by one pointer per entry, on every target.
    EXPECT_EQ(sizeof(bt_callbacks_t), 15 * sizeof(void*));
    // Four slots are the size field and three callouts: 16 bytes with 4-byte pointers, 32 with
    // 8-byte ones. These fixed counts catch an entry missing from the header itself, which both
    // compilers would otherwise agree on.
    EXPECT_EQ(sizeof(bt_os_callouts_t), 4 * sizeof(void*));
    EXPECT_EQ(sizeof(GpsCallbacks), 10 * sizeof(void*));
}

}  // namespace
