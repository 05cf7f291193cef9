// What a station keeps: runs (one per phone and plan) and their steps, in the
// results database, each write in a transaction of its own so that nothing is
// stored half. A run row is written first (status "running", not complete),
// each step when it is done, and the run's end last; a run whose end never
// came stays incomplete.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/thread.h"
#include "db.h"

namespace linestation {

inline constexpr int kSchemaVersion = 1;

struct RunRow {
    std::string session, station, plan, stage, phone, endpoint;
    int64_t started_ms = 0;
};

struct StepRow {
    int seq = 0;
    std::string name;
    int cmd = 0;
    std::string request;   // the bytes sent, in hex
    std::string link;      // link_status_name
    bool has_result = false;
    int32_t result = 0;
    std::string response;  // the answer's data bytes, in hex
    std::string verdict;   // "pass", "fail", "timeout", "lost"
    std::string reason;
    int64_t started_ms = 0;
    int64_t elapsed_us = 0;
};

struct RunEnd {
    std::string status;  // "passed", "failed", "incomplete", "unreachable"
    bool complete = false;
    std::string serial, version_text, note;
    int passed = 0, failed = 0;
    int64_t ended_ms = 0;
};

// The database of a station, safe to use from the phones' threads at once:
// one transaction at a time.
class Store {
public:
    explicit Store(std::unique_ptr<Db> db);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Brings the schema to kSchemaVersion. 0 or -1 (error()).
    int migrate();
    int schema_version();
    // The new run's id, or -1.
    int64_t begin_run(const RunRow& r);
    // Queues a step for the writer thread, which commits every step queued
    // while its last commit ran in one transaction: no phone waits for the
    // database or for another phone's commit. -1 when an earlier step of the
    // run could not be stored.
    int add_step(int64_t run, const StepRow& s);
    // Waits until the run's steps are committed, then stores its end. -1 when
    // a step or the end could not be stored (the run then stays incomplete).
    int end_run(int64_t run, const RunEnd& e);
    // A query for the reports, under the same lock.
    int query(const std::string& sql, const std::vector<Param>& params, Rows* rows);

    const char* kind() const { return db_->kind(); }
    std::string error();

private:
    int in_transaction(const std::vector<std::pair<std::string, std::vector<Param>>>& statements, Rows* last_rows);

    static void* writer_main(void* self);
    void write_steps();

    std::unique_ptr<Db> db_;
    std::mutex queue_mu_;  // the steps waiting for their commit, the runs whose steps failed
    std::condition_variable queued_, committed_;
    std::vector<std::pair<int64_t, StepRow>> queue_;
    std::vector<int64_t> failed_runs_;
    bool committing_ = false, stopping_ = false, writer_ok_ = true;
    joined_thread writer_;
    pthread_mutex_t mu_ = PTHREAD_MUTEX_INITIALIZER;
    std::string error_;
};

// Opens the database `spec` names (a SQLite file, or a PostgreSQL connection
// string) and brings its schema up to date. Null with the reason in `error`.
std::unique_ptr<Store> open_store(const std::string& spec, std::string* error);

}  // namespace linestation
