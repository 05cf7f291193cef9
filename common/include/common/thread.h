// Threads the program never joins.
#pragma once

// Starts `body(arg)` on a detached thread. 0, or the error number
// pthread_create gave (the caller logs it).
int start_detached(void* (*body)(void*), void* arg);
