/*
 * Carries one plan out on several phones at once and turns what happens into stored rows, result
 * records and terminal output. run_station gives each phone a job and a thread; the thread sends
 * the steps in order, judges the answers and hands the rows to the store, while the calling thread
 * waits and, in live mode, redraws. The threads share the output and a count of finished phones
 * under one mutex; the live counters are atomics, so drawing takes no lock that a step needs. For
 * each run the store calls keep one order: begin_run, add_step, end_run.
 */
#include "runner.h"

#include <time.h>

#include <atomic>
#include <cstring>
#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "common/thread.h"
#include "link.h"

namespace linestation {
namespace {

// Microseconds on the monotonic clock, which setting the system time does not move, so the
// difference of two readings is a true duration. 2 s and 500000 ns give 2000500.
int64_t mono_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// What the display reads of one phone while its thread runs.
struct Progress {
    std::atomic<int> step{0};  // steps begun
    std::atomic<int> passed{0}, failed{0};
    std::atomic<bool> done{false};
    int64_t start_us = 0;  // set before the thread starts
    // Written before done is set, so draw() can use it once it sees done.
    std::atomic<int64_t> end_us{0};
};

struct Shared {
    const StationRun* run = nullptr;
    std::mutex mu;  // the output and `finished`
    std::condition_variable cv;
    int finished = 0;
};

// While the phone's thread runs, result belongs to that thread alone: it holds plain strings, so
// others read it only after progress.done or after the join.
struct PhoneJob {
    Shared* shared = nullptr;
    const Phone* phone = nullptr;
    Progress progress;
    PhoneResult result;
};

// A printable text of an answer (serial, version): up to its first NUL, spaces trimmed.
std::string answer_text(const std::string& data) {
    // Without a NUL, find gives npos and substr keeps the whole answer.
    std::string s = data.substr(0, data.find('\0'));
    for (char& c : s)
        if (!isprint(static_cast<unsigned char>(c))) c = '?';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// A line of a run whose output is not a terminal.
void plain_line(Shared* sh, const std::string& line) {
    // live does not change during a run, so it is read before taking the mutex.
    if (sh->run->live) return;
    std::lock_guard<std::mutex> g(sh->mu);
    fprintf(sh->run->out, "%s\n", line.c_str());
    fflush(sh->run->out);
}

void run_phone(PhoneJob* job) {
    Shared* sh = job->shared;
    const StationRun& run = *sh->run;
    const Plan& plan = *run.plan;
    PhoneResult& res = job->result;
    res.label = job->phone->label;
    RunRow row{run.session, run.station, plan.name, plan.stage, job->phone->label, job->phone->socket, wall_ms()};
    // The row is committed before the first request goes out, because each step row refers to its
    // id. Without an id the phone is sent nothing and the run has no end to store.
    res.run_id = run.store->begin_run(row);
    RunEnd end;
    if (res.run_id < 0) {
        res.status = "incomplete";
        res.first_failure = "not stored: " + run.store->error();
        fprintf(stderr, "linestation: %s: cannot store the run: %s\n", res.label.c_str(), run.store->error().c_str());
        return;
    }
    // lost means the run cannot go on, either because the phone is gone or because the store
    // refuses steps; answered_once later tells a phone that broke off from one that never replied.
    bool answered_once = false, lost = false;
    for (size_t i = 0; i < plan.steps.size(); i++) {
        const Step& step = plan.steps[i];
        job->progress.step = static_cast<int>(i + 1);
        StepRow s;
        s.seq = static_cast<int>(i + 1);
        s.name = step.name;
        s.cmd = step.cmd;
        const std::string request =
            make_request(static_cast<uint8_t>(step.cmd), step.payload, static_cast<uint32_t>(i + 1));
        s.request = hex(request);
        s.started_ms = wall_ms();
        // Only the exchange itself is timed; building the request and storing the row stay
        // outside.
        const int64_t t0 = mono_us();
        const LinkAnswer a = link_request(job->phone->socket, request, step.timeout_ms);
        s.elapsed_us = mono_us() - t0;
        s.link = link_status_name(a.status);
        bool pass = false;
        switch (a.status) {
        case LinkStatus::answered:
            answered_once = true;
            s.has_result = true;
            s.result = a.result;
            s.response = hex(a.data);
            pass = meets(step.expect, a.result, a.data, &s.reason);
            s.verdict = pass ? "pass" : "fail";
            // The version text is kept even when the step fails its expectation, whereas the
            // serial is taken only from a step that passed.
            if (step.cmd == 0 && step.payload.size() == 1 && step.payload[0] == 0) end.version_text = answer_text(a.data);
            if (pass && step.serial) res.serial = end.serial = answer_text(a.data);
            break;
        case LinkStatus::timed_out:
            s.verdict = "timeout";
            s.reason = a.error;
            break;
        case LinkStatus::refused:
            s.verdict = "fail";
            s.reason = a.error;
            break;
        default:  // the phone went away
            s.verdict = "lost";
            s.reason = a.error;
            lost = true;
            break;
        }
        // Anything but an answer that meets the expectation counts as failed, timeouts and lost
        // links included.
        if (pass) {
            job->progress.passed++;
            res.passed++;
        } else {
            job->progress.failed++;
            res.failed++;
            if (res.first_failure.empty()) res.first_failure = step.name + ": " + s.reason;
        }
        // add_step only queues, so a refusal here is about an earlier step whose commit failed, or
        // a writer that never started. Going on would test a phone whose results cannot be kept.
        if (run.store->add_step(res.run_id, s) != 0) {
            fprintf(stderr, "linestation: %s: cannot store step %s: %s\n", res.label.c_str(), step.name.c_str(),
                    run.store->error().c_str());
            end.note = "a step could not be stored: " + run.store->error();
            lost = true;
            break;
        }
        char took[32];
        snprintf(took, sizeof took, "%.1f ms", static_cast<double>(s.elapsed_us) / 1000.0);
        plain_line(sh, res.label + ": step " + std::to_string(i + 1) + "/" + std::to_string(plan.steps.size()) + " " +
                           step.name + " " + s.verdict + " " + took + (s.reason.empty() ? "" : " (" + s.reason + ")"));
        // A lost link ends the plan whatever the step says; a failure or timeout ends it only if
        // the step has stop_on_fail.
        if (lost || (!pass && step.stop_on_fail)) break;
    }
    if (lost) {
        res.status = answered_once ? "incomplete" : "unreachable";
        end.complete = !answered_once;  // an unreachable phone's run is whole: nothing more could be done
    } else {
        res.status = res.failed > 0 ? "failed" : "passed";
        end.complete = true;
    }
    // A storage error already noted takes precedence over the phone's own first failure.
    if (end.note.empty() && lost) end.note = res.first_failure;
    end.status = res.status;
    end.passed = res.passed;
    end.failed = res.failed;
    end.ended_ms = wall_ms();
    // end_run waits for the queued steps, so a failed commit of even the last step shows up here.
    // The result then becomes incomplete, although the phone may have passed everything.
    if (run.store->end_run(res.run_id, end) != 0) {
        fprintf(stderr, "linestation: %s: cannot store the run's end (it stays incomplete): %s\n", res.label.c_str(),
                run.store->error().c_str());
        res.status = "incomplete";
    }
    plain_line(sh, res.label + ": " + res.status);
}

// The order matters: the result and end time are complete before done is set, and done is set
// before finished is raised, so whoever sees either flag can read the data behind it.
void* phone_thread(void* arg) {
    auto* job = static_cast<PhoneJob*>(arg);
    run_phone(job);
    job->progress.end_us = mono_us();
    job->result.elapsed_ms = (job->progress.end_us - job->progress.start_us) / 1000;
    job->progress.done = true;
    std::lock_guard<std::mutex> g(job->shared->mu);
    job->shared->finished++;
    job->shared->cv.notify_all();
    return nullptr;
}

// One line per phone, drawn over the last ones.
void draw(const StationRun& run, const std::vector<std::unique_ptr<PhoneJob>>& jobs, bool first) {
    // Moves the cursor up one line per phone; each line is then erased and rewritten, so nothing
    // else may print to this output between two draws.
    if (!first) fprintf(run.out, "\033[%zuA", jobs.size());
    const int total = static_cast<int>(run.plan->steps.size());
    for (const auto& j : jobs) {
        const Progress& p = j->progress;
        const int64_t end = p.done ? p.end_us.load() : mono_us();
        const int step = p.step;
        // status is a plain string that the phone's thread writes, so it is touched only once done
        // is true.
        const char* state = !p.done ? "running" : j->result.status.c_str();
        // Before the first step begins, step is 0 and the name stays blank.
        const std::string name = step > 0 && step <= total ? run.plan->steps[static_cast<size_t>(step - 1)].name : "";
        fprintf(run.out, "\033[2K%-12.12s step %2d/%-2d %-20.20s pass %3d fail %3d %7.1f s  %s\n", j->phone->label.c_str(),
                step, total, name.c_str(), p.passed.load(), p.failed.load(),
                static_cast<double>(end - p.start_us) / 1e6, state);
    }
    fflush(run.out);
}

}  // namespace

int64_t wall_ms() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// "p1=/srv/a" gives the label p1. In "/srv/a=b" a slash comes before the equals sign, so the whole
// text is the path and the label is "a=b". A leading "=" names nothing and is also left in the
// path.
Phone phone_from_arg(const std::string& arg) {
    Phone p;
    std::string path = arg;
    const size_t eq = arg.find('=');
    if (eq != std::string::npos && eq > 0 && arg.find('/') > eq) {
        p.label = arg.substr(0, eq);
        path = arg.substr(eq + 1);
    }
    p.socket = endpoint_socket(path);
    if (p.label.empty()) {
        std::string base = path;
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        const size_t slash = base.rfind('/');
        p.label = slash == std::string::npos ? base : base.substr(slash + 1);
    }
    return p;
}

// The jobs point into run.phones and at the local shared, so the threads must be joined before
// this returns. Each job sits behind a unique_ptr because it holds atomics, which cannot be moved,
// and because its thread keeps its address.
int run_station(const StationRun& run, std::vector<PhoneResult>* results) {
    Shared shared;
    shared.run = &run;
    std::vector<std::unique_ptr<PhoneJob>> jobs;
    for (const Phone& p : run.phones) {
        auto j = std::make_unique<PhoneJob>();
        j->shared = &shared;
        j->phone = &p;
        jobs.push_back(std::move(j));
    }
    std::vector<joined_thread> threads(jobs.size());
    for (size_t i = 0; i < jobs.size(); i++) {
        jobs[i]->progress.start_us = mono_us();
        // A phone whose thread does not start is still counted as finished; otherwise the wait
        // below would never end. The other phones go on.
        if (const int err = threads[i].start(phone_thread, jobs[i].get()); err != 0) {
            fprintf(stderr, "linestation: %s: cannot start its thread: %s\n", jobs[i]->phone->label.c_str(),
                    strerror(err));
            jobs[i]->result.label = jobs[i]->phone->label;
            jobs[i]->result.status = "incomplete";
            jobs[i]->result.first_failure = "not run: no thread";
            jobs[i]->progress.done = true;
            std::lock_guard<std::mutex> g(shared.mu);
            shared.finished++;
        }
    }
    {
        std::unique_lock<std::mutex> lk(shared.mu);
        bool first = true;
        // Waking every 100 ms refreshes the running times even when no phone finishes; the draw
        // after the loop shows the final states.
        while (shared.finished < static_cast<int>(jobs.size())) {
            if (run.live) {
                draw(run, jobs, first);
                first = false;
            }
            shared.cv.wait_for(lk, std::chrono::milliseconds(100));
        }
        if (run.live) draw(run, jobs, first);
    }
    // finished is raised while a thread still holds the mutex, so reaching the count does not mean
    // the threads have let go of shared; the join does.
    for (joined_thread& t : threads) t.join();
    results->clear();
    // A run without phones returns 1, not success.
    bool all = !jobs.empty();
    for (const auto& j : jobs) {
        results->push_back(j->result);
        all = all && j->result.status == "passed";
    }
    return all ? 0 : 1;
}

void print_summary(FILE* out, const std::vector<PhoneResult>& results) {
    fprintf(out, "%-12s %-16s %-12s %6s %6s %9s  %s\n", "phone", "serial", "status", "passed", "failed", "time",
            "first failure");
    int passed = 0;
    for (const PhoneResult& r : results) {
        passed += r.status == "passed";
        fprintf(out, "%-12s %-16s %-12s %6d %6d %7.2f s  %s\n", r.label.c_str(), r.serial.empty() ? "-" : r.serial.c_str(),
                r.status.c_str(), r.passed, r.failed, static_cast<double>(r.elapsed_ms) / 1000.0,
                r.first_failure.c_str());
    }
    fprintf(out, "%d of %zu phones passed\n", passed, results.size());
}

}  // namespace linestation
