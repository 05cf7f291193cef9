/*
 * Turns each temperature into at most one step on the sensor's ladder. selectLevel picks the
 * current level or a direct neighbour, and applyLevel turns that choice into a trip change.
 * Critical readings and "cool" targets go straight to applyLevel; others pass through addSample
 * until finishAverage repeats both steps on the mean. The position is the sensor's current level
 * plus that level's currentTrip, so the two change together. The ladder must be filled before the
 * constructor runs, because that is where the default position is fixed.
 */
#include "governor.h"

#include <android/log.h>
#include <cutils/properties.h>

#include <climits>
#include <cstring>

namespace {

const char kTag[] = "ThermalCvtGovernor";

// a / b as the daemon's arithmetic needs it: 0 for a zero divisor, and wide
// enough that no quotient of two ints overflows.
int quotient(int a, int b) {
    if (b == 0) return 0;
    // INT_MIN / -1 is the quotient that does not fit an int: in 64 bits it is 2147483648, which
    // the next line cuts to INT_MAX.
    const int64_t q = static_cast<int64_t>(a) / b;
    return q > INT_MAX ? INT_MAX : static_cast<int>(q);
}

// Needed because a polling delay is multiplied by up to 3: a base of 1000000000 ms would wrap as
// an int, and is held at INT_MAX here.
int clampInt(int64_t v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v); }

ThermalTrip* firstTrip(const ThermalZoneLevel* level) {
    return level->trips.empty() ? nullptr : level->trips.front().get();
}
ThermalTrip* lastTrip(const ThermalZoneLevel* level) {
    return level->trips.empty() ? nullptr : level->trips.back().get();
}
// -1 stands for "no trip" in log lines; it is not used as an index.
int tripIndex(const ThermalTrip* trip) { return trip ? trip->index : -1; }

}  // namespace

ThermalCvtGovernor::ThermalCvtGovernor(ThermalSensor* sensor)
    : mCriticalTemperature(INT_MAX), mSensor(sensor), mBasePollingDelay(sensor->pollingDelay()) {
    const int q = quotient(sensor->avgPeriod(), mBasePollingDelay);
    // A period of 8000 ms at 1000 ms per poll gives 8 samples with an interim look after every 2.
    // A period of 2000 gives 2 samples, whose interval 2 / 4 = 0 is raised to 1 below.
    mSampleTarget = q <= 1 ? 2 : q;
    mCheckInterval = mSampleTarget / 4;
    if (mCheckInterval <= 0) mCheckInterval = 1;

    // An unset property counts as on; a stored value other than 1 counts as off.
    mEnabled = property_get_int32(mPropertyName, 1) == 1;
    if (!mEnabled) __android_log_print(ANDROID_LOG_INFO, kTag, "%s CvtGovernor is disabled!", sensor->name().c_str());

    auto& levels = sensor->levels();
    for (auto& level : levels) {
        level->currentTrip = nullptr;
        if (level->type == mTypes[3]) {
            // With several "critical" levels the last one in the ladder sets the threshold.
            mCriticalTemperature = level->temperature;
            mHasCritical = true;
        }
    }

    // The default position: level 0 with its first trip, or, when the ladder
    // starts with "cool" levels, the last of them with its last trip.
    const size_t n = levels.size();
    if (n >= 2 && levels[0]->type != mTypes[0]) {
        mDefaultLevel = levels[0].get();
        mDefaultTrip = firstTrip(mDefaultLevel);
    } else {
        // For cool, cool, hot the search stops at i = 1, so the second level with its last trip is
        // the default. A single level never enters the loop, and mDefaultLevel stays null.
        for (size_t i = 0; i + 1 < n && levels[i]->type == mTypes[0]; i++) {
            if (levels[i + 1]->type != mTypes[0]) {
                mDefaultLevel = levels[i].get();
                mDefaultTrip = lastTrip(mDefaultLevel);
                break;
            }
        }
    }
    if (mDefaultLevel) {
        mDefaultLevel->currentTrip = mDefaultTrip;
        sensor->setCurrentLevel(mDefaultLevel);
    } else if (n > 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag,
                            "%s has no default level (%zu level(s), it needs two and one that is not \"cool\"): "
                            "it is polled but never throttled",
                            sensor->name().c_str(), n);
    }
    // The sensor keeps a plain pointer, so this object must live as long as the sensor is polled.
    sensor->setGovernor(this);
}

ThermalZoneLevel* ThermalCvtGovernor::levelAt(int index) const {
    auto& levels = mSensor->levels();
    if (index < 0 || static_cast<size_t>(index) >= levels.size()) return nullptr;
    return levels[static_cast<size_t>(index)].get();
}

void ThermalCvtGovernor::clearAverage() {
    mAveraging = false;
    mSampleCount = 0;
    mSampleSum = 0;
}

// Unlike the constructor this sets no lower bound: a period of 2000 at a delay of 3000 gives a
// target of 0, so the first sample already completes the window. The interval is then 0 too, which
// addSample checks before dividing by it.
void ThermalCvtGovernor::rescale(int delay) {
    mSampleTarget = quotient(mSensor->avgPeriod(), delay);
    mCheckInterval = mSampleTarget / 4;
}

// mHasCritical matters at the limit: mCriticalTemperature starts as INT_MAX, and a reading of
// INT_MAX would otherwise count as critical.
bool ThermalCvtGovernor::isCritical(int t) const { return mHasCritical && t >= mCriticalTemperature; }

// Getting the current level back does not mean "stay": applyLevel may still step to another trip
// inside it. The sensor must have a current level, which the callers ensure by checking
// mDefaultLevel first.
ThermalZoneLevel* ThermalCvtGovernor::selectLevel(int t) {
    ThermalZoneLevel* cur = mSensor->currentLevel();
    ThermalZoneLevel* prev = cur->index > 0 ? levelAt(cur->index - 1) : cur;
    ThermalZoneLevel* next = levelAt(cur->index + 1);
    if (next == nullptr) next = cur;
    const ThermalTrip* trip = cur->currentTrip;

    // Down a level only from a level's first trip, up only from its last.
    if ((trip == nullptr || trip->index == 0) && t < cur->temperature) return prev;
    // A level without trips has a null current trip and a null last trip; they compare equal, so
    // such a level can still be left upwards.
    if (trip != lastTrip(cur)) return cur;
    int64_t threshold = next->temperature;
    // Climbing into a "cool" level at 25000 takes 30000, while leaving it downwards takes a
    // reading under 25000. The gap keeps a reading near the threshold from moving the ladder back
    // and forth.
    if (next->type == mTypes[0]) threshold += mCoolHysteresis;
    return t >= threshold ? next : cur;
}

int ThermalCvtGovernor::applyLevel(int t, ThermalZoneLevel* level) {
    ThermalZoneLevel* cur = mSensor->currentLevel();
    ThermalTrip* old = level->currentTrip;
    ThermalTrip* next = old;
    if (level->index == cur->index) {
        if (old != nullptr) {
            // With trips 0 to 2 and trip 1 current, a reading below the level's temperature leads
            // to trip 0, and one at or above it to trip 2.
            const size_t i = static_cast<size_t>(old->index);
            if (t < level->temperature) {
                if (i > 0) next = level->trips[i - 1].get();
            } else if (i + 1 < level->trips.size()) {
                next = level->trips[i + 1].get();
            }
        }
    } else if (level->index > cur->index) {
        // Levels are entered at the near end, the first trip going up and the last going down, so
        // a neighbouring level is not crossed in one step.
        next = firstTrip(level);
    } else {
        next = lastTrip(level);
    }
    // At the top level's last trip a hot reading has nowhere to go; 0 keeps the caller from
    // running the same actions again.
    if (level == cur && next == old) return 0;

    {
        std::lock_guard<std::mutex> lock(mLock);
        // setEnabled may run on another thread after evaluate looked at the switch, so it is
        // checked again under the lock that guards its change.
        if (!mEnabled && !isCritical(t)) {
            __android_log_print(ANDROID_LOG_INFO, kTag, "%s CvtGovernor is disabled!", mSensor->name().c_str());
            return 0;
        }
        // The level left downwards forgets its trip; done here, with the move,
        // so a refused move leaves the position whole.
        if (level->index < cur->index) cur->currentTrip = nullptr;
        mSensor->setCurrentLevel(level);
        level->currentTrip = next;
    }
    __android_log_print(ANDROID_LOG_INFO, kTag, "%s calTemp: %d tripTemp: %d", mSensor->name().c_str(), t,
                        level->temperature);
    __android_log_print(ANDROID_LOG_INFO, kTag, "%s setLevel: %d, setTrip: %d", mSensor->name().c_str(), level->index,
                        tripIndex(next));
    return 1;
}

void ThermalCvtGovernor::adjustPollingDelay(int t, ThermalZoneLevel* level, ThermalTrip* trip) {
    // Slower polling applies only at the default position.
    if (level != mDefaultLevel || trip != mDefaultTrip) return;
    const ThermalZoneLevel* ref = level;
    if (level->type == mTypes[0]) {
        if (t < static_cast<int64_t>(level->temperature) + mCoolHysteresis) return;
        ref = levelAt(level->index + 1);
        if (ref == nullptr) return;  // a last "cool" level has no threshold above it: no slow-down
    }
    int64_t delay = mBasePollingDelay;
    // With a reference of 40000 and a base of 1000 ms, a reading under 30000 gives 3000 ms, one
    // from 30000 to 34999 gives 2000 ms, and one from 35000 gives 1000 ms. The 64-bit subtraction
    // keeps a very low threshold from wrapping.
    if (t < static_cast<int64_t>(ref->temperature) - mFarMargin)
        delay *= 3;
    else if (t < static_cast<int64_t>(ref->temperature) - mNearMargin)
        delay *= 2;
    const int d = clampInt(delay);
    if (d == mSensor->pollingDelay()) return;
    __android_log_print(ANDROID_LOG_INFO, kTag, "%s curTemp: %d tripTemp: %d setPollingDelay: %d",
                        mSensor->name().c_str(), t, ref->temperature, d);
    mSensor->setPollingDelay(d);
    rescale(d);
}

int ThermalCvtGovernor::evaluate() {
    if (mDefaultLevel == nullptr) return 0;  // no ladder to move on
    const int t = mSensor->currentTemperature();
    ThermalZoneLevel* target = selectLevel(t);

    // Comes before the switch and the averaging, so a critical reading acts at once, but still by
    // one step per poll.
    if (isCritical(t)) {
        __android_log_print(ANDROID_LOG_INFO, kTag, "%s temperature %d is Critical!", mSensor->name().c_str(), t);
        const int r = applyLevel(t, target);
        clearAverage();
        return r;
    }
    if (!mEnabled) return 0;
    if (mAveraging) return addSample(t);

    ThermalZoneLevel* cur = mSensor->currentLevel();
    adjustPollingDelay(t, cur, cur->currentTrip);
    if (target->type == mTypes[0]) {  // "cool" levels are entered without averaging
        const int r = applyLevel(t, target);
        clearAverage();
        return r;
    }
    // At rest below the default level's own temperature there is nothing to decide, so no window
    // is opened and the slowed polling stays.
    if (target == mDefaultLevel && t < target->temperature && cur->currentTrip == mDefaultTrip) return 0;

    __android_log_print(ANDROID_LOG_INFO, kTag, "%s start calculate temperature.", mSensor->name().c_str());
    // The window is measured at the base rate. With a period of 8000, a delay slowed from 1000 to
    // 3000 would leave a target of 2 samples; restoring it brings back 8.
    if (mBasePollingDelay != mSensor->pollingDelay()) {
        __android_log_print(ANDROID_LOG_INFO, kTag, "%s setPollingDelay: %d", mSensor->name().c_str(),
                            mBasePollingDelay);
        mSensor->setPollingDelay(mBasePollingDelay);
        rescale(mBasePollingDelay);
    }
    return addSample(t);
}

int ThermalCvtGovernor::settle() {
    if (mDefaultLevel == nullptr) return 0;
    const int t = mSensor->currentTemperature();
    // Each step goes up, so no walk is longer than the number of positions.
    size_t positions = 0;
    // A level without trips is still one position: levels with 0, 1 and 2 trips make 4.
    for (const auto& level : mSensor->levels()) positions += level->trips.empty() ? 1 : level->trips.size();
    int moved = 0;
    for (size_t step = 0; step < positions; step++) {
        ThermalZoneLevel* cur = mSensor->currentLevel();
        ThermalZoneLevel* target = selectLevel(t);
        if (target->index < cur->index || (target == cur && t < cur->temperature)) break;
        // Reached at the top of the ladder, or when the governor is off and the reading is not
        // critical.
        if (applyLevel(t, target) == 0) break;
        moved = 1;
    }
    if (moved)
        __android_log_print(ANDROID_LOG_INFO, kTag, "%s starts at %d: level %d, trip %d", mSensor->name().c_str(), t,
                            mSensor->currentLevel()->index, tripIndex(mSensor->currentLevel()->currentTrip));
    // One result covers the whole climb, so the caller acts on the final position and not on those
    // passed.
    return moved;
}

int ThermalCvtGovernor::addSample(int t) {
    mSampleSum += t;
    mSampleCount += 1;
    // Must be tested before the interim interval: with a target of 8 and an interval of 2, sample
    // 8 meets both conditions and has to close the window.
    if (mSampleCount >= mSampleTarget) return finishAverage(Average::Final);
    if (mCheckInterval != 0 && mSampleCount % mCheckInterval == 0) return finishAverage(Average::Interim);
    mAveraging = true;
    return 0;
}

int ThermalCvtGovernor::finishAverage(Average kind) {
    // addSample has just counted a sample, so the divisor is at least 1. The mean is cut toward
    // zero: 40001 and 40002 give 40001.
    const int avg = static_cast<int>(mSampleSum / mSampleCount);
    __android_log_print(ANDROID_LOG_INFO, kTag, "Sum: %lld, cala times: %d", static_cast<long long>(mSampleSum),
                        mSampleCount);
    __android_log_print(ANDROID_LOG_INFO, kTag, "%s average temp: %d", mSensor->name().c_str(), avg);
    ThermalZoneLevel* target = selectLevel(avg);
    // An interim look ends the window early only on a falling average.
    if (kind == Average::Interim && avg >= target->temperature) return 0;
    // The window ends even if applyLevel then finds no move or refuses it.
    clearAverage();
    return applyLevel(avg, target);
}

int ThermalCvtGovernor::setEnabled(int en) {
    const bool on = en != 0;
    // Repeating the present state neither writes the property nor resets the position.
    if (on == mEnabled) return 0;
    {
        std::lock_guard<std::mutex> lock(mLock);
        mEnabled = on;
        if (property_set(mPropertyName, on ? "1" : "0") != 0)
            __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: cannot keep %s=%d", mSensor->name().c_str(),
                                mPropertyName, on ? 1 : 0);
    }
    __android_log_print(ANDROID_LOG_INFO, kTag, "%s enabled = %d", mSensor->name().c_str(), on ? 1 : 0);
    // Switching on leaves the position alone; later readings move it.
    if (on) return 0;
    return setDefaultLevel();
}

int ThermalCvtGovernor::setDefaultLevel() {
    if (mDefaultLevel == nullptr) return 0;
    {
        std::lock_guard<std::mutex> lock(mLock);
        mSensor->setCurrentLevel(mDefaultLevel);
        mDefaultLevel->currentTrip = mDefaultTrip;
    }
    __android_log_print(ANDROID_LOG_INFO, kTag, "%s set default level: %d trip: %d", mSensor->name().c_str(),
                        mDefaultLevel->index, tripIndex(mDefaultTrip));
    // Reports 1 even if the sensor was already there, so its default actions are run again.
    return 1;
}
