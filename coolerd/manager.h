// The daemon: loads the configuration, polls every sensor on a thread of its
// own, runs every action and governor switch on the main thread through one
// event queue, and serves the control socket "coolerd".
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "sensor.h"
#include "xml_parser.h"

struct ThermalEvent {
    enum : int { EVENT_TRIP = 1, EVENT_GOVDIS = 2, EVENT_GOVEN = 4 };
    int type;
    ThermalSensor* sensor;
};

class ThermalManager {
public:
    ThermalManager() = default;
    ~ThermalManager() = default;
    ThermalManager(const ThermalManager&) = delete;
    ThermalManager& operator=(const ThermalManager&) = delete;

    // Loads, starts the monitor and listener threads and runs the event loop
    // on the calling thread. Never returns.
    [[noreturn]] void start();

    // Loads the configuration and starts the threads (the first half of start).
    void startThreads();
    // Queues an event for the main thread.
    void post(int type, ThermalSensor* sensor);
    // One pass of a sensor's monitor loop: a trip event is queued when its
    // ladder moved. The seconds to sleep before the next pass.
    int monitorStep(ThermalSensor* sensor);
    // Waits for the next event and handles it.
    void handleNextEvent();
    // Handles every event queued so far; the number handled.
    int handlePendingEvents();

    // The first sensor's switch; 0 without sensors.
    int governorsEnabled();
    // Queues a switch event for every sensor.
    void setGovernors(bool on);

    // One request of the control socket from a peer with `uid`: the reply
    // ("" for none).
    const char* handleRequest(const char* message, uid_t uid);

    const std::vector<ThermalSensor*>& sensors() const { return mSensors; }
    ThermalXmlParser& parser() { return mParser; }
    // Takes the sensors of the parser (done by startThreads).
    void loadSensors();

private:
    // What a monitor thread runs on: its sensor, and the manager it posts to.
    struct Monitor {
        ThermalManager* manager;
        ThermalSensor* sensor;
    };

    static void* monitorThread(void* arg);
    static void* socketListen(void* arg);
    void handleEvent(const ThermalEvent& event);
    void serve();

    std::mutex mQueueLock;
    std::condition_variable mQueueCond;
    std::vector<ThermalSensor*> mSensors;
    ThermalXmlParser mParser;
    std::deque<std::unique_ptr<ThermalEvent>> mEvents;
    std::deque<Monitor> mMonitors;  // one per monitor thread; a deque keeps their places as it grows
};
