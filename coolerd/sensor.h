// The thermal configuration records and the sensor that owns them at run time.
//
// A sensor holds an ordered ladder of zone levels; each level an ordered list
// of trips; each trip an ordered list of actions. The records are made once by
// the configuration parser and live as long as it does (the daemon's life).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "action.h"
#include "clock.h"

class ThermalCvtGovernor;

struct ThermalTrip {
    std::vector<std::unique_ptr<ThermalAction>> actions;
    int index = 0;  // position in the level's trip list
};

struct ThermalZoneLevel {
    int temperature = 0;  // in the units of the sensor file
    int index = 0;        // position in the sensor's level list
    std::string type;     // "cool", "active", "hot" or "critical"
    ThermalTrip* currentTrip = nullptr;
    std::vector<std::unique_ptr<ThermalTrip>> trips;
};

// A failure that repeats at every poll gets a line the first time, then at
// most one per interval, with the number of failures since the last line.
class RepeatedFailure {
public:
    static constexpr int64_t kIntervalMs = 60000;
    // True when this failure is to be logged now; `*unlogged` is then the
    // number of failures since the last line that were not.
    bool occurred(int64_t now, int* unlogged);

private:
    bool mLogged = false;
    int64_t mLastLine = 0;
    int mUnlogged = 0;
};

class ThermalSensor {
public:
    // Polling delay and averaging period when the configuration gives none.
    static constexpr int kDefaultPollingDelay = 1000;
    static constexpr int kDefaultAvgPeriod = 1000;

    ThermalSensor() = default;
    ThermalSensor(const ThermalSensor&) = delete;
    ThermalSensor& operator=(const ThermalSensor&) = delete;

    // The first line of the sensor file as a number; 0 (a reading like any
    // other) when the file cannot be opened (logged as a RepeatedFailure).
    int readTemperature();
    // Runs the actions of the current level's current trip, in order.
    void doActions();
    // The governor's verdict on the current temperature, under the sensor lock.
    int evaluate();
    // The governor's start from the current temperature, under the sensor lock
    // (see ThermalCvtGovernor::settle).
    int settle();
    // One pass of the monitor loop: read, evaluate (the first pass settles
    // first). Returns the seconds to sleep before the next; `*moved` (when
    // given) tells whether the ladder moved, so that its actions are due.
    int monitorOnce(bool* moved = nullptr);

    const std::string& name() const { return mName; }
    const std::string& file() const { return mFile; }
    int pollingDelay() const { return mPollingDelay; }
    void setPollingDelay(int delay) { mPollingDelay = delay; }
    int avgPeriod() const { return mAvgPeriod; }
    int currentTemperature() const { return mCurrentTemperature; }
    void setCurrentTemperature(int t) { mCurrentTemperature = t; }
    ThermalZoneLevel* currentLevel() const { return mCurrentLevel; }
    void setCurrentLevel(ThermalZoneLevel* level) { mCurrentLevel = level; }
    ThermalCvtGovernor* governor() const { return mGovernor; }
    void setGovernor(ThermalCvtGovernor* governor) { mGovernor = governor; }
    void setClock(ThermalClock clock) { mClock = clock; }
    // Polled only with a file to read and levels to move on.
    bool monitored() const { return !mFile.empty() && !mLevels.empty(); }
    std::vector<std::unique_ptr<ThermalZoneLevel>>& levels() { return mLevels; }
    const std::vector<std::unique_ptr<ThermalZoneLevel>>& levels() const { return mLevels; }
    std::mutex& lock() { return mLock; }

    // Filled by the configuration parser.
    void setName(std::string name) { mName = std::move(name); }
    void setFile(std::string file) { mFile = std::move(file); }
    void setAvgPeriod(int period) { mAvgPeriod = period; }

private:
    std::string mName;
    std::string mFile;
    int mPollingDelay = kDefaultPollingDelay;  // ms; live, the governor rewrites it
    ThermalCvtGovernor* mGovernor = nullptr;
    int mCurrentTemperature = 0;
    int mAvgPeriod = kDefaultAvgPeriod;  // ms
    std::vector<std::unique_ptr<ThermalZoneLevel>> mLevels;
    ThermalZoneLevel* mCurrentLevel = nullptr;
    std::mutex mLock;
    ThermalClock mClock = monotonicMs;
    RepeatedFailure mOpenFailure;
    bool mSettled = false;
};
