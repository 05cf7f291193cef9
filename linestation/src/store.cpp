/*
 * Keeps runs and steps in a database through two paths. Run starts, run ends, queries and
 * migrations execute in the caller's thread under mu_, while steps go into a queue that one writer
 * thread empties in batches under queue_mu_. A failed batch is remembered by run id, so later
 * add_step and end_run calls for those runs are refused. open_store migrates the schema before
 * handing the store out, and the other calls rely on those tables.
 */
#include "store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/owners.h"

namespace linestation {
namespace {

// The schema, one version after another: each entry holds the statements
// that take the schema from the version before to its own. Never change an
// entry that has shipped; add the next one.
const std::vector<std::vector<const char*>> kMigrations = {
    // 1: runs and steps.
    {
        "CREATE TABLE runs (id {id}, session TEXT NOT NULL, station TEXT NOT NULL, plan TEXT NOT NULL,"
        " stage TEXT NOT NULL, phone TEXT NOT NULL, endpoint TEXT NOT NULL, serial TEXT, version_text TEXT,"
        " started_ms BIGINT NOT NULL, ended_ms BIGINT, status TEXT NOT NULL, complete INTEGER NOT NULL DEFAULT 0,"
        " steps_passed INTEGER NOT NULL DEFAULT 0, steps_failed INTEGER NOT NULL DEFAULT 0, note TEXT)",
        "CREATE TABLE steps (id {id}, run_id BIGINT NOT NULL REFERENCES runs(id), seq INTEGER NOT NULL,"
        " name TEXT NOT NULL, cmd INTEGER NOT NULL, request TEXT NOT NULL, link TEXT NOT NULL, result INTEGER,"
        " response TEXT, verdict TEXT NOT NULL, reason TEXT, started_ms BIGINT NOT NULL,"
        " elapsed_us BIGINT NOT NULL, UNIQUE (run_id, seq))",
        "CREATE INDEX runs_started ON runs (started_ms)",
        "CREATE INDEX steps_run ON steps (run_id)",
    },
};

}  // namespace

// The thread starts in the body, when the members it uses already exist.
Store::Store(std::unique_ptr<Db> db) : db_(std::move(db)) {
    if (const int err = writer_.start(writer_main, this); err != 0) {
        // Without the writer steps are refused (add_step's callers log it), never lost silently.
        fprintf(stderr, "linestation: cannot start the database writer: %s\n", strerror(err));
        error_ = std::string("no database writer: ") + strerror(err);
        writer_ok_ = false;
    }
}

Store::~Store() {
    {
        std::lock_guard<std::mutex> g(queue_mu_);
        // Set under the mutex so the writer cannot miss it between testing its condition and going
        // to sleep.
        stopping_ = true;
        queued_.notify_all();
    }
    writer_.join();  // what is queued is committed first
}

// Returns a copy taken under the lock. It is the latest failure of any thread, so with several
// phones active it may not be the caller's own.
std::string Store::error() {
    mutex_guard g(&mu_);
    return error_;
}

// Holds mu_ from BEGIN to COMMIT, so no other thread's statement can slip into the transaction.
// Only the last statement fills last_rows; with a single INSERT ... RETURNING that is the
// statement itself.
int Store::in_transaction(const std::vector<std::pair<std::string, std::vector<Param>>>& statements,
                          Rows* last_rows) {
    mutex_guard g(&mu_);
    if (db_->exec("BEGIN") != 0) {
        error_ = db_->error();
        return -1;
    }
    for (size_t i = 0; i < statements.size(); i++) {
        if (db_->exec(statements[i].first, statements[i].second, i + 1 == statements.size() ? last_rows : nullptr) !=
            0) {
            // Copied before the ROLLBACK, which runs on the same connection, so the reason kept is
            // that of the failed statement.
            error_ = db_->error();
            db_->exec("ROLLBACK");
            return -1;
        }
    }
    if (db_->exec("COMMIT") != 0) {
        error_ = db_->error();
        db_->exec("ROLLBACK");
        return -1;
    }
    return 0;
}

// The table gains a row per applied version, so the maximum is the current one; 0 means none
// applied, and -1 that the query failed.
int Store::schema_version() {
    Rows rows;
    if (query("SELECT COALESCE(MAX(version), 0) FROM schema_version", {}, &rows) != 0 || rows.empty()) return -1;
    return static_cast<int>(strtol(rows[0][0].c_str(), nullptr, 10));
}

// Calls db_ directly: query() and in_transaction() would lock mu_ a second time, and it is not
// recursive. The version check, the changes and the new version rows share one transaction, so a
// failure leaves the old version in place.
int Store::migrate() {
    mutex_guard g(&mu_);
    auto fail = [&] {
        error_ = db_->error();
        db_->exec("ROLLBACK");
        return -1;
    };
    // Stations that start at once against one database take turns here,
    // from before the version table exists.
    if (db_->exec(db_->begin_schema_sql()) != 0) return fail();
    // A null lock statement means that beginning the transaction is enough for this database.
    if (const char* lock = db_->lock_schema_sql(); lock != nullptr && db_->exec(lock) != 0) return fail();
    if (db_->exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)") != 0) return fail();
    Rows rows;
    if (db_->exec("SELECT COALESCE(MAX(version), 0) FROM schema_version", {}, &rows) != 0) return fail();
    const int have = rows.empty() ? 0 : static_cast<int>(strtol(rows[0][0].c_str(), nullptr, 10));
    // A schema from a newer program is refused rather than used, since its tables may differ from
    // what the statements here expect.
    if (have > kSchemaVersion) {
        db_->exec("ROLLBACK");
        error_ = "the database's schema is version " + std::to_string(have) + ", newer than this program's " +
                 std::to_string(kSchemaVersion);
        return -1;
    }
    // Version v is entry v - 1. A new database has 0, so entry 0 runs and version 1 is recorded;
    // one already at 1 skips the loop. kMigrations therefore needs at least kSchemaVersion
    // entries.
    for (int v = have + 1; v <= kSchemaVersion; v++) {
        for (const char* sql : kMigrations[static_cast<size_t>(v - 1)])
            if (db_->exec(sql) != 0) return fail();
        if (db_->exec("INSERT INTO schema_version (version) VALUES (?)", {Param::of(int64_t{v})}) != 0) return fail();
    }
    if (db_->exec("COMMIT") != 0) return fail();
    return 0;
}

// The row is committed as running and not complete, which is what remains if the program dies
// before end_run.
int64_t Store::begin_run(const RunRow& r) {
    Rows rows;
    if (in_transaction({{"INSERT INTO runs (session, station, plan, stage, phone, endpoint, started_ms, status, complete)"
                         " VALUES (?, ?, ?, ?, ?, ?, ?, 'running', 0) RETURNING id",
                         {Param::of(r.session), Param::of(r.station), Param::of(r.plan), Param::of(r.stage),
                          Param::of(r.phone), Param::of(r.endpoint), Param::of(r.started_ms)}}},
                       &rows) != 0)
        return -1;
    if (rows.empty()) return -1;
    const long long id = strtoll(rows[0][0].c_str(), nullptr, 10);
    return id > 0 ? id : -1;
}

// 0 means queued, not stored. The caller learns of a failed commit at a later add_step or at
// end_run.
int Store::add_step(int64_t run, const StepRow& s) {
    std::lock_guard<std::mutex> g(queue_mu_);
    if (!writer_ok_) return -1;
    for (int64_t f : failed_runs_)
        if (f == run) return -1;
    queue_.emplace_back(run, s);
    queued_.notify_one();
    return 0;
}

void* Store::writer_main(void* self) {
    static_cast<Store*>(self)->write_steps();
    return nullptr;
}

void Store::write_steps() {
    std::unique_lock<std::mutex> lk(queue_mu_);
    for (;;) {
        queued_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, nothing left
        std::vector<std::pair<int64_t, StepRow>> batch;
        // Taking the whole queue at once lets steps that arrive during a slow commit gather into
        // the next batch.
        batch.swap(queue_);
        // Set before the mutex is released: the queue is now empty, and without this flag end_run
        // would take the batch for committed.
        committing_ = true;
        lk.unlock();
        std::vector<std::pair<std::string, std::vector<Param>>> statements;
        for (const auto& [run, st] : batch) {
            statements.push_back(
                {"INSERT INTO steps (run_id, seq, name, cmd, request, link, result, response, verdict, reason,"
                 " started_ms, elapsed_us) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 {Param::of(run), Param::of(int64_t{st.seq}), Param::of(st.name), Param::of(int64_t{st.cmd}),
                  Param::of(st.request), Param::of(st.link),
                  st.has_result ? Param::of(int64_t{st.result}) : Param::none(), Param::of(st.response),
                  Param::of(st.verdict), Param::of(st.reason), Param::of(st.started_ms), Param::of(st.elapsed_us)}});
        }
        // The batch can hold steps of several phones, and one bad insert rolls them all back; that
        // is why every run in it is marked failed below.
        const int rc = in_transaction(statements, nullptr);
        if (rc != 0) fprintf(stderr, "linestation: %zu steps not stored: %s\n", batch.size(), error().c_str());
        lk.lock();
        if (rc != 0)
            for (const auto& b : batch) failed_runs_.push_back(b.first);
        committing_ = false;
        // Several phones may be waiting in end_run, so all are woken.
        committed_.notify_all();
    }
}

int Store::end_run(int64_t run, const RunEnd& e) {
    {
        std::unique_lock<std::mutex> lk(queue_mu_);
        // Waits for the whole queue to drain, other runs' steps included. The block then releases
        // queue_mu_, so phones can keep queuing while the end is written.
        committed_.wait(lk, [&] { return queue_.empty() && !committing_; });
        for (int64_t f : failed_runs_)
            if (f == run) return -1;
    }
    // An empty text is stored as NULL, so a serial never read differs from a value.
    auto opt = [](const std::string& v) { return v.empty() ? Param::none() : Param::of(v); };
    return in_transaction({{"UPDATE runs SET status = ?, complete = ?, serial = ?, version_text = ?, note = ?,"
                            " steps_passed = ?, steps_failed = ?, ended_ms = ? WHERE id = ?",
                            {Param::of(e.status), Param::of(int64_t{e.complete ? 1 : 0}), opt(e.serial),
                             opt(e.version_text), opt(e.note), Param::of(int64_t{e.passed}),
                             Param::of(int64_t{e.failed}), Param::of(e.ended_ms), Param::of(run)}}},
                          nullptr);
}

int Store::query(const std::string& sql, const std::vector<Param>& params, Rows* rows) {
    mutex_guard g(&mu_);
    if (db_->exec(sql, params, rows) != 0) {
        error_ = db_->error();
        return -1;
    }
    return 0;
}

std::unique_ptr<Store> open_store(const std::string& spec, std::string* error) {
    std::unique_ptr<Db> db = is_postgres_spec(spec) ? open_postgres(spec, error) : open_sqlite(spec, error);
    if (db == nullptr) return nullptr;
    auto store = std::make_unique<Store>(std::move(db));
    // On failure the message is copied before the store is destroyed.
    if (store->migrate() != 0) {
        *error = "cannot bring the database's schema up to date: " + store->error();
        return nullptr;
    }
    return store;
}

}  // namespace linestation
