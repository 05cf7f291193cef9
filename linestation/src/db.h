// The results database: one small interface, two implementations (SQLite, the
// embedded default, and PostgreSQL for a server the stations share). Every
// statement is prepared once and run with bound parameters; the SQL text uses
// "?" placeholders and names the id column type "{id}", which each dialect
// fills in.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace linestation {

struct Param {
    enum Kind { null, integer, text } kind = null;
    int64_t i = 0;
    std::string s;
    static Param of(int64_t v) { return {integer, v, {}}; }
    static Param of(const std::string& v) { return {text, 0, v}; }
    static Param none() { return {}; }
};

// Rows of a query, each value as text ("" for NULL).
using Rows = std::vector<std::vector<std::string>>;

class Db {
public:
    virtual ~Db() = default;
    virtual const char* kind() const = 0;  // "sqlite" or "postgresql"
    // One statement with `params`; its rows into `rows` when given. 0, or -1
    // with the reason in error().
    virtual int exec(const std::string& sql, const std::vector<Param>& params = {}, Rows* rows = nullptr) = 0;
    // The statement that starts a transaction that holds the schema against
    // other stations migrating at the same time.
    virtual const char* begin_schema_sql() const = 0;
    // A statement that then holds the schema until the transaction ends, or null.
    virtual const char* lock_schema_sql() const = 0;
    const std::string& error() const { return error_; }

protected:
    std::string error_;
};

// A SQLite file (made when missing) or, for a text that begins with
// "postgres://", "postgresql://" or holds "=", a PostgreSQL connection
// string. Null with the reason in `error` when it cannot be opened.
std::unique_ptr<Db> open_sqlite(const std::string& path, std::string* error);
std::unique_ptr<Db> open_postgres(const std::string& conninfo, std::string* error);
bool is_postgres_spec(const std::string& spec);

// The SQL of `sql` for a dialect: "?" placeholders numbered "$1".. for
// PostgreSQL, "{id}" replaced by `id_type`.
std::string dialect_sql(const std::string& sql, bool numbered, const char* id_type);

}  // namespace linestation
