/*
 * Passes the process arguments on and makes rfbench_main's result the exit status.
 */
#include "rfbench.h"

int main(int argc, char** argv) { return rfbench_main(argc, argv); }
