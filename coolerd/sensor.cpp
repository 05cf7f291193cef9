/*
 * Reads the sensor file and hands the value to the governor, which moves the ladder; the caller
 * then runs doActions separately if monitorOnce reports a move. mLock covers the governor's
 * decision and the lookup of the current trip, not file access.
 */
#include "sensor.h"

#include <android/log.h>

#include <cstdio>
#include <cstdlib>

#include "common/device_path.h"
#include "governor.h"

bool RepeatedFailure::occurred(int64_t now, int* unlogged) {
    // With a failure every 1000 ms, the one at 0 is logged, the next 59 are counted, and the one
    // at 60000 is logged with `*unlogged` = 59.
    if (mLogged && now - mLastLine < kIntervalMs) {
        mUnlogged++;
        return false;
    }
    *unlogged = mUnlogged;
    mLogged = true;
    mLastLine = now;
    mUnlogged = 0;
    return true;
}

int ThermalSensor::readTemperature() {
    FILE* f = fopen(device_path(mFile.c_str()), "re");
    if (f == nullptr) {
        int unlogged = 0;
        if (mOpenFailure.occurred(mClock(), &unlogged)) {
            if (unlogged == 0)
                __android_log_print(ANDROID_LOG_ERROR, "ThermalSensor", "open %s failed", mFile.c_str());
            else
                __android_log_print(ANDROID_LOG_ERROR, "ThermalSensor", "open %s failed, %d times since the last line",
                                    mFile.c_str(), unlogged + 1);
        }
        return 0;
    }
    char line[64] = "";
    if (fgets(line, sizeof line, f) == nullptr) line[0] = '\0';
    fclose(f);
    // An empty file or text without a leading number also reads as 0.
    return atoi(line);
}

void ThermalSensor::doActions() {
    std::vector<ThermalAction*> actions;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mCurrentLevel != nullptr && mCurrentLevel->currentTrip != nullptr)
            for (auto& a : mCurrentLevel->currentTrip->actions) actions.push_back(a.get());
    }
    // Executed without the lock, so a slow action does not hold up evaluate.
    for (ThermalAction* a : actions) a->execute();
}

int ThermalSensor::evaluate() {
    std::lock_guard<std::mutex> lock(mLock);
    return mGovernor ? mGovernor->evaluate() : 0;
}

int ThermalSensor::settle() {
    std::lock_guard<std::mutex> lock(mLock);
    return mGovernor ? mGovernor->settle() : 0;
}

int ThermalSensor::monitorOnce(bool* moved) {
    mCurrentTemperature = readTemperature();
    int changed = 0;
    if (!mSettled) {
        mSettled = true;
        changed = settle();
    }
    // Keeps a move made by settle even when evaluate makes none.
    changed |= evaluate();
    if (moved != nullptr) *moved = changed != 0;
    // Whole seconds; a delay under one second polls without pausing.
    const int seconds = mPollingDelay / 1000;
    return seconds > 0 ? seconds : 0;
}
