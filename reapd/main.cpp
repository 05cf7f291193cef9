/*
 * Runs the relay loop, which returns only when setup fails, then with exit status 0.
 */
#include "reapd.h"

int main() { return reapd_run(); }
