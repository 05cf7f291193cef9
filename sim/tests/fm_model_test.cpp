// The FM radio model: its requests in the order a program makes them, with
// the records both factory programs pass (linecheck's 6-byte tune record,
// hostprobe's 8-byte one with a 32-bit frequency), the errors and the records.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "sim/fm_model.h"
#include "sim/model.h"
#include "testsupport/testsupport.h"

namespace {

// One row of the table that RequestsInTurn plays against a single model. Power and tuning carry
// over from row to row, so a row's expected result holds only after the rows before it.
struct Step {
    const char* what;
    unsigned long request;
    // At most 12 bytes, because the loop copies the whole record into a 12-byte buffer.
    std::vector<unsigned char> record;  // what the caller passes (padded to 12 bytes)
    int err;                            // 0: success
    int out;                            // the 16-bit frequency at bytes 6-7 (seek) or the int32 at 0 (rssi); -1 unchecked
};

// The frequency goes low byte first into bytes 4 and 5: 980 is 0x03d4, so the record ends in d4
// 03, as the expected request log shows.
std::vector<unsigned char> tune(int f) { return {0, 1, 1, 0, static_cast<unsigned char>(f), static_cast<unsigned char>(f >> 8)}; }
// Only the low two bytes of the 32-bit frequency are filled, which is enough for any value below
// 65536; 1017 is 0x03f9 and becomes f9 03 00 00.
std::vector<unsigned char> tune32(int f) {
    return {0, 0, 0, 0, static_cast<unsigned char>(f), static_cast<unsigned char>(f >> 8), 0, 0};
}
// Byte 4 is the direction (1 up, 0 down) and byte 5 the threshold, so the start frequency sits at
// bytes 6 and 7, where the model also puts the frequency it found.
std::vector<unsigned char> seek(int f, bool up = true) {
    return {0, 1, 1, 0, static_cast<unsigned char>(up), 4, static_cast<unsigned char>(f), static_cast<unsigned char>(f >> 8)};
}
const std::vector<unsigned char> kInt = {0, 0, 0, 0};

TEST(FmModel, RequestsInTurn) {
    testsupport::TempDeviceRoot root;
    // The seek and rssi results below follow from these two stations: a level of -45 at 980 reads
    // back as 450, the sign dropped and the value in tenths.
    ASSERT_TRUE(sim::state_set(sim::kFmModel, "stations", "875 -60\n980 -45\n"));
    const sim::Model* m = sim::find_model(sim::kFmDevice);
    ASSERT_NE(m, nullptr);
    // A seek includes its start, so 875 finds 875 while 876 goes on to 980, and it leaves the
    // radio on the station found, which the rssi row after it relies on. A seek that finds nothing
    // fails and hands its start, 981, back in the record.
    const Step steps[] = {
        {"tune while down", sim::kFmTune, tune(980), EPERM, -1},
        {"power up off the band", sim::kFmPowerUp, tune(1081), EINVAL, -1},
        {"power up", sim::kFmPowerUp, tune(875), 0, -1},
        {"seek finds the start", sim::kFmSeek, seek(875), 0, 875},
        {"seek from above it", sim::kFmSeek, seek(876), 0, 980},
        {"rssi in tenths", sim::kFmGetRssi, kInt, 0, 450},
        {"seek beyond the last", sim::kFmSeek, seek(981), ETIMEDOUT, 981},
        {"seek down", sim::kFmSeek, seek(979, false), 0, 875},
        {"hostprobe's tune record", sim::kFmTune, tune32(1017), 0, -1},
        {"no station there: the noise", sim::kFmGetRssi, kInt, 0, 1200},
        {"an unknown request", 0xc004f5ffUL, kInt, ENOTTY, -1},
        {"power down", sim::kFmPowerDown, kInt, 0, -1},
        {"rssi while down", sim::kFmGetRssi, kInt, EPERM, -1},
    };
    for (const Step& s : steps) {
        unsigned char b[12] = {};
        memcpy(b, s.record.data(), s.record.size());
        // Cleared so that an error number left by an earlier row cannot satisfy this one.
        errno = 0;
        const int r = m->ioctl({-1, sim::kFmDevice}, s.request, b);
        EXPECT_EQ(r, s.err == 0 ? 0 : -1) << s.what;
        if (s.err != 0) {
            EXPECT_EQ(errno, s.err) << s.what;
        }
        // Also checked for the seek that fails, whose record must still hold 981.
        if (s.out >= 0 && s.request == sim::kFmSeek) {
            EXPECT_EQ(b[6] | b[7] << 8, s.out) << s.what;
        }
        if (s.out >= 0 && s.request == sim::kFmGetRssi) {
            EXPECT_EQ(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24, s.out) << s.what;
        }
    }
    std::string requests;
    sim::state_get(sim::kFmModel, "requests", &requests);
    // Failures are logged as negated error numbers, such as -22 for EINVAL and -110 for ETIMEDOUT,
    // while a successful seek logs the frequency it found.
    EXPECT_EQ(requests,
              "tune 00010100d403 freq=980 -> -1\n"
              "power_up 000101003904 freq=1081 -> -22\n"
              "power_up 000101006b03 freq=875 -> 0\n"
              "seek 000101000104" "6b03 up threshold=4 from=875 -> 875\n"
              "seek 000101000104" "6c03 up threshold=4 from=876 -> 980\n"
              "rssi -> 450\n"
              "seek 000101000104" "d503 up threshold=4 from=981 -> -110\n"
              "seek 000101000004" "d303 down threshold=4 from=979 -> 875\n"
              "tune 00000000f903 freq=1017 -> 0\n"
              "rssi -> 1200\n"
              "request c004f5ff -> -25\n"
              "power_down 00000000 -> 0\n"
              "rssi -> -1")
        << "every request, with what the model read";
}

TEST(FmModel, StatusAndTheFailureSwitch) {
    testsupport::TempDeviceRoot root;
    ASSERT_TRUE(sim::state_set(sim::kFmModel, "stations", "980 -90\n"));
    const sim::Model* m = sim::find_model(sim::kFmDevice);
    unsigned char b[12] = {};
    memcpy(b, tune32(980).data(), 8);
    ASSERT_EQ(m->ioctl({-1, sim::kFmDevice}, sim::kFmPowerUp, b), 0);
    unsigned char st[12];
    // Filled with ones so that the zero expected in byte 0 has to come from the model.
    memset(st, 0xff, sizeof st);
    ASSERT_EQ(m->ioctl({-1, sim::kFmDevice}, sim::kFmGetStatus, st), 0);
    int rssi, freq;
    memcpy(&rssi, st + 4, 4);
    memcpy(&freq, st + 8, 4);
    EXPECT_EQ(st[0], 0) << "a station";
    // The status gives the level in whole units, 90 for -90, unlike the rssi request, which
    // answers in tenths.
    EXPECT_EQ(rssi, 90);
    EXPECT_EQ(freq, 980);

    // A bare name fails with EIO; a name with a number fails with that error number, here 16,
    // EBUSY.
    ASSERT_TRUE(sim::state_set(sim::kFmModel, "fail", "tune seek:16"));
    memcpy(b, seek(875).data(), 8);
    errno = 0;
    EXPECT_EQ(m->ioctl({-1, sim::kFmDevice}, sim::kFmSeek, b), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(m->ioctl({-1, sim::kFmDevice}, sim::kFmTune, b), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(m->ioctl({-1, sim::kFmDevice}, sim::kFmGetRssi, b), 0) << "the others answer";
}

// Both separators are accepted and the output always uses a space. The rejected entries lie just
// outside the band's ends, 875 and 1080, or have a level out of range, missing or not a number.
TEST(FmModel, StationLists) {
    std::vector<sim::FmStation> s;
    std::string bad;
    EXPECT_TRUE(sim::fm_parse_stations({"875:-60", "1080 -105"}, &s, &bad));
    EXPECT_EQ(sim::fm_format_stations(s), "875 -60\n1080 -105\n");
    for (const char* b : {"874:-60", "1081:-60", "980:-151", "980:21", "980", "980:x"})
        EXPECT_FALSE(sim::fm_parse_stations({b}, &s, &bad)) << b;
}

}  // namespace
