// The postgres format of `kavlist dump`: scripts loaded into a real
// PostgreSQL server (one throw-away cluster for the whole program) and read
// back, and the cells the format refuses.
#include "kavlist/dump_postgres.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "datafile/declaration.h"
#include "kavlist/dump_fixture.h"
#include "kavlist/dump_tables.h"
#include "support/postgres_cluster.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

using kavlist::Column;
using kavlist::ColumnType;
using kavlist::Index;
using kavlist::Table;
using kavlist::Value;
using testing_support::hex;
using testing_support::PostgresCluster;

// Borrowed from ServerEnvironment, which owns the server; it is set only between SetUp and
// TearDown, so nothing outside a running test may use it.
PostgresCluster* cluster = nullptr;

// The server for every test; a server that cannot start fails the program.
class ServerEnvironment : public testing::Environment {
  public:
    // FAIL returns at once and leaves `cluster` null. GoogleTest runs no tests after a fatal
    // failure in a global environment, so none of them meets the null pointer.
    void SetUp() override {
        server_ = std::make_unique<PostgresCluster>();
        std::string error;
        if (!server_->start(error)) FAIL() << "the PostgreSQL test server: " << error;
        cluster = server_.get();
    }
    // The shared pointer is cleared first, so it never refers to a server that is already
    // destroyed.
    void TearDown() override {
        cluster = nullptr;
        server_.reset();
    }

  private:
    std::unique_ptr<PostgresCluster> server_;
};
// Registration happens while the program's globals are initialised, before the tests are run.
// GoogleTest takes ownership of the object, so it must not be deleted here.
testing::Environment* const environment = testing::AddGlobalTestEnvironment(new ServerEnvironment);

// Keeps what the sink writes; can be told to refuse after some bytes.
class StringOut : public kavlist::TextOut {
  public:
    // A write is taken whole or refused whole: one that would pass the limit leaves `text` as it
    // was. With a limit of 0 the first write that is not empty fails.
    bool write(std::string_view bytes, std::string& error) override {
        if (limit && text.size() + bytes.size() > *limit) {
            error = "no space left on device";
            return false;
        }
        text.append(bytes);
        return true;
    }
    std::string text;
    // Unset means no limit, which differs from 0.
    std::optional<std::size_t> limit;
};

// Each row holds one cell for each column of `table`, in the same order; the refusal tests break
// this on purpose.
struct TableRows {
    Table table;
    std::vector<std::vector<Value>> rows;
};

// The whole script for these tables, or the sink's first error.
bool dump(const std::vector<TableRows>& tables, StringOut& out, std::string& error) {
    // The sink is driven in a fixed order: begin_table, its rows and end_table for each table,
    // then finish once. The first call to return false ends the dump with its message in `error`,
    // and `out` keeps what was written until then.
    const auto sink = kavlist::make_postgres_sink(out);
    for (const TableRows& t : tables) {
        if (!sink->begin_table(t.table, error)) return false;
        for (const auto& r : t.rows)
            if (!sink->row(r, error)) return false;
        if (!sink->end_table(error)) return false;
    }
    return sink->finish(error);
}

// A fresh database holding the script of these tables.
void load(const std::string& database, const std::vector<TableRows>& tables) {
    // The script is built in full before the database is made, so a sink error is reported without
    // involving the server. The assertions here only leave this function, which is why callers
    // wrap it in ASSERT_NO_FATAL_FAILURE.
    StringOut out;
    std::string error;
    ASSERT_TRUE(dump(tables, out, error)) << error;
    std::string why;
    ASSERT_TRUE(cluster->fresh_database(database, why)) << why;
    const testing_support::TempDir dir;
    dir.write("dump.sql", out.text);
    const auto r = cluster->load(database, dir.file("dump.sql"));
    // The script can run to megabytes, so a failure shows only its first 4000 bytes.
    ASSERT_EQ(r.exit, 0) << r.err << "\n" << out.text.substr(0, 4000);
}

std::string query(const std::string& database, const std::string& sql) {
    const auto r = cluster->query(database, sql);
    // A failed query does not stop the test; the caller goes on to compare whatever output there
    // was. In that output, cells are separated by | and each row ends with a line break.
    EXPECT_EQ(r.exit, 0) << sql << "\n" << r.err;
    return r.out;
}

Table cells_table() {
    return {"cells", {{"id", ColumnType::integer, true}, {"v", ColumnType::text}}, {}};
}

TEST(PostgresDump, TextComesBackByteForByte) {
    // 3 << 20 is 3145728 bytes in a single cell.
    const std::string big(3 << 20, 'x');  // larger than a block of output
    const std::vector<std::optional<std::string>> cases = {
        std::nullopt,
        "",
        "\\N",  // the text, not a null
        "plain",
        "back\\slash\\",
        "\\.",  // the end-of-data line, as a value
        "tab\there\t",
        "line\nbreak\n",
        "cr\rand crlf\r\n",
        std::string("\x01\x07\x08\x0b\x0c\x1b\x1f\x7f", 8),
        "O'Brien, \"Bob\"; a|b",
        "\xc3\xa9\xc3\xbc\xc3\x9f \xe2\x96\x91\xe2\x95\xac \xe2\x82\xac \xf0\x9f\x98\x80",
        big,
    };
    // Row numbers start at 1, so the case at index i is read back as id i + 1.
    TableRows t{cells_table(), {}};
    for (std::size_t i = 0; i < cases.size(); ++i)
        t.rows.push_back({Value::number(static_cast<std::int64_t>(i + 1)),
                          cases[i] ? Value::string(*cases[i]) : Value::none()});
    ASSERT_NO_FATAL_FAILURE(load("text_cells", {t}));
    std::string want;
    // Hex digits hold no "n", so "null" cannot be mistaken for a value. The null gives "1|null",
    // the empty text "2|" and the text \N gives "3|5c4e", which keeps the three apart.
    for (std::size_t i = 0; i < cases.size(); ++i)
        want += std::to_string(i + 1) + "|" + (cases[i] ? hex(*cases[i]) : "null") + "\n";
    // The server sends the texts as hex because tabs, line breaks and | inside them would
    // otherwise blur the rows and cells of the query's output.
    EXPECT_EQ(query("text_cells",
                    "SELECT id, coalesce(encode(convert_to(v, 'UTF8'), 'hex'), 'null') "
                    "FROM cells ORDER BY id"),
              want);
}

// Many rows cross many blocks of output; every one arrives once.
TEST(PostgresDump, EveryRowOfALargeTableArrives) {
    TableRows t{cells_table(), {}};
    std::vector<std::string> texts;
    constexpr int n = 60000;
    texts.reserve(n);
    for (int i = 1; i <= n; ++i) texts.push_back("row " + std::to_string(i) + "\twith a tab");
    // Each text carries its own row number, so the query can tell a misplaced text from a correct
    // one.
    for (int i = 1; i <= n; ++i) t.rows.push_back({Value::number(i), Value::string(texts[i - 1])});
    ASSERT_NO_FATAL_FAILURE(load("many_rows", {t}));
    // The counts catch lost or repeated rows, min and max the ends of the range, and bool_and a
    // text that landed beside another row's id.
    EXPECT_EQ(query("many_rows",
                    "SELECT count(*), count(DISTINCT v), min(id), max(id), "
                    "bool_and(v = 'row ' || id || E'\\twith a tab') FROM cells"),
              "60000|60000|1|60000|t\n");
}

// Two tables as the dump makes them: typed columns, the record number as
// the primary key, the indexes, names lower-cased and quoted.
std::vector<TableRows> list_tables() {
    // The last two columns test quoting: one name is a reserved word of SQL, the other holds a
    // double quote and a blank. The second index covers two columns, whose order must survive.
    Table dbase{"DBASE",
                {{"RECNO", ColumnType::integer, true},
                 {"NAME", ColumnType::text},
                 {"U2", ColumnType::integer},
                 {"DATSNT", ColumnType::date},
                 {"DATSNT_SERIAL", ColumnType::integer},
                 {"DELETED", ColumnType::boolean},
                 {"select", ColumnType::text},
                 {"we\"ird name", ColumnType::text}},
                {{"dbase_k_nam", {"NAME"}}, {"dbase_k_two", {"U2", "NAME"}}}};
    // A second table shows that the script moves on properly after the first one's rows and
    // indexes.
    Table system{"SYSTEM",
                 {{"RECNO", ColumnType::integer, true}, {"REC", ColumnType::text}},
                 {{"system_k_rec", {"REC"}}}};
    // Dates are handed over as ISO text and flags as the numbers 0 and 1. The U2 cells are the two
    // ends of a 32-bit integer and a null, and the record numbers jump from 2 to 7, so they cannot
    // come from counting rows.
    return {
        {dbase,
         {
             {Value::number(1), Value::string("Smith, Anna"), Value::number(2147483647),
              Value::string("1989-01-05"), Value::number(68751), Value::number(0),
              Value::string("s"), Value::string("w")},
             {Value::number(2), Value::string(""), Value::number(-2147483648LL), Value::none(),
              Value::number(0), Value::number(1), Value::none(), Value::none()},
             {Value::number(7), Value::string("Zed"), Value::none(), Value::string("2000-02-29"),
              Value::number(72451), Value::number(0), Value::string(""), Value::string("")},
         }},
        {system, {{Value::number(1), Value::string("1")}}},
    };
}

TEST(PostgresDump, TablesHaveTypedColumnsKeysAndIndexes) {
    ASSERT_NO_FATAL_FAILURE(load("list_tables", list_tables()));
    // Ordering by ordinal_position checks the order of the columns as well as their names and
    // types.
    EXPECT_EQ(query("list_tables",
                    "SELECT table_name, column_name, data_type FROM information_schema.columns "
                    "WHERE table_schema = 'public' ORDER BY table_name, ordinal_position"),
              "dbase|recno|integer\n"
              "dbase|name|text\n"
              "dbase|u2|integer\n"
              "dbase|datsnt|date\n"
              "dbase|datsnt_serial|integer\n"
              "dbase|deleted|boolean\n"
              "dbase|select|text\n"
              "dbase|we\"ird name|text\n"
              "system|recno|integer\n"
              "system|rec|text\n");
    // The two _pkey indexes are not among the tables' own: PostgreSQL makes one for each primary
    // key, here the column flagged true in its description.
    EXPECT_EQ(query("list_tables",
                    "SELECT indexname, indexdef FROM pg_indexes WHERE schemaname = 'public' "
                    "ORDER BY indexname"),
              "dbase_k_nam|CREATE INDEX dbase_k_nam ON public.dbase USING btree (name)\n"
              "dbase_k_two|CREATE INDEX dbase_k_two ON public.dbase USING btree (u2, name)\n"
              "dbase_pkey|CREATE UNIQUE INDEX dbase_pkey ON public.dbase USING btree (recno)\n"
              "system_k_rec|CREATE INDEX system_k_rec ON public.system USING btree (rec)\n"
              "system_pkey|CREATE UNIQUE INDEX system_pkey ON public.system USING btree (recno)\n");
    // coalesce turns nulls into a visible word, since psql prints a null as nothing. Record 2
    // therefore ends in "null|null", while record 7, with empty texts in the same columns, ends in
    // two empty cells.
    EXPECT_EQ(query("list_tables",
                    "SELECT recno, name, coalesce(u2::text, 'null'), coalesce(datsnt::text, "
                    "'null'), datsnt_serial, deleted, coalesce(\"select\", 'null'), "
                    "coalesce(\"we\"\"ird name\", 'null') FROM dbase ORDER BY recno"),
              "1|Smith, Anna|2147483647|1989-01-05|68751|f|s|w\n"
              "2||-2147483648|null|0|t|null|null\n"
              "7|Zed|null|2000-02-29|72451|f||\n");
    EXPECT_EQ(query("list_tables", "SELECT recno, rec FROM system"), "1|1\n");
}

// The script is one transaction that stops at its first error, even when
// psql is not told to: a second load into the same database fails on the
// first CREATE TABLE and leaves the loaded rows as they were.
TEST(PostgresDump, AFailedLoadChangesNothing) {
    // The first load must succeed, so that the second one finds both tables in place.
    ASSERT_NO_FATAL_FAILURE(load("load_twice", list_tables()));
    StringOut out;
    std::string error;
    ASSERT_TRUE(dump(list_tables(), out, error)) << error;
    const testing_support::TempDir dir;
    dir.write("dump.sql", out.text);
    // The script is handed to psql directly with false as the last argument, so that stopping at
    // the error depends on the script itself.
    const auto r = cluster->psql("load_twice", "-f " + dir.file("dump.sql"), false);
    EXPECT_NE(r.exit, 0);
    EXPECT_NE(r.err.find("relation \"dbase\" already exists"), std::string::npos) << r.err;
    // Were psql to carry on after the failed CREATE TABLE, it would read the rows' data as SQL and
    // report syntax errors; their absence shows that it stopped.
    EXPECT_EQ(r.err.find("syntax error"), std::string::npos) << r.err;
    // The counts are those of the first load, neither doubled nor emptied.
    EXPECT_EQ(
        query("load_twice", "SELECT (SELECT count(*) FROM dbase), (SELECT count(*) FROM system)"),
        "3|1\n");
}

// The rows of a loaded table under the dump's own column names, one JSON
// object a line, for the checker that reads the other formats' dumps.
std::string rows_as_json(const std::string& database, const Table& table) {
    // The server knows the columns in lower case, while the checker expects the dump's spelling.
    // Each column is therefore selected under an alias: NAME becomes "name" AS "NAME", and
    // row_to_json uses the alias as its key.
    std::string select;
    for (const Column& c : table.columns) {
        std::string pg;
        for (const char ch : c.name) pg += static_cast<char>(std::tolower(ch));
        select += (select.empty() ? "" : ", ") + ("\"" + pg + "\" AS \"" + c.name + "\"");
    }
    // The table name goes in unquoted, so the server folds DBASE to dbase by itself. ORDER BY 1
    // sorts by the first column, the record number in the list's tables.
    return query(database, "SELECT row_to_json(r) FROM (SELECT " + select + " FROM " + table.name +
                               " ORDER BY 1) r");
}

// A list made by mklist with commas, quotes, backslashes, tabs, line breaks
// in memos and every code page 437 letter, dumped by the program, loaded by
// psql and read back: every row is the record as stored.
TEST(PostgresDump, AListComesBackFromTheServerAsStored) {
    // The list and its JSON description live in one directory; the script and the rows read back
    // go to the other and are overwritten on each pass.
    const testing_support::TempDir list, out;
    const testing_support::Fixture fixture;
    ASSERT_NO_FATAL_FAILURE(fixture.write(list.path()));
    list.write("list.json", fixture.listing());
    kavlist::TextCoding coding;
    std::string error;
    // The coding must be open before it is handed to a RowMaker.
    ASSERT_TRUE(coding.open(kavlist::TextEncoding::utf8, error)) << error;
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "with --deleted" : "live records");
        // Each pass gets its own database, because the queries after the loop still read both.
        const std::string db = deleted ? "round_trip_deleted" : "round_trip";
        const auto d = testing_support::run_command(
            std::string(KAVLIST_COMMAND) + " -C " + list.path() + " dump --format postgres -o " +
            out.file("dump.sql") + (deleted ? " --deleted" : ""));
        ASSERT_EQ(d.exit, 0) << d.err;
        ASSERT_TRUE(cluster->fresh_database(db, error)) << error;
        const auto load = cluster->load(db, out.file("dump.sql"));
        ASSERT_EQ(load.exit, 0) << load.err;
        for (const auto* decl : {&datafile::dbase_declaration(), &datafile::system_declaration()}) {
            // This RowMaker makes no rows here; only its table() is used, for the table's name and
            // columns. It gets the same `deleted` choice as the program, so that the columns asked
            // for are the ones loaded.
            kavlist::RowMaker rows(*decl, {.deleted = deleted}, coding, decl->memo_width);
            SCOPED_TRACE(rows.table().name);
            out.write("rows.jsonl", rows_as_json(db, rows.table()));
            // The checker compares the rows from the server with the stored bytes in list.json and
            // exits with 0 when they agree. It is told about --deleted too, since that decides
            // which records must be there.
            const auto check = testing_support::run_command(
                "python3 " TESTS_DIR "/kavlist/dump_check.py --format jsonl --dump " +
                out.file("rows.jsonl") + " --list " + list.file("list.json") + " --table " +
                rows.table().name + (deleted ? " --deleted" : ""));
            EXPECT_EQ(check.exit, 0) << check.err << check.out;
        }
    }
    // DATSNT appears twice: as the stored integer and, in datsnt_date, as a real date. The memo
    // arrives as the text column notes.
    EXPECT_EQ(query("round_trip_deleted",
                    "SELECT table_name, string_agg(column_name || ' ' || data_type, ', ' ORDER BY "
                    "ordinal_position) FROM information_schema.columns WHERE table_schema = "
                    "'public' GROUP BY table_name ORDER BY table_name"),
              "dbase|record integer, name text, add text, city text, st text, zip text, phn text, "
              "fax text, u1 text, u2 integer, u3 text, u4 text, datsnt integer, datsnt_date date, "
              "fc text, gen text, fst text, lst text, notes text, deleted boolean\n"
              "system|record integer, u1 text, u2 text, u3 text, u4 text, rec text, product text, "
              "prodnam text, deleted boolean\n");
    // Joining the definitions by index name gives one line for each table, so a missing or an
    // extra index changes the result.
    EXPECT_EQ(query("round_trip",
                    "SELECT tablename, string_agg(indexdef, '; ' ORDER BY indexname) FROM "
                    "pg_indexes WHERE schemaname = 'public' GROUP BY tablename ORDER BY 1"),
              "dbase|"
              "CREATE INDEX dbase_k_fax ON public.dbase USING btree (fax); "
              "CREATE INDEX dbase_k_fc ON public.dbase USING btree (fc); "
              "CREATE INDEX dbase_k_nam ON public.dbase USING btree (name); "
              "CREATE INDEX dbase_k_u1 ON public.dbase USING btree (u1); "
              "CREATE INDEX dbase_k_u2 ON public.dbase USING btree (u2); "
              "CREATE INDEX dbase_k_u3 ON public.dbase USING btree (u3); "
              "CREATE INDEX dbase_k_u4 ON public.dbase USING btree (u4); "
              "CREATE INDEX dbase_k_zip ON public.dbase USING btree (zip); "
              "CREATE UNIQUE INDEX dbase_pkey ON public.dbase USING btree (record)\n"
              "system|"
              "CREATE INDEX system_k_rec ON public.system USING btree (rec); "
              "CREATE UNIQUE INDEX system_pkey ON public.system USING btree (record)\n");
}

// `column` becomes the second column of a small table and `cell` its value; `error` need only be
// part of the message.
struct BadCell {
    const char* what;
    Column column;
    Value cell;
    const char* error;
};

TEST(PostgresDump, RefusesCellsTheServerWouldRefuse) {
    using T = ColumnType;
    // The malformed texts sit at the borders of UTF-8: c0 af and e0 80 af are long spellings of
    // U+002F, ed a0 80 would be U+D800, f4 90 80 80 would be U+110000, and e2 82 lacks its third
    // byte. The integers are one step outside the 32-bit range.
    const BadCell cases[] = {
        {"NUL byte",
         {"v", T::text},
         Value::string(std::string_view("a\0b", 3)),
         "table t, record 9, column v: text holds a NUL byte"},
        {"lone continuation byte", {"v", T::text}, Value::string("a\x80"), "not valid UTF-8"},
        {"overlong form", {"v", T::text}, Value::string("\xc0\xaf"), "not valid UTF-8"},
        {"overlong three bytes", {"v", T::text}, Value::string("\xe0\x80\xaf"), "not valid UTF-8"},
        {"surrogate", {"v", T::text}, Value::string("\xed\xa0\x80"), "not valid UTF-8"},
        {"above U+10FFFF", {"v", T::text}, Value::string("\xf4\x90\x80\x80"), "not valid UTF-8"},
        {"cut short", {"v", T::text}, Value::string("\xe2\x82"), "not valid UTF-8"},
        {"code page 437 byte", {"v", T::text}, Value::string("Mu\x81ller"), "not valid UTF-8"},
        {"above integer",
         {"n", T::integer},
         Value::number(2147483648LL),
         "column n: 2147483648 is out of range for integer"},
        {"below integer", {"n", T::integer}, Value::number(-2147483649LL), "out of range"},
        {"text for a number",
         {"n", T::integer},
         Value::string("12"),
         "column n: text where integer belongs"},
        {"number for text", {"v", T::text}, Value::number(1), "a number where text belongs"},
        {"number for a date", {"d", T::date}, Value::number(68751), "where date belongs"},
        {"text for a flag", {"b", T::boolean}, Value::string("t"), "where boolean belongs"},
    };
    for (const BadCell& c : cases) {
        SCOPED_TRACE(c.what);
        // The key column comes first and holds 9, which is where "record 9" in the messages comes
        // from.
        Table t{"t", {{"id", T::integer, true}, c.column}, {}};
        StringOut out;
        std::string error;
        // The server takes no part: the sink itself has to refuse the cell, before any script is
        // loaded.
        EXPECT_FALSE(dump({{t, {{Value::number(9), c.cell}}}}, out, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // A row of the wrong width, in a table without a key: named by its place.
    Table t{"t", {{"a", T::text}, {"b", T::text}}, {}};
    StringOut out;
    std::string error;
    // The first row fits and the second is a cell short. Without a key column the message counts
    // rows from 1, hence "row 2" and not a record number.
    EXPECT_FALSE(dump({{t, {{Value::none(), Value::none()}, {Value::none()}}}}, out, error));
    EXPECT_EQ(error, "table t, row 2: a row of 1 cells for 2 columns");
}

// A failed write ends the dump with the output's own error.
TEST(PostgresDump, AFailedWriteEndsTheDump) {
    // 5000 rows of 1000 letters make about 5 million bytes, well past the larger limit of 3145728.
    TableRows t{cells_table(), {}};
    const std::string text(1000, 'a');
    for (int i = 1; i <= 5000; ++i) t.rows.push_back({Value::number(i), Value::string(text)});
    // A limit of 0 fails the first output of all, the other one fails after much of the table has
    // been written.
    for (const std::size_t limit : {std::size_t{0}, std::size_t{3} << 20}) {
        SCOPED_TRACE(limit);
        StringOut out;
        out.limit = limit;
        std::string error;
        EXPECT_FALSE(dump({t}, out, error));
        // The message must be the output's own, with nothing added by the sink.
        EXPECT_EQ(error, "no space left on device");
    }
}

}  // namespace
