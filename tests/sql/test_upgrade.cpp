// A QEM database made before the invoice's list fields were stored, upgraded the way every database is: by
// applying the files of data/sql it has not seen yet, in name order.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "import/list_query.h"
#include "qem_client.h"
#include "testdb.h"

namespace {

using qvsql::Client;
using qvsql::DbError;
using qvsql::Row;
using qvsql::Value;

// The files of data/sql/qem in name order, those before `first` or from it on.
void apply(Client& c, bool upgrade, const QString& first = QStringLiteral("100_")) {
    const QDir dir(QStringLiteral(QV_SOURCE_DIR "/data/sql/qem"));
    for (const QString& name : dir.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name)) {
        if ((name >= first) != upgrade) continue;
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        SCOPED_TRACE(name.toStdString());
        c.script(f.readAll().toStdString());
    }
}

// The list as the import window read it before the upgrade, reading the JSON on every read.
const char* kListBefore =
    "select l.id_fact, l.api_end_point, l.err_la_import, l.data_preluare_json, l.data_doc_json, l.nr_doc_json, "
    "       l.partener_json, d.data_doc as data_doc_qem, d.tip_doc as tip_doc_qem, d.nr_doc as nr_doc_qem, "
    "       d.partener as partener_qem "
    "from (select q.*, "
    "             cast(q.fact_c_json::json->'header'->'generalInformation'->>'invoiceDate' as date) as data_doc_json, "
    "             q.fact_c_json::json->'header'->'generalInformation'->>'invoiceNumber' as nr_doc_json, "
    "             q.fact_c_json::json->'header'->'buyerInformation'->>'buyerName' as partener_json "
    "      from log_quorvela q) l "
    "     left outer join doc d on d.data_doc = l.data_doc_json and d.nr_doc = l.nr_doc_json and d.tip_doc = 'FactCI' "
    "order by l.id_fact desc, l.api_end_point, d.partener";

std::string listAfter() {
    return "select * from (" + qv::import::listQuerySql().join(QLatin1Char('\n')).chopped(1).toStdString() +
           ") list order by id_fact desc, api_end_point, partener_qem";
}

std::string invoice(int id, const std::string& number, const std::string& date, const std::string& buyer) {
    return "{\"invoiceId\": " + std::to_string(id) + ", \"header\": {\"generalInformation\": {\"invoiceNumber\": " +
           number + ", \"invoiceDate\": " + date + "}, \"buyerInformation\": {\"buyerName\": " + buyer + "}}}";
}

TEST(Upgrade, TheListShowsTheSameRowsAsBeforeAndOddRowsNoLongerBlockIt) {
    QV_REQUIRE_SERVERS();
    qvtest::TempDb db(qvtest::plainServer(), "template0");
    Client c(db.conninfo("disable"));
    apply(c, false);
    if (HasFatalFailure()) return;

    // Rows as the earlier program stored them: usual ones, a number given as a number, a missing buyer, an id
    // used by both channels, a matched one, one matched twice, a row with no JSON at all.
    const std::string body =
        "{\"status\": true, \"invoices\": [" + invoice(1, "\"QVB-1\"", "\"2025-07-01\"", "\"Alfa SRL\"") + ", " +
        invoice(2, "\"QVB-2\"", "\"2025-07-02\"", "\"Țară Nouă SRL\"") + ", " + invoice(3, "12345", "\"2025-07-03\"", "null") +
        ", " + invoice(4, "\"QVB-4\"", "null", "\"Beta\"") + "]}";
    ASSERT_EQ(c.number("SELECT * FROM o_quorvela_log_ins($1, 'B2B')", {body}), 4);
    ASSERT_EQ(c.number("SELECT * FROM o_quorvela_log_ins($1, 'B2C')",
                       {"{\"status\": true, \"invoices\": [" + invoice(2, "\"QVC-2\"", "\"2025-07-02\"", "\"Gama\"") + "]}"}),
              1);
    c.rows("INSERT INTO log_quorvela (id_fact, api_end_point, fact_c_json, err_la_import) VALUES (9, 'B2C', NULL, 'x')");
    c.rows("INSERT INTO doc (tip_doc, data_doc, nr_doc, partener) VALUES ('FactCI', '2025-07-01', 'QVB-1', 'Unu'), "
           "('FactCI', '2025-07-02', 'QVB-2', 'Doi'), ('FactCI', '2025-07-02', 'QVB-2', 'Doi bis'), "
           "('AvizCI', '2025-07-01', 'QVB-1', 'Nu')");
    const std::vector<Row> before = c.rows(kListBefore);
    ASSERT_EQ(before.size(), 7u);

    // And a row whose date is no day: the list before the upgrade could not be read at all.
    c.rows("INSERT INTO log_quorvela (id_fact, api_end_point, fact_c_json) VALUES (5, 'B2B', '" +
           invoice(5, "\"QVB-5\"", "\"2025-02-30\"", "\"Delta\"") + "')");
    EXPECT_THROW(c.rows(kListBefore), DbError);

    apply(c, true);
    if (HasFatalFailure()) return;
    std::vector<Row> after = c.rows(listAfter());
    ASSERT_EQ(after.size(), 8u);
    const auto odd = std::find_if(after.begin(), after.end(), [](const Row& r) { return r[0] == "5"; });
    ASSERT_NE(odd, after.end());
    EXPECT_EQ((*odd)[4], std::nullopt);   // the date that is no day: empty
    EXPECT_EQ((*odd)[5], "QVB-5");
    after.erase(odd);
    EXPECT_EQ(after, before);
    EXPECT_EQ(c.number("SELECT count(*) FROM log_quorvela"), 7);
    EXPECT_EQ(c.number("SELECT count(*) FROM doc"), 4);
}

// The dates the list read before its fields were stored, form by form: the list of each row before the
// upgrade (in a session with the server's DateStyle, ISO, MDY) against the list after it.
enum class Before {
    Read,          // the cast read it, the same day whatever the DateStyle: the row must not change
    SessionOrder,  // the cast read it, but the order of day and month came from the session: now empty
    ClockDay,      // the cast read the day of reading (today and the like): now empty
    NotYmd,        // the cast read the same day in every DateStyle, but it is not written year-month-day: now empty
    NotAText,      // the cast read the text of a list holding a date: a date is a string or a number, now empty
    Failed,        // the cast failed (and with it the whole list): now what the date input reads year-month-day
};

struct DateForm {
    const char* date;   // the JSON text of invoiceDate
    Before before;
    const char* day;    // the day the cast read in the server's DateStyle; a QEM document has it and the number
    Value after = std::nullopt;   // data_doc_json after the upgrade, for Failed
};

TEST(Upgrade, EveryDateTheListReadKeepsItsDayAndItsDocument) {
    QV_REQUIRE_SERVERS();
    qvtest::TempDb db(qvtest::plainServer(), "template0");
    Client c(db.conninfo("disable"));
    apply(c, false);
    if (HasFatalFailure()) return;

    const DateForm forms[] = {
        {R"("2025-07-01")", Before::Read, "2025-07-01"},
        {R"("2025-07-01T00:00:00")", Before::Read, "2025-07-01"},
        {R"("2025-7-2")", Before::Read, "2025-07-02"},
        {R"(" 2025-07-03 ")", Before::Read, "2025-07-03"},
        {"20250704", Before::Read, "2025-07-04"},
        {R"("2025/07/05")", Before::Read, "2025-07-05"},
        {R"("July 6, 2025")", Before::NotYmd, "2025-07-06"},
        {R"("2025-07-09 BC")", Before::NotYmd, nullptr},
        {R"("2025-07-07 10:00:00+03")", Before::Read, "2025-07-07"},
        {"null", Before::Read, nullptr},
        {R"("07/08/2025")", Before::SessionOrder, "2025-07-08"},
        {R"("09.07.2025")", Before::SessionOrder, "2025-09-07"},
        {R"("today")", Before::ClockDay, nullptr},
        {R"("2025-02-30")", Before::Failed, nullptr},
        {R"("31/31/2025")", Before::Failed, nullptr},
        {R"({"zi": "2025-07-01"})", Before::Failed, nullptr},
        {R"(["2025-07-01"])", Before::NotAText, "2025-07-01"},
        {R"("25-07-10")", Before::Failed, nullptr, "2025-07-10"},
    };
    const int n = static_cast<int>(std::size(forms));
    std::string body = "{\"status\": true, \"invoices\": [";
    for (int i = 0; i < n; ++i)
        body += (i ? ", " : "") + invoice(i + 1, "\"D-" + std::to_string(i + 1) + "\"", forms[i].date, "\"Alfa\"");
    ASSERT_EQ(c.number("SELECT * FROM o_quorvela_log_ins($1, 'B2B')", {body + "]}"}), n);
    // Each day a form names has its QEM document, so the list shows it beside the row.
    for (int i = 0; i < n; ++i)
        if (forms[i].day)
            c.rows("INSERT INTO doc (tip_doc, data_doc, nr_doc, partener) VALUES ('FactCI', $1, $2, 'Doc')",
                   {std::string(forms[i].day), "D-" + std::to_string(i + 1)});

    const std::string before = "select * from (" + std::string(kListBefore) + ") b where b.id_fact = $1";
    const std::string day = "select cast(fact_c_json::json->'header'->'generalInformation'->>'invoiceDate' as date) "
                            "from log_quorvela where id_fact = $1";
    std::vector<std::vector<Row>> listed(n);
    std::vector<bool> failed(n, false);
    std::vector<Value> dmy(n);
    for (int i = 0; i < n; ++i) {
        const std::string id = std::to_string(i + 1);
        try {
            listed[i] = c.rows(before, {id});
        } catch (const DbError&) {
            failed[i] = true;
        }
        c.rows("SET DateStyle = 'ISO, DMY'");
        try {
            dmy[i] = c.value(day, {id});
        } catch (const DbError&) {
            dmy[i] = "<fails>";
        }
        c.rows("RESET DateStyle");
    }

    apply(c, true);
    if (HasFatalFailure()) return;
    const std::string after = "select * from (" + listAfter() + ") a where a.id_fact = $1";
    for (int i = 0; i < n; ++i) {
        const DateForm& f = forms[i];
        SCOPED_TRACE(f.date);
        const std::vector<Row> now = c.rows(after, {std::to_string(i + 1)});
        ASSERT_EQ(now.size(), 1u);
        ASSERT_EQ(failed[i], f.before == Before::Failed);
        switch (f.before) {
        case Before::Read:
            EXPECT_EQ(now, listed[i]);
            EXPECT_EQ(dmy[i], listed[i][0][4]);   // the same day in the other order of day and month
            EXPECT_EQ(now[0][4], f.day ? Value{f.day} : Value{});
            EXPECT_EQ(now[0][9], f.day ? Value{"D-" + std::to_string(i + 1)} : Value{});   // and its document
            break;
        case Before::SessionOrder:
            EXPECT_NE(dmy[i], listed[i][0][4]);
            [[fallthrough]];
        case Before::ClockDay:
        case Before::NotYmd:
        case Before::NotAText:
            ASSERT_TRUE(listed[i][0][4].has_value());
            if (f.day) {
                EXPECT_EQ(listed[i][0][9], "D-" + std::to_string(i + 1));
            }
            EXPECT_EQ(now[0][4], std::nullopt);
            EXPECT_EQ(now[0][9], std::nullopt);
            break;
        case Before::Failed:
            EXPECT_EQ(now[0][4], f.after);
            break;
        }
    }
}

// A database where an invoice was already moved twice (the earlier transfer allowed it under some callers):
// the upgrade goes through, keeps the doubles for the accountant, and refuses every new one. Rows whose fields
// the new readings change (a BC day, a number with blanks around it) are read again.
TEST(Upgrade, KeepsDocumentsAlreadyDoubledAndRefusesNewOnes) {
    QV_REQUIRE_SERVERS();
    qvtest::TempDb db(qvtest::plainServer(), "template0");
    Client c(db.conninfo("disable"));
    apply(c, false, QStringLiteral("130_"));
    if (HasFatalFailure()) return;

    const std::string body = "{\"status\": true, \"invoices\": [" +
                             invoice(1, "\"QVB-1\"", "\"2025-07-01\"", "\"Alfa\"") + ", " +
                             invoice(2, "\" QVB-2 \"", "\"2025-07-02\"", "\"Beta\"") + ", " +
                             invoice(3, "\"QVB-3\"", "\"2025-07-03 BC\"", "\"Gama\"") + "]}";
    ASSERT_EQ(c.number("SELECT count(*) FROM o_quorvela_log_ins($1, 'B2B')", {body}), 0);
    const std::string insert = "INSERT INTO doc (tip_doc, data_doc, nr_doc, id_fact, api_end_point) "
                               "VALUES ('FactCI', '2025-07-01', $1, $2, $3)";
    for (const Row& r : std::vector<Row>{{"QVB-1", "1", "B2B"}, {"QVB-1", "1", "B2B"}, {"QVB-1A", "1", "B2B"},
                                         {"X-5", "5", std::nullopt}, {"X-5", "5", std::nullopt}, {"X-6", "6", "B2C"}})
        c.rows(insert, r);

    apply(c, true, QStringLiteral("130_"));
    if (HasFatalFailure()) return;
    EXPECT_EQ(c.number("SELECT count(*) FROM doc"), 6);
    for (const Row& r : std::vector<Row>{{"QVB-1", "1", "B2B"}, {"X-5", "5", std::nullopt}, {"X-6", "6", "B2C"}})
        EXPECT_THROW(c.rows(insert, r), DbError) << *r[0];
    c.rows(insert, {"QVB-1", "1", "B2C"});
    EXPECT_EQ(c.rows("SELECT id_fact, data_doc_json, nr_doc_json FROM log_quorvela ORDER BY id_fact"),
              (std::vector<Row>{{"1", "2025-07-01", "QVB-1"}, {"2", "2025-07-02", "QVB-2"}, {"3", std::nullopt, "QVB-3"}}));
}

}  // namespace
