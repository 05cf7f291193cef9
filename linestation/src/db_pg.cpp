// A PostgreSQL server shared by the stations, through libpq's C API.
#include <libpq-fe.h>

#include <map>

#include "db.h"

namespace linestation {
namespace {

// Each distinct SQL text is prepared on the server the first time exec meets it and run by name
// from then on. Prepared names belong to one connection, so the map lives exactly as long as the
// connection, which this object owns and closes.
class PgDb : public Db {
public:
    explicit PgDb(PGconn* c) : conn_(c) {}
    ~PgDb() override { PQfinish(conn_); }
    const char* kind() const override { return "postgresql"; }
    const char* begin_schema_sql() const override { return "BEGIN"; }
    // An advisory lock of the transaction: it works before any table exists.
    const char* lock_schema_sql() const override { return "SELECT pg_advisory_xact_lock(7331031)"; }

    int exec(const std::string& sql, const std::vector<Param>& params, Rows* rows) override {
        const std::string* name = prepared(sql);
        if (name == nullptr) return -1;
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size(), nullptr);
        // `values` points into `texts`, which is sized beforehand so that no string moves while
        // the pointers are in use. A null parameter keeps its null pointer, which libpq sends as
        // SQL NULL; an empty text is sent as an empty string.
        for (size_t i = 0; i < params.size(); i++) {
            if (params[i].kind == Param::null) continue;
            texts[i] = params[i].kind == Param::integer ? std::to_string(params[i].i) : params[i].s;
            values[i] = texts[i].c_str();
        }
        PGresult* r = PQexecPrepared(conn_, name->c_str(), static_cast<int>(params.size()), values.data(), nullptr,
                                     nullptr, 0);
        const ExecStatusType s = PQresultStatus(r);
        // A statement without rows ends in COMMAND_OK and a query in TUPLES_OK, even when it finds
        // no rows. The message belongs to the result, so it is copied before PQclear frees it.
        if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
            error_ = PQresultErrorMessage(r);
            while (!error_.empty() && error_.back() == '\n') error_.pop_back();
            PQclear(r);
            return -1;
        }
        if (rows != nullptr) {
            rows->clear();
            for (int t = 0; t < PQntuples(r); t++) {
                std::vector<std::string> row;
                // PQgetvalue gives an empty string for NULL, which is what Rows promises.
                for (int c = 0; c < PQnfields(r); c++) row.emplace_back(PQgetvalue(r, t, c));
                rows->push_back(std::move(row));
            }
        }
        PQclear(r);
        return 0;
    }

private:
    const std::string* prepared(const std::string& sql) {
        auto it = names_.find(sql);
        if (it != names_.end()) return &it->second;
        // Names follow the map's size: ls0, then ls1. A failed prepare adds no entry, so the next
        // attempt takes the same number.
        const std::string name = "ls" + std::to_string(names_.size());
        const std::string text = dialect_sql(sql, true, "BIGSERIAL PRIMARY KEY");
        PGresult* r = PQprepare(conn_, name.c_str(), text.c_str(), 0, nullptr);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        if (!ok) {
            error_ = std::string(PQresultErrorMessage(r)) + " in: " + text;
            while (!error_.empty() && error_.back() == '\n') error_.pop_back();
        }
        PQclear(r);
        if (!ok) return nullptr;
        // Map nodes do not move on insertion, so a returned pointer stays good while other
        // statements are added.
        return &(names_[sql] = name);
    }

    PGconn* conn_;
    std::map<std::string, std::string> names_;
};

// libpq prints server notices (a table that exists already) on stderr unless told otherwise.
void quiet(void*, const char*) {}

}  // namespace

// A file path that holds "=" counts as a connection string too: "a=b.db" goes to PostgreSQL.
bool is_postgres_spec(const std::string& spec) {
    return spec.rfind("postgres://", 0) == 0 || spec.rfind("postgresql://", 0) == 0 ||
           spec.find('=') != std::string::npos;
}

std::unique_ptr<Db> open_postgres(const std::string& conninfo, std::string* error) {
    PGconn* c = PQconnectdb(conninfo.c_str());
    if (c == nullptr || PQstatus(c) != CONNECTION_OK) {
        std::string why = c != nullptr ? PQerrorMessage(c) : "out of memory";
        while (!why.empty() && why.back() == '\n') why.pop_back();
        *error = "cannot connect to the PostgreSQL server: " + why;
        // A failed connection still has an object to free, and PQfinish accepts null. Its message
        // was copied above.
        PQfinish(c);
        return nullptr;
    }
    PQsetNoticeProcessor(c, quiet, nullptr);
    return std::make_unique<PgDb>(c);
}

// With `numbered`, "a = ? AND b = ?" becomes "a = $1 AND b = $2". Quotes are not parsed, so a "?"
// inside a string literal would be numbered as well; such text belongs in a parameter.
std::string dialect_sql(const std::string& sql, bool numbered, const char* id_type) {
    std::string out;
    int n = 0;
    for (size_t i = 0; i < sql.size(); i++) {
        if (sql[i] == '?' && numbered) {
            out += "$" + std::to_string(++n);
        } else if (sql.compare(i, 4, "{id}") == 0) {
            out += id_type;
            // Together with the loop's own step this passes the four characters of "{id}".
            i += 3;
        } else {
            out += sql[i];
        }
    }
    return out;
}

}  // namespace linestation
