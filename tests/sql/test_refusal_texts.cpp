// Every refusal the transfer can raise has a kind the import window can name. The refusals are read from the
// database's own functions (the transfer and the functions it calls), each one is produced by an invoice
// below, and each text produced is classified: a refusal added to data/sql without a case here, or without a
// kind, fails this test.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "import/refusal_kinds.h"
#include "qem_client.h"
#include "testdb.h"

namespace {

using qvsql::Client;
using qvsql::DbError;
using qvsql::Row;
using qvsql::Value;

// The message formats of the RAISE EXCEPTION statements in a function's source, as regular expressions over
// the texts they produce. A statement that sets its own SQLSTATE (USING ERRCODE) is a "try again" or a refusal
// of the session, never stored against an invoice, and is left out.
std::vector<std::string> raisedFormats(const std::string& src) {
    std::vector<std::string> out;
    const std::string raise = "RAISE EXCEPTION";
    // Each pass finds the next occurrence of the keyword, searching from one character past the
    // last, so every RAISE EXCEPTION in the source gives exactly one entry in out, in source
    // order.
    for (std::size_t at = src.find(raise); at != std::string::npos; at = src.find(raise, at + 1)) {
        std::size_t i = at + raise.size();
        // The statement's end: the first ';' outside quotes.
        std::size_t end = i;
        // The flag flips on every apostrophe, so a doubled '' flips it twice and stays inside the
        // literal; a ';' inside a message text therefore does not end the statement, and with no
        // ';' at all end stops at the end of the source.
        for (bool quoted = false; end < src.size() && (quoted || src[end] != ';'); ++end)
            if (src[end] == '\'') quoted = !quoted;
        // Only the statement's own text, from after the keyword up to its ';', is searched for
        // ERRCODE.
        if (src.substr(i, end - i).find("ERRCODE") != std::string::npos) continue;
        // The format: string literals one after the other, each '' an apostrophe.
        std::string format;
        // Adjacent literals are joined, so 'a' 'b' reads as ab; the loop stops at the first
        // character after blanks that is not an apostrophe, so the comma before the format
        // arguments ends the format.
        while (true) {
            while (i < end && std::isspace(static_cast<unsigned char>(src[i]))) ++i;
            if (i >= end || src[i] != '\'') break;
            for (++i; i < end; ++i) {
                if (src[i] == '\'') {
                    // A doubled apostrophe adds one apostrophe and skips its twin; a single one
                    // closes the literal and steps past it.
                    if (i + 1 < end && src[i + 1] == '\'') { format += '\''; ++i; continue; }
                    ++i;
                    break;
                }
                format += src[i];
            }
        }
        // Each lone % placeholder becomes [\s\S]*, which matches any text including line breaks,
        // %% becomes a literal %, and regex metacharacters get a backslash. For example, Factura %
        // (%%) becomes Factura [\s\S]* \(%\).
        std::string re;
        for (std::size_t k = 0; k < format.size(); ++k) {
            const char ch = format[k];
            if (ch == '%') {
                if (k + 1 < format.size() && format[k + 1] == '%') { re += '%'; ++k; }
                else re += "[\\s\\S]*";
            } else if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos) {
                re += std::string("\\") + ch;
            } else {
                re += ch;
            }
        }
        // A statement without a literal format gives an empty pattern. Storing a marker with its
        // offset instead means no produced text matches it, so the check below fails and shows
        // where the statement is, rather than passing an empty pattern that matches only empty
        // text.
        out.push_back(re.empty() ? "<no format at " + std::to_string(at) + ">" : re);
    }
    return out;
}

// An invoice whose members are the given JSON texts.
struct Invoice {
    // Each member is raw JSON text pasted in as it is, so a case can put null, a number, a list or
    // an unreadable escape where a string belongs. The defaults agree with each other: the single
    // line's 100 + 19 equals the gross 119.
    std::string number = R"("T-1")", date = R"("2025-07-01")", due = R"("2025-07-31")", currency = R"("RON")";
    std::string buyer = R"("Alfa Turism SRL")", vat = R"("RO1")", address = R"("Brasov")";
    std::string lines = R"([{"itemName": "a", "netAmount": 100, "vatAmount": 19}])";
    std::string totals = R"({"netAmount": 100, "vatAmount": 19, "grossAmount": 119})";

    // The id is written as a bare number, so each case's invoice carries the id it was logged
    // under.
    std::string text(long long id) const {
        return R"({"invoiceId": )" + std::to_string(id) + R"(, "header": {"generalInformation": {"invoiceNumber": )" +
               number + R"(, "invoiceDate": )" + date + R"(, "dueDate": )" + due + R"(, "currency": )" + currency +
               R"(}, "buyerInformation": {"buyerName": )" + buyer + R"(, "buyerVatCode": )" + vat +
               R"(, "buyerAddress": )" + address + R"(}}, "lines": )" + lines + R"(, "totals": )" + totals + "}";
    }
};

// The name labels the failure traces; the invoice is the one the transfer must refuse.
struct Case {
    const char* name;
    Invoice inv;
};

// Starts from the default invoice and applies one edit, so each case differs from the default in
// the member it names.
Invoice with(void (*edit)(Invoice&)) {
    Invoice i;
    edit(i);
    return i;
}

TEST(RefusalTexts, EveryRefusalOfTheTransferHasAKind) {
    QV_REQUIRE_SERVERS();
    qvtest::TempDb db(qvtest::plainServer(), "qv_tpl_qem_demo");
    Client qem(db.conninfo("disable"));

    const Case cases[] = {
        {"TotalsOffByLines", with([](Invoice& i) { i.totals = R"({"netAmount": 101, "vatAmount": 19, "grossAmount": 120})"; })},
        {"VatOffByLines", with([](Invoice& i) { i.totals = R"({"netAmount": 100, "vatAmount": 18, "grossAmount": 118})"; })},
        {"GrossNotNetPlusVat", with([](Invoice& i) { i.totals = R"({"netAmount": 100, "vatAmount": 19, "grossAmount": 200})"; })},
        {"TotalAString", with([](Invoice& i) { i.totals = R"({"netAmount": "100", "vatAmount": 19, "grossAmount": 119})"; })},
        {"TotalFourteenDigits", with([](Invoice& i) { i.totals = R"({"netAmount": 99999999999999, "vatAmount": 19, "grossAmount": 119})"; })},
        {"TotalThreeDecimals", with([](Invoice& i) { i.totals = R"({"netAmount": 100.001, "vatAmount": 19, "grossAmount": 119})"; })},
        {"TotalPastNumeric", with([](Invoice& i) { i.totals = R"({"netAmount": 1e400000, "vatAmount": 19, "grossAmount": 119})"; })},
        {"TotalFinerThanNumeric", with([](Invoice& i) { i.totals = R"({"netAmount": 1e-400000, "vatAmount": 19, "grossAmount": 119})"; })},
        {"LineAmountAString", with([](Invoice& i) { i.lines = R"([{"netAmount": "100", "vatAmount": 19}])"; })},
        {"LineQuantityPastNumeric", with([](Invoice& i) { i.lines = R"([{"quantity": 1e400000, "netAmount": 100, "vatAmount": 19}])"; })},
        {"LineRateFinerThanNumeric", with([](Invoice& i) { i.lines = R"([{"vatRate": 1e-20000, "netAmount": 100, "vatAmount": 19}])"; })},
        {"LineNameUnreadable", with([](Invoice& i) { i.lines = R"([{"itemName": "x\u0000", "netAmount": 100, "vatAmount": 19}])"; })},
        {"LineCodeAnObject", with([](Invoice& i) { i.lines = R"([{"itemCode": {"a": 1}, "netAmount": 100, "vatAmount": 19}])"; })},
        {"NoLines", with([](Invoice& i) { i.lines = "[]"; })},
        {"NoSuchDay", with([](Invoice& i) { i.date = R"("2025-02-30")"; })},
        {"BcDay", with([](Invoice& i) { i.date = R"("2025-07-01 BC")"; })},
        {"NoDate", with([](Invoice& i) { i.date = "null"; })},
        {"BadDueDate", with([](Invoice& i) { i.due = R"("31.07.2025")"; })},
        {"NoNumber", with([](Invoice& i) { i.number = "null"; })},
        {"NumberUnreadable", with([](Invoice& i) { i.number = R"("T\u0000")"; })},
        {"NumberTooLong", with([](Invoice& i) { i.number = R"("T-1-0123456789ABCDEF")"; })},
        {"NoBuyer", with([](Invoice& i) { i.buyer = "null"; })},
        {"BuyerUnreadable", with([](Invoice& i) { i.buyer = R"("A\ud800")"; })},
        {"BuyerTooLong", with([](Invoice& i) { i.buyer = "\"" + std::string(101, 'A') + "\""; })},
        {"CurrencyNotACode", with([](Invoice& i) { i.currency = R"("LEI1")"; })},
        {"CurrencyUnreadable", with([](Invoice& i) { i.currency = R"("R\u0000N")"; })},
        {"VatCodeUnreadable", with([](Invoice& i) { i.vat = R"("RO\udc00")"; })},
        {"AddressAList", with([](Invoice& i) { i.address = "[1, 2]"; })},
    };
    struct Produced {
        std::string name, state, text;
    };
    std::vector<Produced> produced;
    // Every call here is meant to be refused, so a normal return is a failure. A refusal records
    // its name, SQLSTATE and message for the checks below.
    const auto attempt = [&](const std::string& name, const std::string& sql, const std::vector<Value>& params) {
        try {
            qem.rows(sql, params);
            ADD_FAILURE() << name << ": moved";
        } catch (const DbError& e) {
            produced.push_back({name, e.sqlState, e.what()});
        }
    };
    const std::string move = "SELECT o_quorvela_fact_ins($1, $2, $3)";
    long long id = 1;
    for (const Case& c : cases) {
        // Each case is logged on B2B under its own id, counting up from 1, so no case sees
        // another's row.
        qem.rows("SELECT * FROM o_quorvela_log_ins($1, 'B2B')", {"{\"invoices\": [" + c.inv.text(id) + "]}"});
        attempt(c.name, move, {"contabil", std::to_string(id), "B2B"});
        ++id;
    }
    // The refusals that need a state of the log or of QEM.
    const Invoice good;
    // Invoice 500 is logged on both channels and its B2C copy moved. This sets up the refusals
    // that need earlier state: moving the B2B copy once the B2C one is in QEM, moving B2C again
    // after its text changed, and naming 500 with no channel while it exists on both.
    qem.rows("SELECT * FROM o_quorvela_log_ins($1, 'B2C')", {"{\"invoices\": [" + good.text(500) + "]}"});
    qem.rows("SELECT * FROM o_quorvela_log_ins($1, 'B2B')", {"{\"invoices\": [" + good.text(500) + "]}"});
    qem.rows(move, {"contabil", "500", "B2C"});
    attempt("AlreadyInQem", move, {"contabil", "500", "B2B"});
    // No channel is named, so both stored copies of invoice 500 get the number T-2.
    qem.rows("UPDATE log_quorvela SET fact_c_json = replace(fact_c_json, '\"T-1\"', '\"T-2\"') WHERE id_fact = 500");
    attempt("MovedBeforeItsEdit", move, {"contabil", "500", "B2C"});
    // A null channel leaves the id alone to choose the row.
    attempt("OnBothChannels", move, {"contabil", "500", std::nullopt});
    attempt("UnknownId", move, {"contabil", "999", std::nullopt});
    attempt("UnknownIdOnAChannel", move, {"contabil", "999", "B2B"});
    attempt("UnknownUser", move, {"nimeni", "1", "B2B"});
    attempt("NoId", move, {"contabil", std::nullopt, "B2B"});
    // Rows written directly, one with no text and one whose text is not JSON, give the two
    // refusals about the stored text itself.
    qem.rows("INSERT INTO log_quorvela (id_fact, api_end_point, fact_c_json) VALUES (600, 'B2B', NULL), (601, 'B2B', 'nu')");
    attempt("NoJson", move, {"contabil", "600", "B2B"});
    attempt("NotJson", move, {"contabil", "601", "B2B"});

    for (const Produced& p : produced) {
        SCOPED_TRACE(p.name + ": " + p.text);
        // 55P03 is PostgreSQL's lock_not_available state, and no produced refusal may carry it.
        EXPECT_NE(p.state, "55P03");
        // Kinds are assigned from the message text alone, and Other means no kind matched it.
        EXPECT_NE(qv::import::refusalKindOf(p.text), qv::import::RefusalKind::Other) << "a refusal without a kind";
    }

    // Every refusal the transfer can raise, through itself or a function it calls, is among those produced.
    const std::vector<Row> functions = qem.rows(
        "SELECT p.proname, p.prosrc FROM pg_proc p, pg_proc t WHERE t.proname = 'o_quorvela_fact_ins' "
        "AND p.pronamespace = t.pronamespace AND p.prosrc LIKE '%RAISE EXCEPTION%' "
        "AND (p.oid = t.oid OR strpos(t.prosrc, p.proname || '(') > 0)");
    // The query returns the transfer itself and each function in its schema that raises and whose
    // name followed by '(' appears in the transfer's source. Requiring at least three fails the
    // test when the query finds too little to check.
    ASSERT_GE(functions.size(), 3u);
    for (const Row& f : functions) {
        // The LIKE filter means prosrc matched, so it is not null here.
        const std::vector<std::string> formats = raisedFormats(*f[1]);
        EXPECT_FALSE(formats.empty()) << *f[0];
        for (const std::string& re : formats) {
            const std::regex r(re);
            bool found = false;
            // regex_match needs the whole message to fit the format, so a format without
            // placeholders must equal a produced text exactly. One produced text may satisfy
            // formats from several functions.
            for (const Produced& p : produced) found = found || std::regex_match(p.text, r);
            EXPECT_TRUE(found) << *f[0] << " raises a refusal no case here produces: " << re;
        }
    }
}

}  // namespace
