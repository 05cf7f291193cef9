// The embedded database: one SQLite file.
#include <sqlite3.h>

#include <map>

#include "db.h"

namespace linestation {
namespace {

// Owns the connection and a cache of compiled statements keyed by the SQL text before translation.
// A cached statement has to be left reset and without bindings after each exec, because the next
// call with the same text starts from it.
class SqliteDb : public Db {
public:
    explicit SqliteDb(sqlite3* db) : db_(db) {}
    ~SqliteDb() override {
        // Statements go first: sqlite3_close refuses to close a connection that still has
        // unfinalized ones.
        for (auto& [sql, st] : statements_) sqlite3_finalize(st);
        sqlite3_close(db_);
    }
    const char* kind() const override { return "sqlite"; }
    const char* begin_schema_sql() const override { return "BEGIN IMMEDIATE"; }  // the file's write lock
    const char* lock_schema_sql() const override { return nullptr; }

    int exec(const std::string& sql, const std::vector<Param>& params, Rows* rows) override {
        sqlite3_stmt* st = prepared(sql);
        if (st == nullptr) return -1;
        for (size_t i = 0; i < params.size(); i++) {
            // SQLite counts parameters from 1, the vector from 0.
            const int idx = static_cast<int>(i + 1);
            const Param& p = params[i];
            // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the binding does not
            // depend on the caller's string.
            int rc = p.kind == Param::integer ? sqlite3_bind_int64(st, idx, p.i)
                     : p.kind == Param::text  ? sqlite3_bind_text(st, idx, p.s.data(), static_cast<int>(p.s.size()),
                                                                  SQLITE_TRANSIENT)
                                              : sqlite3_bind_null(st, idx);
            if (rc != SQLITE_OK) return fail(st);
        }
        if (rows != nullptr) rows->clear();
        for (;;) {
            const int rc = sqlite3_step(st);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) return fail(st);
            // Without `rows` the statement is still stepped to its end, so that its whole effect
            // takes place.
            if (rows == nullptr) continue;
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(st); c++) {
                // The text is fetched before its size, because fetching may convert the value and
                // sqlite3_column_bytes then counts the converted form. A NULL gives a null pointer
                // and size 0, stored as "".
                const unsigned char* t = sqlite3_column_text(st, c);
                row.emplace_back(t != nullptr ? reinterpret_cast<const char*>(t) : "",
                                 static_cast<size_t>(sqlite3_column_bytes(st, c)));
            }
            rows->push_back(std::move(row));
        }
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        return 0;
    }

private:
    sqlite3_stmt* prepared(const std::string& sql) {
        auto it = statements_.find(sql);
        if (it != statements_.end()) return it->second;
        const std::string text = dialect_sql(sql, false, "INTEGER PRIMARY KEY AUTOINCREMENT");
        sqlite3_stmt* st = nullptr;
        // Only a statement that compiled is cached; one that failed is compiled again on the next
        // call, for instance after its table has been made.
        if (sqlite3_prepare_v2(db_, text.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            error_ = std::string(sqlite3_errmsg(db_)) + " in: " + text;
            return nullptr;
        }
        statements_[sql] = st;
        return st;
    }
    int fail(sqlite3_stmt* st) {
        // The message is copied before the cleanup calls, which use the same connection. The reset
        // also ends the statement's hold on its locks.
        error_ = sqlite3_errmsg(db_);
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        return -1;
    }

    sqlite3* db_;
    std::map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace

std::unique_ptr<Db> open_sqlite(const std::string& path, std::string* error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        *error = "cannot open the database " + path + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
        // SQLite usually hands out a handle even when opening fails, and it must be closed;
        // closing null does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    // A locked file is retried for up to 10000 ms before a statement fails as busy.
    sqlite3_busy_timeout(db, 10000);  // another station process on the same file
    // From here the object owns the handle, so the early return below closes it.
    std::unique_ptr<Db> d = std::make_unique<SqliteDb>(db);
    // The write-ahead log lets a report read while a run writes; a commit
    // then needs no sync of its own, and a crash still loses no committed step
    // once the log is checkpointed.
    Rows rows;
    if (d->exec("PRAGMA journal_mode=WAL", {}, &rows) != 0 || d->exec("PRAGMA synchronous=NORMAL") != 0 ||
        d->exec("PRAGMA foreign_keys=ON") != 0) {
        *error = "cannot set up the database " + path + ": " + d->error();
        return nullptr;
    }
    return d;
}

}  // namespace linestation
