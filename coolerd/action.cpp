/*
 * Carries out what a trip asks for: create picks the subclass from the name, and the caller then
 * runs execute through the base pointer. Each execute logs the action and reports 0 or -1, so a
 * failure reaches the caller without an exception.
 */
#include "action.h"

#include <android/log.h>
#include <cutils/properties.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/device_path.h"
#include "common/unique_fd.h"

namespace {

void logDo(const char* tag, const ThermalAction& a) {
    __android_log_print(ANDROID_LOG_INFO, tag, "do,===>%s, mArg:%s, mFileNode:%s", a.mName.c_str(), a.mArg.c_str(),
                        a.mFileNode.c_str());
}

}  // namespace

std::unique_ptr<ThermalAction> ThermalAction::create(std::string name, std::string arg, std::string fileNode) {
    // The match is exact and case-sensitive; a name such as "Shutdown" becomes a file write.
    if (name == "shutdown") return std::make_unique<ThermalActionShutdown>(std::move(name), std::move(arg), std::move(fileNode));
    return std::make_unique<ThermalActionCommon>(std::move(name), std::move(arg), std::move(fileNode));
}

int ThermalAction::execute() {
    logDo("ThermalAction: ", *this);
    return 0;
}

int ThermalActionShutdown::execute() {
    static const char kTag[] = "ThermalActionShutdown";
    logDo(kTag, *this);
    // Android's init acts on this property. A 0 here means that the request was accepted, not that
    // the device is already off.
    if (property_set("sys.powerctl", "shutdown") != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "set sys.powerctl failed!");
        return -1;
    }
    return 0;
}

int ThermalActionCommon::execute() {
    static const char kTag[] = "ThermalActionCommon";
    // A kernel node that exists already: never created, never truncated.
    unique_fd fd(open(device_path(mFileNode.c_str()), O_WRONLY | O_CLOEXEC));
    if (!fd.ok()) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "open %s failed!", mFileNode.c_str());
        return -1;
    }
    logDo(kTag, *this);
    // The value goes out in one write, and a short count is a failure too: with "1300000",
    // anything but 7 returns -1.
    if (write(fd.get(), mArg.data(), mArg.size()) != static_cast<ssize_t>(mArg.size())) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "write %s failed!", mFileNode.c_str());
        return -1;
    }
    return 0;
}
