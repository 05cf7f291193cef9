// The SD card, eMMC and USB OTG cases and the SD card's background pre-test.
#pragma once

// Case handlers: the verdict (1 pass, 2 fail, 0 back).
int test_sdcard_start(void);    // id 14
int test_sdcard_pretest(void);  // id 14, a background item of the automatic runs
int test_emmc_start(void);      // id 45
int test_otg_start(void);       // id 25; 0 without driver support (no verdict)

// Writes the 512-byte pattern (byte i = i mod 256) into "test.txt" of the
// directory SECONDARY_STORAGE (else EXTERNAL_STORAGE) names and reads it back:
// 0 when it came back as written, -1 when no variable names a directory, the
// directory is not where the SD card is mounted, or the file cannot be
// written or read back whole and equal. The file stays.
int sdcard_rw(void);

// Worker of the OTG case; runs while the case's running flag is 1.
void* otg_check_thread(void* unused);
