/*
 * Carries work between the threads as ThermalEvent objects: monitorStep and setGovernors queue
 * them through post, handleNextEvent takes them out in order, and handleEvent acts on them.
 * mQueueLock guards the queue only. The sensor list is filled before startThreads creates a thread
 * and is read without a lock afterwards, so it must not be reloaded while they run.
 */
#include "manager.h"

#include <android/log.h>
#include <cutils/sockets.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/thread.h"
#include "common/unique_fd.h"
#include "control_socket.h"
#include "governor.h"

namespace {

const char kTag[] = "ThermalManager";

#define LOGI(...) __android_log_print(ANDROID_LOG_INFO, kTag, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, kTag, __VA_ARGS__)

const char kSocketName[] = "coolerd";
const int kBacklog = 5;

// Peers that may switch the thermal protection: root and the system user.
// The socket is abstract, so no file permission guards it.
const uid_t kSwitchUids[] = {0, 1000};

bool maySwitch(uid_t uid) {
    for (uid_t allowed : kSwitchUids)
        if (uid == allowed) return true;
    return false;
}

}  // namespace

// The sensors belong to the parser, so mParser must live as long as the threads that use them.
void ThermalManager::loadSensors() { mSensors = mParser.loadConfig(); }

void ThermalManager::startThreads() {
    loadSensors();
    for (ThermalSensor* sensor : mSensors) {
        // A skipped sensor stays in mSensors, so it still receives switch events.
        if (!sensor->monitored()) {
            LOGE("%s: no sensor file or no levels, not monitored", sensor->name().c_str());
            continue;
        }
        LOGI("%s: create thermal monitor pthread", sensor->name().c_str());
        mMonitors.push_back(Monitor{this, sensor});
        // The thread keeps this address for its whole life, so entries of mMonitors must not be
        // removed. A failed start costs only this sensor its polling.
        if (start_detached(monitorThread, &mMonitors.back()) != 0)
            LOGE("%s: create pthread failed!", sensor->name().c_str());
    }
    // Started after loadSensors, so the first request already finds the sensor list complete.
    if (start_detached(socketListen, this) != 0) LOGE("create socketListen pthread failed!");
}

void ThermalManager::start() {
    startThreads();
    for (;;) handleNextEvent();
}

void* ThermalManager::monitorThread(void* arg) {
    const Monitor* monitor = static_cast<const Monitor*>(arg);
    for (;;) {
        const int seconds = monitor->manager->monitorStep(monitor->sensor);
        // A result of 0 goes straight into the next pass.
        if (seconds > 0) sleep(static_cast<unsigned>(seconds));
    }
    return nullptr;
}

int ThermalManager::monitorStep(ThermalSensor* sensor) {
    bool moved = false;
    const int seconds = sensor->monitorOnce(&moved);
    if (moved) {
        post(ThermalEvent::EVENT_TRIP, sensor);
        LOGI("send event type=%d, sensor=%s", ThermalEvent::EVENT_TRIP, sensor->name().c_str());
    }
    return seconds;
}

void ThermalManager::post(int type, ThermalSensor* sensor) {
    {
        std::lock_guard<std::mutex> lock(mQueueLock);
        mEvents.push_back(std::make_unique<ThermalEvent>(ThermalEvent{type, sensor}));
    }
    // Notifying after the lock is released lets the woken thread take the queue without waiting
    // for this one.
    mQueueCond.notify_one();
}

void ThermalManager::handleNextEvent() {
    std::unique_ptr<ThermalEvent> event;
    {
        std::unique_lock<std::mutex> lock(mQueueLock);
        // The condition covers a wake-up without an event as well as an event queued before the
        // wait began.
        mQueueCond.wait(lock, [this] { return !mEvents.empty(); });
        // The event is taken out under the lock but handled after it, so monitors can keep posting
        // while actions run.
        event = std::move(mEvents.front());
        mEvents.pop_front();
    }
    handleEvent(*event);
}

int ThermalManager::handlePendingEvents() {
    int handled = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mQueueLock);
            // The lock is dropped between this check and handleNextEvent, so only one thread may
            // consume events: a second could empty the queue in between and leave this call
            // waiting.
            if (mEvents.empty()) return handled;
        }
        handleNextEvent();
        handled++;
    }
}

void ThermalManager::handleEvent(const ThermalEvent& event) {
    ThermalSensor* sensor = event.sensor;
    ThermalCvtGovernor* governor = sensor->governor();
    switch (event.type) {
        case ThermalEvent::EVENT_GOVDIS:
            LOGI("received EVENT_GOVDIS, sensor=%s", sensor->name().c_str());
            // Non-zero means the governor was on and is now back at its default position, whose
            // actions must undo the throttling in force. A repeated switch-off runs nothing.
            if (governor && governor->setEnabled(0)) sensor->doActions();
            break;
        case ThermalEvent::EVENT_GOVEN:
            LOGI("received EVENT_GOVDEN, sensor=%s", sensor->name().c_str());
            if (governor) governor->setEnabled(1);
            break;
        case ThermalEvent::EVENT_TRIP:
            LOGI("received EVENT_TRIP, sensor=%s", sensor->name().c_str());
            // Runs the position current now, not the one at posting time: if the ladder moved
            // twice before this point, both events run the newer trip's actions.
            sensor->doActions();
            break;
        default:
            break;
    }
}

int ThermalManager::governorsEnabled() {
    if (mSensors.empty()) return 0;
    // The first sensor speaks for the rest, since setGovernors sends the same switch to each of
    // them.
    ThermalCvtGovernor* governor = mSensors.front()->governor();
    const int enabled = governor && governor->isEnabled() ? 1 : 0;
    LOGI("get governor enabled: %d", enabled);
    return enabled;
}

void ThermalManager::setGovernors(bool on) {
    for (ThermalSensor* sensor : mSensors) {
        if (on)
            LOGI("send EVENT_GOVEN, sensor=%s", sensor->name().c_str());
        else
            LOGI("send EVENT_GOVDIS, sensor=%s", sensor->name().c_str());
        post(on ? ThermalEvent::EVENT_GOVEN : ThermalEvent::EVENT_GOVDIS, sensor);
    }
}

const char* ThermalManager::handleRequest(const char* message, uid_t uid) {
    // The whole message must match: "SetThmEn" followed by a newline is an unknown request and
    // gets "".
    const bool en = strcmp(message, "SetThmEn") == 0;
    if (en || strcmp(message, "SetThmDis") == 0) {
        if (!maySwitch(uid)) {
            LOGE("%s from uid %u refused: only root and system may switch the governors", message,
                 static_cast<unsigned>(uid));
            return "";
        }
        // Only queues the switch, so a "GetThmEn" sent right after it may still report the old
        // state.
        setGovernors(en);
        return "";
    }
    // Open to every uid, as it changes nothing.
    if (strcmp(message, "GetThmEn") == 0) return governorsEnabled() ? "true" : "false";
    return "";
}

void* ThermalManager::socketListen(void* arg) {
    static_cast<ThermalManager*>(arg)->serve();
    return nullptr;
}

void ThermalManager::serve() {
    unique_fd server(socket_local_server(kSocketName, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM));
    // Without a socket only the listener ends; polling and the event loop go on.
    if (!server.ok()) {
        LOGE("get socket %d failed!", errno);
        LOGE("socket %s: %s", kSocketName, strerror(errno));
        return;
    }
    LOGI("listen socket ...");
    if (listen(server.get(), kBacklog) < 0) {
        LOGE("listen failed: %s", strerror(errno));
        return;
    }
    ThermalControlSocket clients(server.get(), [this](const char* message, uid_t uid) { return handleRequest(message, uid); });
    for (;;) clients.step(-1);
}
