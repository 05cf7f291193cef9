/*
 * Runs the boot-time job once and exits with its result.
 */
#include "calmode.h"

int main() { return calmode_run(); }
