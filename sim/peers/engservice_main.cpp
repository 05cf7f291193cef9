// engservice: the simulated phone's engineering service (see sim/engsvc.h).
#include "sim/engsvc.h"

int main() { return sim::eng_serve() == 0 ? 0 : 1; }
