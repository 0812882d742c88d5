// TfProc_Quorvela end to end: the back-office simulator over HTTP, and the real o_quorvela_log_ins in a
// throwaway QEM database.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QApplication>

#include <chrono>
#include <optional>

#include "import/u_fProc_Quorvela.h"
#include "platform/pg/pg.h"
#include "simulator.h"
#include "testdb.h"

using namespace std::chrono_literals;

namespace {

const QString kUser = QStringLiteral("quorvela");
const QString kPassword = QStringLiteral("quorvela-demo");

class FProc : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_SERVERS();
        db = std::make_unique<qvtest::TempDb>(qvtest::plainServer(), "qv_tpl_qem");
        con = std::make_unique<qv::pg::Connection>(QStringLiteral("conQem"));
        con->setServer(QString::fromStdString(db->server().host));
        con->setPort(db->server().port);
        con->setDatabase(QString::fromStdString(db->name()));
        con->setUsername(QStringLiteral("qem"));
        con->setPassword(QString::fromStdString(qvtest::password()));
        con->setSslMode(qv::pg::SslMode::Prefer);
        proc = std::make_unique<TfProc_Quorvela>(con.get());
        proc->setLog([this](const QString& line) { log << line; });
        proc->setTimeouts(5s, 2s);
    }

    // getInvoicesId; the error's message when it fails.
    std::optional<std::string> fetch(const std::string& url, qint64 after = 0, const QString& channel = "B2B",
                                     const QString& password = kPassword) {
        try {
            proc->getInvoicesId(after, QString::fromStdString(url), kUser, password, channel);
            return std::nullopt;
        } catch (const qv::AppError& e) {
            return std::string(e.what());
        }
    }

    std::string rows(const std::string& where = "true") const {
        return db->exec("SELECT count(*) FROM log_quorvela WHERE " + where);
    }
    std::string ids() const {
        return db->exec("SELECT coalesce(string_agg(id_fact::text || ' ' || api_end_point, ',' ORDER BY id_fact), '') "
                        "FROM log_quorvela");
    }

    std::unique_ptr<qvtest::TempDb> db;
    std::unique_ptr<qv::pg::Connection> con;
    std::unique_ptr<TfProc_Quorvela> proc;
    QStringList log;
};

}  // namespace

TEST_F(FProc, IsAHiddenWindowHoldingTheLogInsert) {
    EXPECT_EQ(proc->objectName(), "fProc_Quorvela");
    EXPECT_FALSE(proc->isVisible());
    EXPECT_NE(proc->findChild<qv::pg::StoredProc*>("o_quorvela_log_ins"), nullptr);
}

TEST_F(FProc, StoresAnAnswerOnceEvenWhenFetchedTwice) {
    qvtest::Simulator sim({"--b2b-count", "5"});
    EXPECT_EQ(fetch(sim.url()), std::nullopt);
    EXPECT_EQ(fetch(sim.url()), std::nullopt);
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
    EXPECT_EQ(ids(), "1001 B2B,1002 B2B,1003 B2B,1004 B2B,1005 B2B");
    EXPECT_EQ(rows("data_preluare_json IS NOT NULL AND err_la_import IS NULL"), "5");
    // Each row holds its own invoice, as the back office wrote it.
    EXPECT_EQ(db->exec("SELECT fact_c_json::json #>> '{header,generalInformation,invoiceNumber}' FROM log_quorvela "
                       "WHERE id_fact = 1003"),
              "QVB-001003");

    // Nothing after the last one: an empty answer stores nothing.
    EXPECT_EQ(fetch(sim.url(), 1005), std::nullopt);
    EXPECT_EQ(rows(), "5");
}

TEST_F(FProc, AsksForTheInvoicesAfterTheIdOfTheGivenChannelEvenPast32Bits) {
    qvtest::Simulator sim({"--first-id", "3000000000", "--b2b-count", "4", "--b2c-first-id", "1001", "--b2c-count", "2"});
    EXPECT_EQ(fetch(sim.url(), 3000000001LL), std::nullopt);
    EXPECT_EQ(fetch(sim.url(), 0, "B2C"), std::nullopt);
    EXPECT_EQ(ids(), "1001 B2C,1002 B2C,3000000002 B2B,3000000003 B2B");
}

TEST_F(FProc, StatusFalseLogsTheWholeObjectCompactAndStoresNothing) {
    qvtest::Simulator sim({"--status-false"});
    EXPECT_EQ(fetch(sim.url()), std::nullopt);
    EXPECT_EQ(log, QStringList{QString::fromUtf8(
                       "vErrMessage = {\"status\":false,\"message\":\"Abonamentul API a expirat \\/ contactati "
                       "suportul\",\"code\":4.10,\"details\":{\"path\":\"\\/v1\\/backOffice\\/invoices\","
                       "\"retryAfter\":3.0E+1,\"hint\":\"linia 1\\nlinia 2\\t\xC4\x83\"}}")});
    EXPECT_EQ(rows(), "0");
}

TEST_F(FProc, AnswersThatAreNotErrorsAreLoggedAndNothingIsStored) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        QString password, channel;
        QStringList log;
    };
    const Case cases[] = {
        {"404", {"--fail-status", "404"}, kPassword, "B2B",
         {"StatusCode = 404", "StatusText = Not Found", "Content =Eroare simulata 404"}},
        {"wrong password", {}, "nu-e-parola", "B2B",
         {"StatusCode = 401", "StatusText = Unauthorized",
          "Content ={\"status\": false, \"message\": \"Utilizator sau parola gresita\"}"}},
        {"303 turns the POST into a GET", {"--redirect", "303"}, kPassword, "B2B",
         {"StatusCode = 405", "StatusText = Method Not Allowed",
          "Content ={\"status\": false, \"message\": \"Metoda GET nu este permisa; folositi POST\"}"}},
        {"unknown channel", {}, kPassword, "B2X",
         {"vErrMessage = {\"status\":false,\"message\":\"API-SOURCE necunoscut: \\\"B2X\\\" (se asteapta B2B sau "
          "B2C)\"}"}},
        // A body that cannot be decoded is shown with U+FFFD for its bad bytes; the status lines stay as sent.
        {"401, bad UTF-8 in the message", {"--bad-utf8"}, "nu-e-parola", "B2B",
         {"StatusCode = 401", "StatusText = Unauthorized",
          QString::fromUtf8("Content ={\"status\": false, \"message\": \"Bun\xEF\xBF\xBD(Utilizator sau parola "
                            "gresita\"}")}},
        {"404, byte 0xFF without a charset", {"--fail-status", "404", "--bad-utf8"}, kPassword, "B2B",
         {"StatusCode = 404", "StatusText = Not Found", QString::fromUtf8("Content =\xEF\xBF\xBD" "Eroare simulata 404")}},
        {"429, unknown charset", {"--fail-status", "429", "--fail-content-type", "text/plain; charset=x-nu-exista"},
         kPassword, "B2B", {"StatusCode = 429", "StatusText = Too Many Requests", "Content =Eroare simulata 429"}},
        {"429, unknown charset and a bad byte",
         {"--fail-status", "429", "--fail-content-type", "text/plain; charset=x-nu-exista", "--bad-utf8"}, kPassword,
         "B2B",
         {"StatusCode = 429", "StatusText = Too Many Requests",
          QString::fromUtf8("Content =\xEF\xBF\xBD" "Eroare simulata 429")}},
    };
    for (const Case& c : cases) {
        log.clear();
        qvtest::Simulator sim(c.options);
        EXPECT_EQ(fetch(sim.url(), 0, c.channel, c.password), std::nullopt) << c.what;
        EXPECT_EQ(log, c.log) << c.what;
        EXPECT_EQ(rows(), "0") << c.what;
    }
}

TEST_F(FProc, RedirectsThatKeepThePostStoreTheAnswer) {
    for (const char* code : {"307", "308"}) {
        qvtest::Simulator sim({"--redirect", code, "--b2b-count", "3"});
        EXPECT_EQ(fetch(sim.url()), std::nullopt) << code;
        EXPECT_EQ(rows(), "3") << code;
        db->exec("DELETE FROM log_quorvela");
    }
}

TEST_F(FProc, FaultsFailWithAClearMessageAndStoreNothing) {
    struct Case {
        const char* what;
        std::vector<std::string> options;   // none: no simulator at all
        std::string url;                    // instead of the simulator's
        std::string message;                // the whole message, or its start when it ends in "..."
    };
    std::string closedPort;
    {
        qvtest::Simulator gone;
        closedPort = gone.url();
    }
    const Case cases[] = {
        {"500", {"--fail-status", "500"}, "", "HTTP/1.1 500 Internal Server Error"},
        {"503", {"--fail-status", "503"}, "", "HTTP/1.1 503 Service Unavailable"},
        {"not JSON", {"--not-json"}, "", "Eroare la parsare Json"},
        {"empty body", {"--body", ""}, "", "Eroare la parsare Json"},
        {"JSON then garbage", {"--body", "{\"status\": true, \"invoices\": []} }"}, "", "Eroare la parsare Json"},
        {"top-level array", {"--body", "[{\"status\": true, \"invoices\": []}]"}, "", "Invalid class typecast"},
        {"status yes", {"--body", "{\"status\": \"yes\", \"invoices\": []}"}, "", "'yes' is not a valid boolean value"},
        // A 200 answer can be stored: it is decoded strictly, never repaired.
        {"invalid UTF-8", {"--bad-utf8", "--b2b-count", "3"}, "", "Raspunsul nu este text utf-8 valid (octet gresit..."},
        {"unknown charset", {"--content-type", "application/json; charset=x-nu-exista", "--b2b-count", "3"}, "",
         "Raspunsul foloseste un set de caractere necunoscut: x-nu-exista"},
        {"closed mid-body", {"--close-mid-body", "--b2b-count", "50"}, "", "REST request failed: transfer closed..."},
        {"redirect loop", {"--redirect", "302", "--redirect-loop"}, "", "REST request failed: Maximum (5) redirects..."},
        {"never answers", {"--slow", "60000"}, "", "REST request failed: Nothing received for..."},
        {"closed port", {}, closedPort, "REST request failed: Failed to connect to 127.0.0.1 port..."},
        {"unresolvable name", {}, "http://no-such-host.invalid", "REST request failed: Could not resolve host..."},
    };
    for (const Case& c : cases) {
        log.clear();
        std::optional<qvtest::Simulator> sim;
        if (!c.options.empty()) sim.emplace(c.options);
        const auto started = std::chrono::steady_clock::now();
        const std::optional<std::string> error = fetch(sim ? sim->url() : c.url);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.what;
        ASSERT_TRUE(error.has_value()) << c.what;
        if (c.message.size() > 3 && c.message.compare(c.message.size() - 3, 3, "...") == 0)
            EXPECT_EQ(error->substr(0, c.message.size() - 3), c.message.substr(0, c.message.size() - 3)) << *error;
        else
            EXPECT_EQ(*error, c.message) << c.what;
        EXPECT_TRUE(log.isEmpty()) << c.what;
        EXPECT_EQ(rows(), "0") << c.what;
    }
}

TEST_F(FProc, AnInvoiceThatCannotBeStoredIsNamedAndTheOthersAreStored) {
    // The fourth invoice has an id that is no integer: the three before it are kept, and the log says which
    // one was not and why, so that the channel is never stuck behind it.
    qvtest::Simulator sim({"--bad-id", "--b2b-count", "4"});
    EXPECT_EQ(fetch(sim.url()), std::nullopt);
    EXPECT_EQ(log, QStringList{"Factura de pe pozitia 4 din raspuns are \"invoiceId\" invalid: \"1004A\"; trebuie sa fie "
                               "un numar intreg intre 1 si 9223372036854775807; nu s-a salvat"});
    EXPECT_EQ(rows(), "3");
}

TEST_F(FProc, DateRangeOperationsLogTheWholeAnswerAndOnlyInvoicesAreStored) {
    qvtest::Simulator sim({"--b2b-count", "12", "--b2c-count", "12"});
    const QString url = QString::fromStdString(sim.url());
    proc->getInvoicesData(QDate(2025, 1, 2), QDate(2025, 1, 2), url, kUser, kPassword, "B2B");
    ASSERT_EQ(log.size(), 5);
    EXPECT_EQ(log.mid(0, 3), (QStringList{"StatusCode = 200", "StatusText = OK", "Content ="}));
    EXPECT_TRUE(log[3].startsWith("{\"status\": true, \"message\": \"\", \"invoices\": [\n{\"invoiceId\": 1001,"));
    EXPECT_EQ(log[4], "vStatus = true");
    EXPECT_EQ(ids(), "1001 B2B,1002 B2B,1003 B2B,1004 B2B,1005 B2B");   // five B2B invoices a day

    log.clear();
    proc->getBookings(QDate(2025, 1, 2), QDate(2025, 1, 2), url, kUser, kPassword);
    ASSERT_EQ(log.size(), 5);
    EXPECT_TRUE(log[3].contains("\"bookings\": ["));
    EXPECT_EQ(log[4], "vStatus = true");
    EXPECT_EQ(rows(), "5");
}

TEST_F(FProc, EachCallSendsOnlyItsOwnHeaders) {
    qvtest::Simulator sim({"--echo"});
    const QString url = QString::fromStdString(sim.url());
    // The id call's API-SOURCE must not linger into the next call.
    proc->getInvoicesId(7, url, kUser, kPassword, "B2C");
    proc->getBookings(QDate(2025, 7, 1), QDate(2025, 7, 31), url, kUser, kPassword);
    ASSERT_EQ(log.size(), 5);
    const auto echo = nlohmann::json::parse(log[3].toStdString());
    EXPECT_EQ(echo["method"], "POST");
    EXPECT_EQ(echo["path"], "/v1/backOffice/bookings");
    EXPECT_EQ(echo["body"], "{\"from\":\"2025-07-01\", \"to\":\"2025-07-31\"}");
    std::map<std::string, std::string> headers;
    for (const auto& h : echo["headers"]) headers[h[0]] = h[1];
    EXPECT_EQ(headers.count("API-SOURCE"), 0u);
    EXPECT_EQ(headers.count("Accept-Encoding"), 0u);
    EXPECT_EQ(headers["Authorization"], "Basic cXVvcnZlbGE6cXVvcnZlbGEtZGVtbw==");
    EXPECT_EQ(headers["Content-Type"], "application/json");
    EXPECT_EQ(headers["Accept"], "application/json, text/plain; q=0.9, text/html;q=0.8,");
    EXPECT_EQ(headers["Accept-Charset"], "utf-8, *;q=0.8");
}

TEST_F(FProc, StoresA200MegabyteAnswer) {
    qvtest::Simulator sim({"--b2b-count", "3", "--pad-bytes", "200000000"});
    proc->setTimeouts(5s, 30s);
    EXPECT_EQ(fetch(sim.url()), std::nullopt);
    EXPECT_EQ(rows(), "3");
}
