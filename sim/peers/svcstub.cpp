// A system service of the simulated phone that does nothing but run (media,
// netd, zygote, system_server, ...): it waits for signals with their default
// actions, so a stop or a SIGTERM ends it as it ends the phone's.
#include <unistd.h>

int main() {
    for (;;) pause();
}
