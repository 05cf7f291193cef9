// The governor of one sensor: keeps it on its ladder of levels and trips.
//
// It averages readings over a window, moves at most one step per decision,
// slows polling while the sensor rests far below its next threshold, and obeys
// a persistent on/off switch (a reading at or above the critical temperature
// moves the ladder even when it is off).
//
// A sensor with fewer than two levels, or with only "cool" levels, has no
// default position: it is polled but its governor never moves (logged once).
// Without a "critical" level there is no critical path.
#pragma once

#include <cstdint>
#include <mutex>

#include "sensor.h"

class ThermalCvtGovernor {
public:
    explicit ThermalCvtGovernor(ThermalSensor* sensor);
    virtual ~ThermalCvtGovernor() = default;
    ThermalCvtGovernor(const ThermalCvtGovernor&) = delete;
    ThermalCvtGovernor& operator=(const ThermalCvtGovernor&) = delete;

    // Once per poll, under the sensor lock: non-zero when the position changed.
    virtual int evaluate();
    // Non-zero when the caller must run the sensor's actions (switched off and
    // moved back to the default position).
    virtual int setEnabled(int en);
    virtual bool isEnabled() const { return mEnabled; }

    // Back to the default level and trip; 1, or 0 when there is no default.
    int setDefaultLevel();

    // The start, before the first evaluate(): climbs at once, one applyLevel
    // step after the other and without averaging, to the position the current
    // reading would lead to if it stayed, so a daemon restarted while hot
    // throttles at once instead of first raising a limit. Only upward steps
    // (downward ones are left to evaluate()); non-zero when it moved.
    virtual int settle();

    // The steps of evaluate(), open to the tests.
    ThermalZoneLevel* selectLevel(int t);
    int applyLevel(int t, ThermalZoneLevel* level);
    void adjustPollingDelay(int t, ThermalZoneLevel* level, ThermalTrip* trip);
    int addSample(int t);
    enum class Average { Final, Interim };
    int finishAverage(Average kind);

    int sampleTarget() const { return mSampleTarget; }
    int checkInterval() const { return mCheckInterval; }
    bool averaging() const { return mAveraging; }
    int sampleCount() const { return mSampleCount; }
    int criticalTemperature() const { return mCriticalTemperature; }
    ThermalZoneLevel* defaultLevel() const { return mDefaultLevel; }
    ThermalTrip* defaultTrip() const { return mDefaultTrip; }

private:
    ThermalZoneLevel* levelAt(int index) const;
    void clearAverage();
    void rescale(int delay);
    bool isCritical(int t) const;

    const char* mPropertyName = "persist.sys.thermal.goven";
    const char* mTypes[4] = {"cool", "active", "hot", "critical"};
    int mNearMargin = 5000;
    int mFarMargin = 10000;
    int mSampleTarget = 0;
    int mCheckInterval = 0;
    bool mAveraging = false;
    int mSampleCount = 0;
    int64_t mSampleSum = 0;  // wide: a window of large readings must not overflow
    int mCriticalTemperature;
    bool mHasCritical = false;  // without a "critical" level there is no critical path
    bool mEnabled = true;
    int mCoolHysteresis = 5000;
    ThermalSensor* mSensor;
    std::mutex mLock;
    ThermalZoneLevel* mDefaultLevel = nullptr;
    ThermalTrip* mDefaultTrip = nullptr;
    int mBasePollingDelay;
};
