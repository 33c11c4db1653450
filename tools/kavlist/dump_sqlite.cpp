// The SQLite database of a dump, through the SQLite library.
#include "kavlist/dump_sqlite.h"

#include <sqlite3.h>

#include "platform/break_flag.h"

namespace kavlist {

namespace {

// Speed without giving up a sound result: no journal and no syncing, since
// a file that is not complete never takes its name, and a bounded page
// cache so that memory stays flat; index builds sort through temporary
// files beyond it.
constexpr const char* setup =
    "PRAGMA page_size=16384;"
    "PRAGMA journal_mode=OFF;"
    "PRAGMA synchronous=OFF;"
    "PRAGMA locking_mode=EXCLUSIVE;"
    "PRAGMA temp_store=FILE;"
    "PRAGMA cache_size=-8192;"
    "BEGIN;";

// A name as an SQL identifier.
std::string quoted(std::string_view name) {
    // A double quote inside the name is doubled, so a"b comes out as "a""b" and cannot end the
    // identifier early.
    std::string q = "\"";
    for (const char c : name) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + '"';
}

// The word must be exactly INTEGER: only then does SQLite make a column marked PRIMARY KEY the
// table's rowid, so that the record number needs no index of its own. Dates go in as TEXT, like
// text.
const char* sql_type(ColumnType t) {
    return t == ColumnType::integer || t == ColumnType::boolean ? "INTEGER" : "TEXT";
}

// Long statements (an index build) stop when a signal asks the program to end.
int interrupted(void*) {
    // Anything but 0 makes SQLite abandon the running statement with an error, which then reaches
    // the caller through fail() like other errors.
    return platform::termination_signal() != 0;
}

class SqliteSink : public DumpSink {
  public:
    explicit SqliteSink(sqlite3* db) : db_(db) {}
    ~SqliteSink() override {
        // The statement goes first, since sqlite3_close refuses a connection that still has one.
        // Both calls accept null, so this also works after end_table() or finish() has cleared the
        // members.
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }

    bool start(std::string& error) {
        // SQLite calls the handler about once per 10000 steps of its virtual machine. It is set
        // before the setup runs, so it covers each later statement as well.
        sqlite3_progress_handler(db_, 10000, interrupted, nullptr);
        return exec(setup, error);
    }

    // Builds both statements in one pass over the columns, so that parameter i + 1 of the insert
    // belongs to column i. Three columns give VALUES (?,?,?).
    bool begin_table(const Table& table, std::string& error) override {
        std::string create = "CREATE TABLE " + quoted(table.name) + " (";
        std::string insert = "INSERT INTO " + quoted(table.name) + " VALUES (";
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            const Column& c = table.columns[i];
            if (i > 0) {
                create += ", ";
                insert += ",";
            }
            create += quoted(c.name) + " " + sql_type(c.type);
            if (c.primary_key) create += " PRIMARY KEY";
            insert += "?";
        }
        create += ")";
        insert += ")";
        if (!exec(create.c_str(), error)) return false;
        // The table has to exist before the insert can be prepared. The pointer is overwritten
        // here, so end_table() must have finalized the previous table's statement.
        if (sqlite3_prepare_v2(db_, insert.c_str(), -1, &insert_, nullptr) != SQLITE_OK)
            return fail(error);
        // The index statements are only written down here and run in end_table(). Building an
        // index over loaded rows is one sort, where keeping it current would cost a search per
        // row.
        indexes_.clear();
        for (const Index& x : table.indexes) {
            std::string sql = "CREATE INDEX " + quoted(x.name) + " ON " + quoted(table.name) + " (";
            for (std::size_t i = 0; i < x.columns.size(); ++i)
                sql += (i > 0 ? ", " : "") + quoted(x.columns[i]);
            indexes_.push_back(sql + ")");
        }
        return true;
    }

    bool row(std::span<const Value> cells, std::string& error) override {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // SQLite counts parameters from 1.
            const int at = static_cast<int>(i) + 1;
            const Value& v = cells[i];
            int rc = SQLITE_OK;
            if (v.kind == Value::Kind::integer) {
                rc = sqlite3_bind_int64(insert_, at, v.integer);
            } else if (v.kind == Value::Kind::text) {
                // A null pointer would bind NULL; an empty text stays text.
                rc = sqlite3_bind_text(insert_, at, v.text.empty() ? "" : v.text.data(),
                                       static_cast<int>(v.text.size()), SQLITE_STATIC);
            } else {
                rc = sqlite3_bind_null(insert_, at);
            }
            if (rc != SQLITE_OK) return fail(error);
        }
        // SQLITE_STATIC means SQLite keeps the pointer without copying the text. That holds
        // because the step runs before this call returns, while the cells' views are still valid.
        const int rc = sqlite3_step(insert_);
        // Without the reset the next row could not bind its values. It comes before the result is
        // judged, so it happens after a failed step too.
        sqlite3_reset(insert_);
        return rc == SQLITE_DONE || fail(error);
    }

    bool end_table(std::string& error) override {
        sqlite3_finalize(insert_);
        // Cleared so that the destructor does not finalize the same statement again.
        insert_ = nullptr;
        for (const std::string& sql : indexes_)
            if (!exec(sql.c_str(), error)) return false;
        return true;
    }

    bool finish(std::string& error) override {
        // Ends the transaction that the setup began in start(). Closing here and not in the
        // destructor lets a failure still be reported.
        if (!exec("COMMIT", error)) return false;
        const int rc = sqlite3_close(db_);
        db_ = nullptr;
        if (rc != SQLITE_OK) {
            error = "the database could not be closed: " + std::string(sqlite3_errstr(rc));
            return false;
        }
        return true;
    }

  private:
    bool exec(const char* sql, std::string& error) {
        return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK || fail(error);
    }
    bool fail(std::string& error) {
        error = sqlite3_errmsg(db_);
        return false;
    }

    sqlite3* db_;
    sqlite3_stmt* insert_ = nullptr;
    std::vector<std::string> indexes_;
};

}  // namespace

std::unique_ptr<DumpSink> make_sqlite_sink(const std::string& path, std::string& error) {
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails; it carries the message
        // and must still be closed. It is null when there was no memory for it, so the code's
        // general text is used.
        error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return nullptr;
    }
    // From here the sink owns the connection, so a failed start() closes it through the
    // destructor.
    auto sink = std::make_unique<SqliteSink>(db);
    if (!sink->start(error)) return nullptr;
    return sink;
}

}  // namespace kavlist
