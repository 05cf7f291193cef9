// The case tables: every case and report row of the program, declared by
// the core (linecheck/cases.h) with their sizes. A row whose handler has not
// been built has a null func (its handler's name stands beside it).
//
// The definitions are constant expressions, so the build checks that no row
// was dropped (see every_row_titled).
#include "audio.h"
#include "camera.h"
#include "gps.h"
#include "keys.h"
#include "lcd.h"
#include "lights.h"
#include "linecheck/cases.h"
#include "linecheck/modem.h"
#include "sensors.h"
#include "telephony.h"
#include "touch.h"
#include "wireless.h"


constexpr mmi_case case_table[] = {
    {0, "> test lcd", test_lcd_start},
    {1, "> test tp", test_tp_start},
    {2, "> Muti-touch test", test_multitouch_start},
    {4, "> vibrator & backlight", test_vb_bl_start},
    {44, "> test led", test_led_start},
    {3, "> test key", test_key_start},
    {6, "> test front camera", test_fcamera_start},
    {7, "> test back camera flash", test_bcamera_start},
    {9, "> mainloop test", test_mainloop_start},
    {10, "> assisloop test", test_assisloop_start},
    {12, "> test receiver", test_receiver_start},
    {16, "> test charge", nullptr},              // test_charge_start
    {20, "> test mtv", nullptr},                 // test_mtv_start
    {14, "> test sdcard", nullptr},              // test_sdcard_start
    {45, "> EMMC", nullptr},                     // test_emmc_start
    {15, "> test simcard", test_simcard_start},
    {24, "> Real-Time Clock", nullptr},          // test_rtc_start
    {13, "> test headset", test_headset_start},
    {26, "> test tel", test_tel_start},
    {18, "> test fm", test_fm_start},
    {38, "> test gsensor", test_gsensor_start},
    {35, "> test lsensor", test_lsensor_start},
    {41, "> test fingerprint sensor", test_fingersensor_start},
    {21, "> test bluetooth", test_bt_start},
    {22, "> test wifi", test_wifi_start},
    {23, "> test gps", test_gps_start},
};

// The rows of the automatic runs; the vibrator and backlight row goes by id 5 here.
constexpr mmi_case auto_case_table[] = {
    {0, "> test lcd", test_lcd_start},
    {1, "> test tp", test_tp_start},
    {2, "> Muti-touch test", test_multitouch_start},
    {5, "> vibrator & backlight", test_vb_bl_start},
    {44, "> test led", test_led_start},
    {3, "> test key", test_key_start},
    {6, "> test front camera", test_fcamera_start},
    {7, "> test back camera flash", test_bcamera_start},
    {9, "> mainloop test", test_mainloop_start},
    {10, "> assisloop test", test_assisloop_start},
    {12, "> test receiver", test_receiver_start},
    {16, "> test charge", nullptr},              // test_charge_start
    {20, "> test mtv", nullptr},                 // test_mtv_start
    {14, "> test sdcard", nullptr},              // test_sdcard_start
    {15, "> test simcard", test_simcard_start},
    {13, "> test headset", test_headset_start},
    {26, "> test tel", test_tel_start},
    {18, "> test fm", test_fm_start},
    {38, "> test gsensor", test_gsensor_start},
    {35, "> test lsensor", test_lsensor_start},
    {41, "> test fingerprint sensor", test_fingersensor_start},
    {21, "> test bluetooth", test_bt_start},
    {22, "> test wifi", test_wifi_start},
    {23, "> test gps", test_gps_start},
};

// The background items of the automatic runs, judged at the end of a run.
constexpr mmi_case multi_case_table[] = {
    {14, "> test sdcard", nullptr},     // test_sdcard_pretest
    {15, "> test simcard", test_sim_pretest},
    {22, "> test wifi", test_wifi_pretest},
    {21, "> test bluetooth", test_bt_pretest},
    {23, "> test gps", test_gps_pretest},
};

constexpr mmi_case sampling_case_table[] = {
    {26, "> test tel", test_tel_start},
    {25, "> test otg", nullptr},  // test_otg_start
};

constexpr mmi_case phone_info_table[] = {
    {0, "> RF CALI test", test_cali_info},
    {0, "> version", nullptr},          // test_version_show
    {0, "> phone info test", nullptr},  // test_phone_info_show
};

// Rows of the report screens: the board report shows rows 1 to 26, the phone
// report rows 0 to 26, the sampling report rows 27 and 28.
constexpr mmi_case report_table[] = {
    {0, "> test lcd", test_lcd_start},
    {1, "> test tp", test_tp_start},
    {2, "> Muti-touch test", test_multitouch_start},
    {4, "> test vibrator", test_vb_bl_start},
    {5, "> test backlight", test_vb_bl_start},
    {44, "> test led", test_led_start},
    {3, "> test key", test_key_start},
    {6, "> test front camera", test_fcamera_start},
    {7, "> test back camera", test_bcamera_start},
    {8, "> test flash", test_bcamera_start},
    {9, "> mainloop test", test_mainloop_start},
    {10, "> assisloop test", test_assisloop_start},
    {12, "> test receiver", test_receiver_start},
    {16, "> test charge", nullptr},              // test_charge_start
    {20, "> test mtv", nullptr},                 // test_mtv_start
    {14, "> test sdcard", nullptr},              // test_sdcard_start
    {45, "> EMMC", nullptr},                     // test_emmc_start
    {15, "> test simcard", test_simcard_start},
    {24, "> Real-Time Clock", nullptr},          // test_rtc_start
    {13, "> test headset", test_headset_start},
    {18, "> test fm", test_fm_start},
    {38, "> test gsensor", test_gsensor_start},
    {35, "> test lsensor", test_lsensor_start},
    {41, "> test fingerprint sensor", test_fingersensor_start},
    {21, "> test bluetooth", test_bt_start},
    {22, "> test wifi", test_wifi_start},
    {23, "> test gps", test_gps_start},
    {26, "> test tel", test_tel_start},
    {25, "> test otg", nullptr},                 // test_otg_start
};

static_assert(every_row_titled(case_table), "a row of case_table is missing");
static_assert(every_row_titled(auto_case_table), "a row of auto_case_table is missing");
static_assert(every_row_titled(multi_case_table), "a row of multi_case_table is missing");
static_assert(every_row_titled(sampling_case_table), "a row of sampling_case_table is missing");
static_assert(every_row_titled(phone_info_table), "a row of phone_info_table is missing");
static_assert(every_row_titled(report_table), "a row of report_table is missing");
