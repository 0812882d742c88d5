// o_quorvela_fact_ins: a logged invoice becomes a QEM client invoice (partner, document, lines) that the
// invoice list finds, or a refusal that creates nothing and says which field is wrong.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include <QStringList>

#include "import/list_query.h"
#include "qem_client.h"
#include "testdb.h"

namespace {

using json = nlohmann::ordered_json;
using qvsql::Client;
using qvsql::DbError;
using qvsql::Row;

// The invoice list of the import window, as the window reads it, without err_la_import and the fetch time.
const std::string kList = "select id_fact, api_end_point, data_doc_json, nr_doc_json, partener_json, data_doc_qem, "
                          "tip_doc_qem, nr_doc_qem, partener_qem from (" +
                          qv::import::listQuerySql().join(QLatin1Char('\n')).chopped(1).toStdString() + ") list";

json line(int no, const char* code, const char* name, const char* unit, double qty, double price, int rate,
          double net, double vat) {
    return {{"lineNo", no},    {"itemCode", code}, {"itemName", name},   {"unit", unit},     {"quantity", qty},
            {"unitPrice", price}, {"vatRate", rate}, {"netAmount", net}, {"vatAmount", vat}};
}

// A two-line invoice whose amounts add up the way the back office computes them.
json invoice(long long id, const std::string& number = "QVB-001501") {
    return {{"invoiceId", id},
            {"header",
             {{"generalInformation",
               {{"invoiceNumber", number}, {"invoiceDate", "2025-07-01"}, {"dueDate", "2025-07-31"}, {"currency", "RON"}}},
              {"sellerInformation", {{"sellerName", "Quorvela Travel SRL"}, {"sellerVatCode", "RO30111222"}}},
              {"buyerInformation",
               {{"buyerName", "Alfa Turism SRL"}, {"buyerVatCode", "RO12345678"}, {"buyerAddress", "Str. Lunga 3, Brasov"}}}}},
            {"lines", json::array({line(1, "CAZ-2N", "Cazare 2 nopti", "noapte", 2, 150.00, 9, 300.00, 27.00),
                                   line(2, "MIC-DEJ", "Mic dejun", "pers", 4, 35.50, 9, 142.00, 12.78)})},
            {"totals", {{"netAmount", 442.00}, {"vatAmount", 39.78}, {"grossAmount", 481.78}}}};
}

json& general(json& inv) { return inv["header"]["generalInformation"]; }
json& buyer(json& inv) { return inv["header"]["buyerInformation"]; }

class FactIns : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_SERVERS();
        db_ = std::make_unique<qvtest::TempDb>(qvtest::plainServer(), "qv_tpl_qem_demo");
        qem_ = std::make_unique<Client>(db_->conninfo("disable"));
    }

    std::unique_ptr<Client> session() { return std::make_unique<Client>(db_->conninfo("disable")); }
    // Whether the session's statement comes to wait for another session's lock within five seconds.
    bool waitsOnALock(Client& c) {
        for (int i = 0; i < 200; ++i) {
            if (qem_->value("SELECT wait_event_type FROM pg_stat_activity WHERE pid = $1",
                            {std::to_string(c.backendPid())}) == "Lock")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    void log(const json& inv, const char* channel = "B2B") {
        const std::string body = json{{"status", true}, {"message", ""}, {"invoices", json::array({inv})}}.dump();
        logText(body, channel);
    }
    // An answer written by hand, for what nlohmann would not write (escapes, number spellings).
    void logText(const std::string& body, const char* channel = "B2B") {
        ASSERT_TRUE(qem_->rows("SELECT * FROM o_quorvela_log_ins($1, $2)", {body, std::string(channel)}).empty());
    }
    // Without a channel, the way older callers move an invoice.
    std::string move(long long id, const std::string& user = "contabil") {
        return qem_->value("SELECT * FROM o_quorvela_fact_ins($1, $2)", {user, std::to_string(id)}).value_or("<null>");
    }
    std::string move(long long id, const char* channel) {
        return qem_->value("SELECT * FROM o_quorvela_fact_ins($1, $2, $3)", {"contabil", std::to_string(id), channel})
            .value_or("<null>");
    }
    long long count(const char* table) { return qem_->number(std::string("SELECT count(*) FROM ") + table); }

    std::unique_ptr<qvtest::TempDb> db_;
    std::unique_ptr<Client> qem_;
};

TEST_F(FactIns, CreatesTheClientInvoiceThatTheListFinds) {
    log(invoice(1501));
    const std::string idDoc = move(1501);

    auto doc = qem_->rows("SELECT tip_doc, data_doc, nr_doc, partener, emitent, moneda, data_scadenta, valoare_fara_tva,"
                          " valoare_tva, valoare_totala, id_fact, api_end_point, id_partener FROM doc WHERE id_doc = $1",
                          {idDoc});
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_EQ(doc[0], (Row{"FactCI", "2025-07-01", "QVB-001501", "Alfa Turism SRL", "contabil", "RON", "2025-07-31",
                           "442.00", "39.78", "481.78", "1501", "B2B", doc[0][12]}));

    auto partner = qem_->rows("SELECT id_partener, denumire, cod_fiscal, adresa FROM partener");
    ASSERT_EQ(partner.size(), 1u);
    EXPECT_EQ(partner[0], (Row{doc[0][12], "Alfa Turism SRL", "RO12345678", "Str. Lunga 3, Brasov"}));

    auto lines = qem_->rows("SELECT nr_linie, cod_articol, denumire, um, cantitate::float8, pret_unitar::float8,"
                            " cota_tva::float8, valoare_fara_tva, valoare_tva FROM doc_linie WHERE id_doc = $1 ORDER BY nr_linie",
                            {idDoc});
    ASSERT_EQ(lines.size(), 2u);
    // The lines' amounts as the invoice wrote them (nlohmann writes 300.00 as 300.0).
    EXPECT_EQ(lines[0], (Row{"1", "CAZ-2N", "Cazare 2 nopti", "noapte", "2", "150", "9", "300.0", "27.0"}));
    EXPECT_EQ(lines[1], (Row{"2", "MIC-DEJ", "Mic dejun", "pers", "4", "35.5", "9", "142.0", "12.78"}));

    auto list = qem_->rows(kList);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], (Row{"1501", "B2B", "2025-07-01", "QVB-001501", "Alfa Turism SRL", "2025-07-01", "FactCI",
                            "QVB-001501", "Alfa Turism SRL"}));

    // A second document with the same date and number (typed by hand in QEM) is listed beside the first.
    qem_->rows("INSERT INTO doc (tip_doc, data_doc, nr_doc, partener) VALUES ('FactCI', '2025-07-01', 'QVB-001501', 'Alfa')");
    EXPECT_EQ(qem_->rows(kList).size(), 2u);
}

TEST_F(FactIns, FindsPartnersByVatCodeOrElseByName) {
    json first = invoice(1, "QVB-1");
    json sameVat = invoice(2, "QVB-2");
    buyer(sameVat)["buyerName"] = "ALFA TURISM S.R.L.";
    json person = invoice(3, "QVC-3");
    buyer(person) = {{"buyerName", "Ion Popescu"}, {"buyerVatCode", ""}, {"buyerAddress", "Brasov"}};
    json samePerson = invoice(4, "QVC-4");
    buyer(samePerson) = {{"buyerName", "Ion Popescu"}};
    for (const json* inv : {&first, &sameVat, &person, &samePerson}) {
        log(*inv);
        move((*inv)["invoiceId"].get<long long>());
    }

    auto partners = qem_->rows("SELECT denumire, cod_fiscal FROM partener ORDER BY id_partener");
    ASSERT_EQ(partners.size(), 2u);
    EXPECT_EQ(partners[0], (Row{"Alfa Turism SRL", "RO12345678"}));
    EXPECT_EQ(partners[1], (Row{"Ion Popescu", std::nullopt}));
    // The document keeps the buyer's name as the invoice wrote it.
    auto docs = qem_->rows("SELECT d.partener, p.denumire FROM doc d JOIN partener p USING (id_partener) ORDER BY d.id_fact");
    ASSERT_EQ(docs.size(), 4u);
    EXPECT_EQ(docs[1], (Row{"ALFA TURISM S.R.L.", "Alfa Turism SRL"}));
    EXPECT_EQ(docs[3], (Row{"Ion Popescu", "Ion Popescu"}));
}

TEST_F(FactIns, AcceptsValuesAtTheirLimits) {
    // Fifteen characters of number, a hundred of buyer name, one cent between the lines and each total,
    // and a supplier invoice with the same number: none of these stands in the way.
    json inv = invoice(1501, "QVB-2025-000001");
    const std::string name = "Societatea Comerciala de Turism si Agrement Alfa " + std::string(51, 'X');
    ASSERT_EQ(name.size(), 100u);
    buyer(inv)["buyerName"] = name;
    inv["totals"] = {{"netAmount", 442.01}, {"vatAmount", 39.77}, {"grossAmount", 481.79}};
    qem_->rows("INSERT INTO doc (tip_doc, data_doc, nr_doc) VALUES ('FactF', '2025-07-01', 'QVB-2025-000001')");
    log(inv);
    const std::string idDoc = move(1501);
    auto doc = qem_->rows("SELECT nr_doc, partener, valoare_fara_tva, valoare_tva, valoare_totala FROM doc WHERE id_doc = $1",
                          {idDoc});
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_EQ(doc[0], (Row{"QVB-2025-000001", name, "442.01", "39.77", "481.79"}));
}

TEST_F(FactIns, AnIdBothChannelsUseMovesByItsChannel) {
    // Two different invoices under one id: without a channel the old rule stands and nothing moves; with it
    // each moves as itself.
    log(invoice(1501, "QVB-1501"), "B2B");
    log(invoice(1501, "QVC-1501"), "B2C");
    try {
        move(1501);
        ADD_FAILURE() << "an ambiguous id was moved";
    } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Factura cu idFact 1501 este preluata pe mai multe canale (B2B si B2C); nu se poate alege una dintre ele");
    }
    move(1501, "B2C");
    move(1501, "B2B");
    EXPECT_EQ(qem_->rows("SELECT api_end_point, nr_doc FROM doc ORDER BY api_end_point"),
              (std::vector<Row>{{"B2B", "QVB-1501"}, {"B2C", "QVC-1501"}}));
    try {
        move(1501, "B2X");
        ADD_FAILURE() << "moved from a channel it was never fetched on";
    } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()), "Factura cu idFact 1501 nu a fost preluata din Quorvela pe canalul B2X");
    }
}

TEST_F(FactIns, TheDocumentAddsUpTheWayTheInvoiceDoes) {
    // Three lines of 0.333 each, rounded to 0.33 one by one, under the stated totals of 0.999 rounded once.
    // And lines carrying a third decimal: kept as received, where cents would make 0.03 of three 0.005.
    struct Case {
        const char* name;
        const char* lines;
        const char* totals;
        Row doc;         // the document's totals
        Row lineSums;    // the sums of its lines
    };
    const Case cases[] = {
        {"RoundedLineByLine",
         R"([{"quantity": 1, "unitPrice": 0.333, "vatRate": 19, "netAmount": 0.33, "vatAmount": 0.06},
             {"quantity": 1, "unitPrice": 0.333, "vatRate": 19, "netAmount": 0.33, "vatAmount": 0.06},
             {"quantity": 1, "unitPrice": 0.333, "vatRate": 19, "netAmount": 0.33, "vatAmount": 0.06}])",
         R"({"netAmount": 1.00, "vatAmount": 0.19, "grossAmount": 1.19})", {"1.00", "0.19", "1.19"}, {"0.99", "0.18"}},
        {"ThirdDecimals",
         R"([{"netAmount": 0.005, "vatAmount": 0.001}, {"netAmount": 0.005, "vatAmount": 0.001},
             {"netAmount": 0.005, "vatAmount": 0.001}])",
         R"({"netAmount": 0.02, "vatAmount": 0.00, "grossAmount": 0.02})", {"0.02", "0.00", "0.02"}, {"0.015", "0.003"}},
    };
    long long id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string number = "QVB-" + std::to_string(id);
        logText(std::string(R"({"status": true, "invoices": [{"invoiceId": )") + std::to_string(id) +
                R"(, "header": {"generalInformation": {"invoiceNumber": ")" + number +
                R"(", "invoiceDate": "2025-07-01"}, "buyerInformation": {"buyerName": "Alfa"}}, "lines": )" + c.lines +
                R"(, "totals": )" + c.totals + "}]}");
        const std::string idDoc = move(id, "B2B");
        EXPECT_EQ(qem_->rows("SELECT valoare_fara_tva, valoare_tva, valoare_totala FROM doc WHERE id_doc = $1", {idDoc}),
                  std::vector<Row>{c.doc});
        EXPECT_EQ(qem_->rows("SELECT sum(valoare_fara_tva), sum(valoare_tva) FROM doc_linie WHERE id_doc = $1", {idDoc}),
                  std::vector<Row>{c.lineSums});
        ++id;
    }
}

TEST_F(FactIns, AnEscapeTheServerCannotReadIsRefusedWhereTheDocumentNeedsIt) {
    struct Case {
        const char* name;
        const char* buyer;       // buyerInformation
        const char* extra;       // more members of the invoice
        const char* message;     // nullptr: it moves
    };
    const Case cases[] = {
        {"InTheBuyer", R"({"buyerName": "Alfa\u0000 SRL"})", "",
         R"(Numele cumparatorului (buyerName) nu se poate citi ca text: "Alfa\u0000 SRL")"},
        {"InTheAddress", R"({"buyerName": "Alfa", "buyerAddress": "Str. \udc00"})", "",
         R"(Adresa cumparatorului (buyerAddress) nu se poate citi ca text: "Str. \udc00")"},
        {"InALine", R"({"buyerName": "Alfa"})", R"(, "lines": [{"itemName": "a\u0000b", "netAmount": 1, "vatAmount": 0}])",
         R"(Linia 1 a facturii: itemName nu se poate citi ca text: "a\u0000b")"},
        {"WhereQemDoesNotLook", R"({"buyerName": "Alfa"})", R"(, "sellerInformation": {"sellerName": "\u0000"})", nullptr},
        // An escaped backslash is no escape: what follows it is text, and the escape after that is read as one.
        {"LoneLowAfterAnEscapedBackslash", R"({"buyerName": "x\\uD800\uDC00"})", "",
         R"(Numele cumparatorului (buyerName) nu se poate citi ca text: "x\\uD800\uDC00")"},
        {"NulTextAfterAnEscapedBackslash", R"({"buyerName": "x\\u0000", "buyerAddress": "\\uD800"})", "", nullptr},
    };
    long long id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string inv = R"({"invoiceId": )" + std::to_string(id) + R"(, "header": {"generalInformation": )"
                          R"({"invoiceNumber": "QVB-)" + std::to_string(id) + R"(", "invoiceDate": "2025-07-01"}, )"
                          R"("buyerInformation": )" + c.buyer + "}" + c.extra;
        if (std::string(c.extra).find("\"lines\"") == std::string::npos)
            inv += R"(, "lines": [{"netAmount": 1, "vatAmount": 0}])";
        inv += R"(, "totals": {"netAmount": 1, "vatAmount": 0, "grossAmount": 1}})";
        logText(R"({"status": true, "invoices": [)" + inv + "]}");
        const long long docs = count("doc");
        try {
            move(id, "B2B");
            EXPECT_EQ(c.message, nullptr) << "moved";
            EXPECT_EQ(count("doc"), docs + 1);
        } catch (const DbError& e) {
            ASSERT_NE(c.message, nullptr) << e.what();
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(count("doc"), docs);
        }
        ++id;
    }
}

TEST_F(FactIns, MovesEveryDateFormPostgresReadsYearMonthDay) {
    // The forms the list read before its fields were stored, and moved then: each one's document has its day,
    // and the list finds it.
    struct Case {
        const char* date;   // the JSON text of invoiceDate
        const char* day;
    };
    const Case cases[] = {{R"("2025-07-01T00:00:00")", "2025-07-01"},
                          {R"("2025-7-2")", "2025-07-02"},
                          {R"(" 2025-07-03 ")", "2025-07-03"},
                          {"20250704", "2025-07-04"},
                          {R"("2025/07/05")", "2025-07-05"},
                          {R"("2025-07-06 23:30:00-05")", "2025-07-06"}};
    long long id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        const std::string number = "D-" + std::to_string(id);
        logText(std::string(R"({"status": true, "invoices": [{"invoiceId": )") + std::to_string(id) +
                R"(, "header": {"generalInformation": {"invoiceNumber": ")" + number + R"(", "invoiceDate": )" + c.date +
                R"(}, "buyerInformation": {"buyerName": "Alfa"}}, "lines": [{"netAmount": 1, "vatAmount": 0}], )"
                R"("totals": {"netAmount": 1, "vatAmount": 0, "grossAmount": 1}}]})");
        const std::string idDoc = move(id, "B2B");
        EXPECT_EQ(qem_->value("SELECT data_doc FROM doc WHERE id_doc = $1", {idDoc}), c.day);
        EXPECT_EQ(qem_->rows("SELECT data_doc_json, data_doc_qem, nr_doc_qem FROM (" + kList + ") l WHERE id_fact = $1",
                             {std::to_string(id)}),
                  (std::vector<Row>{{c.day, c.day, number}}));
        ++id;
    }
}

TEST_F(FactIns, ANullChannelMovesTheRowWithoutAChannel) {
    // Rows written before channels existed have none; the program names such a row's channel as null.
    const json inv = invoice(1501);
    qem_->rows("INSERT INTO log_quorvela (id_fact, api_end_point, fact_c_json) VALUES (1501, NULL, $1)", {inv.dump()});
    const std::string idDoc =
        qem_->value("SELECT * FROM o_quorvela_fact_ins($1, $2, $3)", {"contabil", "1501", std::nullopt}).value_or("<null>");
    EXPECT_EQ(qem_->rows("SELECT nr_doc, api_end_point FROM doc WHERE id_doc = $1", {idDoc}),
              (std::vector<Row>{{"QVB-001501", std::nullopt}}));

    // The same id on a channel as well: a null channel cannot choose, and says which rows it saw.
    json other = invoice(1502, "QVB-001502");
    qem_->rows("INSERT INTO log_quorvela (id_fact, api_end_point, fact_c_json) VALUES (1502, NULL, $1)", {other.dump()});
    log(other);
    try {
        qem_->rows("SELECT * FROM o_quorvela_fact_ins($1, $2, $3)", {"contabil", "1502", std::nullopt});
        ADD_FAILURE() << "an ambiguous id was moved";
    } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()), "Factura cu idFact 1502 este preluata pe mai multe canale (B2B si fara canal); "
                                         "nu se poate alege una dintre ele");
    }
    EXPECT_EQ(count("doc"), 1);
}

TEST_F(FactIns, WhatAnotherSessionHoldsIsRefusedAsTryAgain) {
    // Another session, its transaction still open, holds something this transfer needs: the key of the new
    // partner it is creating, or the user's row. The transfer waits for it, then gives up with a word the
    // clerk can act on and a state the program treats as passing; once the other session ends it moves.
    struct Case {
        const char* name;
        std::string hold;   // run by the other session inside its transaction
        std::string message;
    };
    const Case cases[] = {
        {"ThePartnerBeingCreated", "SELECT * FROM o_quorvela_fact_ins('contabil', 1, 'B2B')",
         "Alt transfer creeaza acum acelasi partener (RO12345678); incercati din nou peste cateva momente"},
        {"TheUsersRow", "SELECT 1 FROM emitent WHERE emitent = 'contabil' FOR UPDATE",
         "Datele de care are nevoie factura (utilizatorul, partenerul) sunt blocate chiar acum de alta operatie in QEM; "
         "incercati din nou peste cateva momente"},
    };
    log(invoice(1, "QVB-1"));
    long long id = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log(invoice(id, "QVB-" + std::to_string(id)));
        auto other = session();
        other->rows("BEGIN");
        other->rows(c.hold);
        const long long docs = count("doc");
        try {
            move(id, "B2B");
            ADD_FAILURE() << "moved while another session held what it needs";
        } catch (const DbError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.sqlState, "55P03");
        }
        other->rows("COMMIT");
        EXPECT_EQ(count("doc"), docs + (c.hold.find("o_quorvela_fact_ins") != std::string::npos ? 1 : 0));
        move(id, "B2B");
        ++id;
    }
    EXPECT_EQ(count("partener"), 1);
}

TEST_F(FactIns, AnotherClerksTransferMakesThisOneGiveUpSoonAndChangeNothing) {
    log(invoice(1501));
    auto other = session();
    other->rows("BEGIN");
    other->rows("SELECT 1 FROM log_quorvela WHERE id_fact = 1501 FOR UPDATE");

    const auto start = std::chrono::steady_clock::now();
    try {
        move(1501, "B2B");
        ADD_FAILURE() << "moved under another transfer's lock";
    } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()), "Factura cu idFact 1501 este mutata chiar acum de alt utilizator; incercati "
                                         "din nou peste cateva momente");
        EXPECT_EQ(e.sqlState, "55P03");   // the program records nothing against the invoice for this one
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(count("doc"), 0);
    EXPECT_EQ(count("partener"), 0);

    other->rows("ROLLBACK");
    move(1501, "B2B");
    EXPECT_EQ(count("doc"), 1);
}

TEST_F(FactIns, RunsOnlyUnderReadCommitted) {
    // Under REPEATABLE READ or SERIALIZABLE the transfer would read the database as it was when the caller's
    // transaction began and miss another clerk's document. It turns such a caller away before reading
    // anything, with a state of its own that the program does not store against the invoice.
    struct Case {
        const char* name;
        std::string setup;   // run in the session before the call
        const char* level;
    };
    const Case cases[] = {
        {"RepeatableReadTransaction", "BEGIN ISOLATION LEVEL REPEATABLE READ", "REPEATABLE READ"},
        {"SerializableTransaction", "BEGIN ISOLATION LEVEL SERIALIZABLE", "SERIALIZABLE"},
        {"SessionDefault", "SET default_transaction_isolation = 'repeatable read'", "REPEATABLE READ"},
    };
    log(invoice(1501));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = session();
        s->script(c.setup);
        try {
            s->rows("SELECT * FROM o_quorvela_fact_ins('contabil', 1501, 'B2B')");
            ADD_FAILURE() << "moved under " << c.level;
        } catch (const DbError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Facturile se muta in QEM doar din tranzactii READ COMMITTED; "
                                                         "aceasta sesiune lucreaza ") +
                                                 c.level + ". Mutati factura dintr-o sesiune obisnuita");
            EXPECT_EQ(e.sqlState, "QV001");
        }
    }
    EXPECT_EQ(count("doc"), 0);
    EXPECT_EQ(count("partener"), 0);
    move(1501, "B2B");
    EXPECT_EQ(count("doc"), 1);
}

TEST_F(FactIns, AnInvoiceMovedOnceIsRefusedWhateverItsJsonSaysSince) {
    // The JSON of a moved invoice is edited by hand (its number, its date, or both), or the row has no channel:
    // a second transfer names the document already made from it and makes no other.
    struct Case {
        const char* name;
        const char* channel;   // nullptr: a row without a channel, as older programs stored them
        std::string edit;      // of fact_c_json, after the first transfer
    };
    const Case cases[] = {
        {"NumberChanged", "B2B", "replace(fact_c_json, '\"QVB-%1\"', '\"QVB-%1A\"')"},
        {"DateChanged", "B2B", "replace(fact_c_json, '\"2025-07-01\"', '\"2025-07-02\"')"},
        {"BothChanged", "B2C", "replace(replace(fact_c_json, '\"QVB-%1\"', '\"X-%1\"'), '\"2025-07-01\"', '\"2025-08-01\"')"},
        {"NoChannel", nullptr, "replace(fact_c_json, '\"QVB-%1\"', '\"QVB-%1A\"')"},
    };
    long long id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ids = std::to_string(id), number = "QVB-" + ids;
        if (c.channel) {
            log(invoice(id, number), c.channel);
        } else {
            qem_->rows("INSERT INTO log_quorvela (id_fact, api_end_point, fact_c_json) VALUES ($1, NULL, $2)",
                       {ids, invoice(id, number).dump()});
        }
        const std::string idDoc = c.channel ? move(id, c.channel) : move(id);
        std::string edit = c.edit;
        for (std::size_t at; (at = edit.find("%1")) != std::string::npos;) edit.replace(at, 2, ids);
        qem_->rows("UPDATE log_quorvela SET fact_c_json = " + edit + " WHERE id_fact = $1", {ids});
        try {
            c.channel ? move(id, c.channel) : move(id);
            ADD_FAILURE() << "moved again";
        } catch (const DbError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Factura cu idFact " + ids + " exista deja in QEM ca documentul " + number + " din 2025-07-01");
        }
        EXPECT_EQ(qem_->rows("SELECT id_doc FROM doc WHERE id_fact = $1", {ids}), (std::vector<Row>{{idDoc}}));
        ++id;
    }
}

TEST_F(FactIns, TheDatabaseHoldsOneClientInvoicePerInvoiceAndChannel) {
    // Whoever writes doc, a second 'FactCI' made from the same id and channel is refused by the database; a
    // row without a channel is a channel of its own. Documents typed by hand (no id) and other kinds are free.
    const std::string insert = "INSERT INTO doc (tip_doc, data_doc, nr_doc, id_fact, api_end_point) "
                               "VALUES ($1, '2025-07-01', $2, $3, $4)";
    qem_->rows(insert, {"FactCI", "A-1", "1", "B2B"});
    qem_->rows(insert, {"FactCI", "A-2", "1", std::nullopt});
    struct Case {
        const char* name;
        Row values;   // tip_doc, nr_doc, id_fact, api_end_point
        bool refused;
    };
    const Case cases[] = {
        {"SameIdAndChannel", {"FactCI", "A-9", "1", "B2B"}, true},
        {"SameIdWithoutChannel", {"FactCI", "A-9", "1", std::nullopt}, true},
        {"SameIdOtherChannel", {"FactCI", "A-1", "1", "B2C"}, false},
        {"TypedByHand", {"FactCI", "A-1", std::nullopt, std::nullopt}, false},
        {"TypedByHandAgain", {"FactCI", "A-1", std::nullopt, std::nullopt}, false},
        {"OtherKind", {"AvizCI", "A-1", "1", "B2B"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            qem_->rows(insert, c.values);
            EXPECT_FALSE(c.refused);
        } catch (const DbError& e) {
            EXPECT_TRUE(c.refused) << e.what();
            EXPECT_EQ(e.sqlState, "23505");
        }
    }
}

TEST_F(FactIns, ANumberIsOneWithOrWithoutBlanksAroundIt) {
    log(invoice(1, "QVB-7"));
    log(invoice(2, "  QVB-7\t"), "B2C");
    const std::string idDoc = move(1, "B2B");
    EXPECT_EQ(qem_->value("SELECT nr_doc_json FROM log_quorvela WHERE id_fact = 2"), "QVB-7");
    try {
        move(2, "B2C");
        ADD_FAILURE() << "a second document for one number";
    } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()), "Factura QVB-7 din 2025-07-01 exista deja in QEM");
    }
    EXPECT_EQ(qem_->rows(kList + " ORDER BY id_fact"),
              (std::vector<Row>{{"1", "B2B", "2025-07-01", "QVB-7", "Alfa Turism SRL", "2025-07-01", "FactCI", "QVB-7", "Alfa Turism SRL"},
                                {"2", "B2C", "2025-07-01", "QVB-7", "Alfa Turism SRL", "2025-07-01", "FactCI", "QVB-7", "Alfa Turism SRL"}}));
    EXPECT_EQ(qem_->rows("SELECT id_doc FROM doc"), (std::vector<Row>{{idDoc}}));
}

TEST_F(FactIns, RefusesWhatIsNoDayOfOurEraWrittenYearMonthDay) {
    // PostgreSQL's date input reads all of these; none is a day a clerk writes on an invoice, and a BC day would
    // print as its AD twin. Each is refused naming the value, in both dates.
    const char* const dates[] = {"2025-07-01 BC", "2025-07-01 AD", "epoch", "J2460858", "2025-182", "y2025m07d01",
                                 "99999-01-01", "2025-07-01 allballs", "July 1, 2025", "0000-07-01",
                                 "2025-07-01 10:00 PM"};
    long long id = 1;
    for (const char* d : dates) {
        SCOPED_TRACE(d);
        for (const char* member : {"invoiceDate", "dueDate"}) {
            json inv = invoice(id, "D-" + std::to_string(id));
            general(inv)[member] = d;
            log(inv);
            try {
                move(id, "B2B");
                ADD_FAILURE() << "moved";
            } catch (const DbError& e) {
                EXPECT_EQ(std::string(e.what()), std::string(member == std::string("invoiceDate") ? "Data facturii" : "Data scadentei") +
                                                     " (" + member + ") nu este o data valida (aaaa-ll-zz): \"" + d + "\"");
            }
            ++id;
        }
    }
    EXPECT_EQ(count("doc"), 0);
}

TEST_F(FactIns, OneBuyerIsOnePartnerWhateverTheOrderOfTheMoves) {
    // A buyer's VAT code in the spellings the tax office reads as one, and names that differ only in letter case
    // and blanks: each buyer gets one partner, the same one whichever invoice is moved first. A name alone
    // matches only a partner without a code.
    struct Buyer {
        const char* name;
        const char* vat;   // nullptr: no code
        int partner;       // the same number, the same partner
    };
    const Buyer buyers[] = {
        {"Alfa Turism SRL", "RO12345678", 1}, {"Alfa Turism SRL", "12345678", 1},
        {"ALFA TURISM SRL ", "ro12345678", 1}, {"Alfa", " RO 1234 5678 ", 1},
        {"Alfa Turism SRL", nullptr, 2},       {"  alfa   turism srl", nullptr, 2},
        {"Beta SRL", "RO87654321", 3},         {"Alfa Turism SRL", "", 2},
    };
    for (const bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "last invoice first" : "first invoice first");
        qem_->script("DELETE FROM doc_linie; DELETE FROM doc; DELETE FROM partener; DELETE FROM log_quorvela");
        const int n = static_cast<int>(std::size(buyers));
        for (int i = 0; i < n; ++i) {
            json inv = invoice(i + 1, "P-" + std::to_string(i + 1));
            buyer(inv) = {{"buyerName", buyers[i].name}};
            if (buyers[i].vat) buyer(inv)["buyerVatCode"] = buyers[i].vat;
            log(inv);
        }
        for (int k = 0; k < n; ++k) move(reverse ? n - k : k + 1, "B2B");
        EXPECT_EQ(count("partener"), 3);
        std::map<int, std::string> partnerOf;
        for (int i = 0; i < n; ++i) {
            const std::string p =
                qem_->value("SELECT id_partener FROM doc WHERE id_fact = $1", {std::to_string(i + 1)}).value_or("?");
            const auto [at, added] = partnerOf.emplace(buyers[i].partner, p);
            EXPECT_EQ(at->second, p) << buyers[i].name << " / " << (buyers[i].vat ? buyers[i].vat : "no code");
        }
    }
}

TEST_F(FactIns, PartnersAlreadyDoubledStayAndTheOldestIsTaken) {
    qem_->rows("INSERT INTO partener (id_partener, denumire, cod_fiscal) VALUES (10, 'Alfa (vechi)', '12345678'), "
               "(11, 'Alfa', 'RO12345678'), (20, 'Ion  Popescu', NULL), (21, 'ion popescu', NULL)");
    json vat = invoice(1, "P-1");
    json name = invoice(2, "P-2");
    buyer(name) = {{"buyerName", "Ion Popescu"}};
    log(vat);
    log(name);
    move(1, "B2B");
    move(2, "B2B");
    EXPECT_EQ(qem_->rows("SELECT id_fact, id_partener FROM doc ORDER BY id_fact"),
              (std::vector<Row>{{"1", "10"}, {"2", "20"}}));
    EXPECT_EQ(count("partener"), 4);
}

TEST_F(FactIns, TwoTransfersMeetingANewBuyerInTwoSpellingsMakeOnePartner) {
    json a = invoice(1, "P-1"), b = invoice(2, "P-2");
    buyer(b)["buyerVatCode"] = "ro 12345678";
    log(a);
    log(b);
    auto first = session(), second = session();
    first->rows("BEGIN");
    first->rows("SELECT * FROM o_quorvela_fact_ins('contabil', 1, 'B2B')");
    second->send("SELECT * FROM o_quorvela_fact_ins('contabil', 2, 'B2B')");
    EXPECT_TRUE(waitsOnALock(*second)) << "the second transfer did not wait for the first";
    first->rows("COMMIT");
    EXPECT_NO_THROW(second->finish());
    EXPECT_EQ(count("partener"), 1);
    EXPECT_EQ(qem_->number("SELECT count(DISTINCT id_partener) FROM doc"), 1);
}

TEST_F(FactIns, ARefusalQuotesTheRefusedMemberItself) {
    // The seller's name holds one escape the server refuses, the buyer's another: both read the same in the
    // cleaned copy, and the refusal must quote the buyer's.
    logText(R"({"status": true, "invoices": [{"invoiceId": 1, "header": {"generalInformation": {"invoiceNumber": "Q-1", )"
            R"("invoiceDate": "2025-07-01"}, "sellerInformation": {"sellerName": "A\u0000"}, "buyerInformation": )"
            R"({"buyerName": "A\ud800"}}, "lines": [{"netAmount": 1, "vatAmount": 0}], )"
            R"("totals": {"netAmount": 1, "vatAmount": 0, "grossAmount": 1}}]})");
    try {
        move(1, "B2B");
        ADD_FAILURE() << "moved";
    } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()), R"(Numele cumparatorului (buyerName) nu se poate citi ca text: "A\ud800")");
    }
}

TEST_F(FactIns, AMovedRowWithoutAChannelIsReadAgainWithItsDocument) {
    // The window reads a moved invoice's records again by its key; a row without a channel has a null one.
    std::string sql = qv::import::listRecordSql().join(QLatin1Char('\n')).toStdString();
    for (const auto& [name, param] : {std::pair<std::string, std::string>{":id_fact", "$1::bigint"},
                                      {":api_end_point", "$2::text"}})
        for (std::size_t at; (at = sql.find(name)) != std::string::npos;) sql.replace(at, name.size(), param);
    qem_->rows("INSERT INTO log_quorvela (id_fact, api_end_point, fact_c_json) VALUES (1, NULL, $1)",
               {invoice(1, "QVB-1").dump()});
    log(invoice(2, "QVB-1"), "B2C");   // another row of the same date and number
    move(1);
    EXPECT_EQ(qem_->rows("SELECT id_fact, api_end_point, nr_doc_qem FROM (" + sql + ") r ORDER BY id_fact",
                         {"1", std::nullopt}),
              (std::vector<Row>{{"1", std::nullopt, "QVB-1"}, {"2", "B2C", "QVB-1"}}));
}

// How the log stands before the call.
enum class Before { Logged, NotLogged, OnBothChannels, AlreadyInQem };

struct Refusal {
    const char* name;
    std::function<void(json&)> edit;
    std::string message;
    Before before = Before::Logged;
    std::string user = "contabil";
    // A number nlohmann cannot write (it has no double for it): the string "#" in the edited invoice is
    // replaced by this JSON text.
    std::string raw = {};
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class FactInsRefusal : public FactIns, public ::testing::WithParamInterface<Refusal> {};

TEST_P(FactInsRefusal, CreatesNothing) {
    const Refusal& c = GetParam();
    json inv = invoice(1501);
    if (c.edit) c.edit(inv);
    if (!c.raw.empty()) {
        std::string body = json{{"status", true}, {"invoices", json::array({inv})}}.dump();
        body.replace(body.find("\"#\""), 3, c.raw);
        logText(body);
    } else if (c.before != Before::NotLogged) {
        log(inv);
    }
    if (c.before == Before::OnBothChannels) log(inv, "B2C");
    if (c.before == Before::AlreadyInQem)
        qem_->rows("INSERT INTO doc (tip_doc, data_doc, nr_doc, partener) VALUES ('FactCI', '2025-07-01', 'QVB-001501', 'Alfa')");
    const long long docsBefore = count("doc");

    try {
        move(1501, c.user);
        ADD_FAILURE() << "the invoice was moved";
    } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(count("doc"), docsBefore);
    EXPECT_EQ(count("doc_linie"), 0);
    EXPECT_EQ(count("partener"), 0);
}

const std::string kLong = "Societatea Comerciala de Turism si Agrement Alfa " + std::string(52, 'X');  // 101

INSTANTIATE_TEST_SUITE_P(
    Cases, FactInsRefusal,
    ::testing::Values(
        Refusal{"UnknownId", nullptr, "Factura cu idFact 1501 nu a fost preluata din Quorvela", Before::NotLogged},
        Refusal{"OnBothChannels", nullptr,
                "Factura cu idFact 1501 este preluata pe mai multe canale (B2B si B2C); nu se poate alege una dintre ele",
                Before::OnBothChannels},
        Refusal{"AlreadyInQem", nullptr, "Factura QVB-001501 din 2025-07-01 exista deja in QEM", Before::AlreadyInQem},
        Refusal{"UnknownUser", nullptr, "Utilizatorul \"nimeni\" nu exista in QEM", Before::Logged, "nimeni"},
        Refusal{"NumberTooLong", [](json& i) { general(i)["invoiceNumber"] = "QVB-001501/REFUZ-LUNG"; },
                "Numarul facturii \"QVB-001501/REFUZ-LUNG\" are 21 caractere; in QEM numarul are cel mult 15"},
        Refusal{"BuyerTooLong", [](json& i) { buyer(i)["buyerName"] = kLong; },
                "Numele cumparatorului \"" + kLong.substr(0, 40) + "...\" are 101 caractere; in QEM partenerul are cel mult 100"},
        Refusal{"NoDate", [](json& i) { general(i).erase("invoiceDate"); }, "Factura nu are data (invoiceDate)"},
        Refusal{"NoNumber", [](json& i) { general(i)["invoiceNumber"] = nullptr; }, "Factura nu are numar (invoiceNumber)"},
        Refusal{"BlankNumber", [](json& i) { general(i)["invoiceNumber"] = "  "; }, "Factura nu are numar (invoiceNumber)"},
        Refusal{"NoBuyer", [](json& i) { i["header"].erase("buyerInformation"); }, "Factura nu are cumparator (buyerName)"},
        Refusal{"NoHeader", [](json& i) { i.erase("header"); }, "Factura nu are data (invoiceDate)"},
        Refusal{"EmptyDate", [](json& i) { general(i)["invoiceDate"] = ""; }, "Factura nu are data (invoiceDate)"},
        Refusal{"DayOutOfMonth", [](json& i) { general(i)["invoiceDate"] = "2025-02-30"; },
                "Data facturii (invoiceDate) nu este o data valida (aaaa-ll-zz): \"2025-02-30\""},
        // Day and month in an order that only the session's DateStyle would decide.
        Refusal{"YearLastDate", [](json& i) { general(i)["invoiceDate"] = "01.07.2025"; },
                "Data facturii (invoiceDate) nu este o data valida (aaaa-ll-zz): \"01.07.2025\""},
        Refusal{"NoSuchMonth", [](json& i) { general(i)["invoiceDate"] = "31/31/2025"; },
                "Data facturii (invoiceDate) nu este o data valida (aaaa-ll-zz): \"31/31/2025\""},
        Refusal{"DateRelativeToTheClock", [](json& i) { general(i)["invoiceDate"] = "today"; },
                "Data facturii (invoiceDate) nu este o data valida (aaaa-ll-zz): \"today\""},
        Refusal{"DateAnObject", [](json& i) { general(i)["invoiceDate"] = {{"zi", "2025-07-01"}}; },
                "Data facturii (invoiceDate) nu este o data valida (aaaa-ll-zz): {\"zi\":\"2025-07-01\"}"},
        Refusal{"DateAList", [](json& i) { general(i)["invoiceDate"] = json::array({"2025-07-01"}); },
                "Data facturii (invoiceDate) nu este o data valida (aaaa-ll-zz): [\"2025-07-01\"]"},
        Refusal{"NumberAnObject", [](json& i) { general(i)["invoiceNumber"] = {{"serie", "QVB"}}; },
                "Numarul facturii (invoiceNumber) nu se poate citi ca text: {\"serie\":\"QVB\"}"},
        Refusal{"BuyerAList", [](json& i) { buyer(i)["buyerName"] = json::array({"Alfa"}); },
                "Numele cumparatorului (buyerName) nu se poate citi ca text: [\"Alfa\"]"},
        Refusal{"AddressAnObject", [](json& i) { buyer(i)["buyerAddress"] = {{"oras", "Brasov"}}; },
                "Adresa cumparatorului (buyerAddress) nu se poate citi ca text: {\"oras\":\"Brasov\"}"},
        Refusal{"BadDueDate", [](json& i) { general(i)["dueDate"] = "in 30 de zile"; },
                "Data scadentei (dueDate) nu este o data valida (aaaa-ll-zz): \"in 30 de zile\""},
        Refusal{"BadCurrency", [](json& i) { general(i)["currency"] = "LEI1"; },
                "Moneda facturii \"LEI1\" nu este un cod de 3 litere"},
        Refusal{"NoLines", [](json& i) { i["lines"] = json::array(); }, "Factura nu are linii (lines)"},
        Refusal{"LineAmountAsText", [](json& i) { i["lines"][1]["netAmount"] = "142.00"; },
                "Linia 2 a facturii are sume lipsa sau care nu sunt numere"},
        Refusal{"NoTotals", [](json& i) { i.erase("totals"); },
                "Factura nu are totalurile ca numere (totals: netAmount, vatAmount, grossAmount)"},
        // Two lines may round to one cent between their sum and the total; two cents is a mismatch.
        Refusal{"NetTwoCentsOff",
                [](json& i) { i["totals"] = {{"netAmount", 442.02}, {"vatAmount", 39.78}, {"grossAmount", 481.80}}; },
                "Liniile facturii nu dau totalul fara TVA: suma liniilor este 442.0, totalul este 442.02; diferenta de "
                "0.02 depaseste rotunjirea celor 2 linii (cel mult 0.010)"},
        Refusal{"VatTwoCentsOff",
                [](json& i) { i["totals"] = {{"netAmount", 442.00}, {"vatAmount", 39.76}, {"grossAmount", 481.76}}; },
                "Liniile facturii nu dau totalul TVA: suma liniilor este 39.78, totalul este 39.76; diferenta de "
                "0.02 depaseste rotunjirea celor 2 linii (cel mult 0.010)"},
        Refusal{"GrossOff", [](json& i) { i["totals"]["grossAmount"] = 481.90; },
                "Totalul facturii 481.9 nu este egal cu valoarea fara TVA 442.0 plus TVA 39.78"},
        Refusal{"FiveCentsOff", [](json& i) { i["totals"] = {{"netAmount", 442.05}, {"vatAmount", 39.78}, {"grossAmount", 481.83}}; },
                "Liniile facturii nu dau totalul fara TVA: suma liniilor este 442.0, totalul este 442.05; diferenta de "
                "0.05 depaseste rotunjirea celor 2 linii (cel mult 0.010)"},
        Refusal{"TotalBeyondQem", [](json& i) { i["totals"]["grossAmount"] = 1e20; },
                "Totalul facturii (totals.grossAmount) 1e+20 este prea mare pentru QEM (cel mult 13 cifre inainte de "
                "virgula)"},
        // Numbers past what PostgreSQL's numeric holds, named with their line and field.
        Refusal{"QuantityBeyondNumeric", [](json& i) { i["lines"][0]["quantity"] = "#"; },
                "Linia 1 a facturii: quantity 1e400000 este prea mare pentru QEM", Before::Logged, "contabil",
                "1e400000"},
        Refusal{"UnitPriceBeyondNumeric", [](json& i) { i["lines"][1]["unitPrice"] = "#"; },
                "Linia 2 a facturii: unitPrice -2E+131073 este prea mare pentru QEM", Before::Logged,
                "contabil", "-2E+131073"},
        Refusal{"LineAmountTooFine", [](json& i) { i["lines"][1]["vatAmount"] = "#"; },
                "Linia 2 a facturii: vatAmount 1e-400000 are prea multe zecimale pentru QEM", Before::Logged,
                "contabil", "1e-400000"},
        Refusal{"TotalBeyondNumeric", [](json& i) { i["totals"]["netAmount"] = "#"; },
                "Totalul fara TVA (totals.netAmount) 1e400000 este prea mare pentru QEM (cel mult 13 cifre inainte de "
                "virgula)", Before::Logged,
                "contabil", "1e400000"},
        Refusal{"TotalInFractionsOfACent", [](json& i) { i["totals"]["vatAmount"] = 39.775; },
                "Totalul TVA (totals.vatAmount) 39.775 are mai mult de doua zecimale; in QEM totalurile au doua zecimale"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Two clients move invoices at once. The first call runs in a transaction left open until the second is
// seen waiting for it; after the commit the second must find the first one's document.
struct Race {
    const char* name;
    long long secondId;  // the invoice the second client moves
    const char* refusal;
};

void PrintTo(const Race& c, std::ostream* os) { *os << c.name; }

class FactInsRace : public FactIns, public ::testing::WithParamInterface<Race> {};

TEST_P(FactInsRace, MakesOneDocument) {
    log(invoice(1501));
    // Invoice 1502 is another log row that carries the same number and date.
    log(invoice(1502), "B2C");
    auto first = session(), second = session();

    first->rows("BEGIN");
    first->rows("SELECT * FROM o_quorvela_fact_ins($1, $2)", {"contabil", "1501"});
    second->send("SELECT * FROM o_quorvela_fact_ins($1, $2)", {"contabil", std::to_string(GetParam().secondId)});

    EXPECT_TRUE(waitsOnALock(*second)) << "the second transfer did not wait for the first";
    first->rows("COMMIT");

    try {
        second->finish();
        ADD_FAILURE() << "the second transfer made a document too";
    } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().refusal);
    }
    EXPECT_EQ(count("doc"), 1);
    EXPECT_EQ(qem_->number("SELECT id_fact FROM doc"), 1501);
}

INSTANTIATE_TEST_SUITE_P(Cases, FactInsRace, ::testing::Values(Race{"SameInvoice", 1501, "Factura cu idFact 1501 exista deja in QEM ca documentul QVB-001501 din 2025-07-01"},
                                           Race{"SameNumberOtherId", 1502, "Factura QVB-001501 din 2025-07-01 exista deja in QEM"}),
                         [](const ::testing::TestParamInfo<Race>& info) { return std::string(info.param.name); });

// Two clerks whose sessions read and write dates differently move two log rows that carry the same day and
// number (one written "2025-7-1"): the lock that queues them must be the same one.
struct SettingsRace {
    const char* name;
    const char* first;    // settings of the session whose transfer stays open
    const char* second;
};

void PrintTo(const SettingsRace& c, std::ostream* os) { *os << c.name; }

class FactInsSettingsRace : public FactIns, public ::testing::WithParamInterface<SettingsRace> {};

TEST_P(FactInsSettingsRace, MakesOneDocument) {
    logText(R"({"status": true, "invoices": [{"invoiceId": 40, "header": {"generalInformation": {"invoiceNumber": "D-40", )"
            R"("invoiceDate": "2025-07-01"}, "buyerInformation": {"buyerName": "Alfa"}}, "lines": [{"netAmount": 1, )"
            R"("vatAmount": 0}], "totals": {"netAmount": 1, "vatAmount": 0, "grossAmount": 1}}]})",
            "B2B");
    logText(R"({"status": true, "invoices": [{"invoiceId": 41, "header": {"generalInformation": {"invoiceNumber": "D-40", )"
            R"("invoiceDate": "2025-7-1"}, "buyerInformation": {"buyerName": "Beta"}}, "lines": [{"netAmount": 1, )"
            R"("vatAmount": 0}], "totals": {"netAmount": 1, "vatAmount": 0, "grossAmount": 1}}]})",
            "B2C");
    auto first = session(), second = session();
    first->script(GetParam().first);
    second->script(GetParam().second);

    first->rows("BEGIN");
    first->rows("SELECT * FROM o_quorvela_fact_ins($1, $2, $3)", {"contabil", "40", "B2B"});
    second->send("SELECT * FROM o_quorvela_fact_ins($1, $2, $3)", {"contabil", "41", "B2C"});
    EXPECT_TRUE(waitsOnALock(*second)) << "the second transfer did not wait for the first";
    first->rows("COMMIT");
    try {
        second->finish();
        ADD_FAILURE() << "the second transfer made a document too";
    } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()), "Factura D-40 din 2025-07-01 exista deja in QEM");
    }
    EXPECT_EQ(qem_->rows("SELECT id_fact, data_doc, nr_doc FROM doc"), (std::vector<Row>{{"40", "2025-07-01", "D-40"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FactInsSettingsRace,
    ::testing::Values(SettingsRace{"IsoMdyThenSqlDmy", "SET DateStyle = 'ISO, MDY'; SET TimeZone = 'Pacific/Kiritimati'",
                                   "SET DateStyle = 'SQL, DMY'; SET TimeZone = 'America/Adak'"},
                      SettingsRace{"GermanThenPostgresYmd", "SET DateStyle = 'German'; SET TimeZone = 'Asia/Kathmandu'",
                                   "SET DateStyle = 'Postgres, YMD'; SET TimeZone = 'UTC'"}),
    [](const ::testing::TestParamInfo<SettingsRace>& info) { return std::string(info.param.name); });

}  // namespace
