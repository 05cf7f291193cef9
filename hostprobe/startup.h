// Start-up of the test environment: wake lock, system services, signal
// handlers, the command table, the first test-driver reference; log capture.
#pragma once

int test_Init();
int test_Deinit();

int utilEnableService(const char* name);
int utilDisableService(const char* name);
int utilGetPidByName(const char* name);

// Starts the detached thread that captures the log into "/data/logcat.log".
void hostprobe_start_log_capture();
