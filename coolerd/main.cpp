// coolerd: the thermal daemon. Started by init; runs until the device goes down.
#include <android/log.h>

#include "manager.h"

int main() {
    __android_log_print(ANDROID_LOG_INFO, "Coolerd", "thermal start...");
    ThermalManager manager;
    manager.start();
}
