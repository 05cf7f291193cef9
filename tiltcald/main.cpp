/*
 * Process entry: tiltcald_main does the work and supplies the exit status.
 */
#include "tiltcald.h"

int main() { return tiltcald_main(); }
