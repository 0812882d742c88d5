// The QEM contract under concurrency: sessions with random settings and isolation store overlapping answers
// of both channels, move their invoices (some inside transactions that sleep, then commit or roll back), edit
// the stored JSON by hand and send answers again, while their statements are cancelled and their sessions
// ended under them. After each round everything stops and the database is checked against what the contract
// promises. Briefly in scripts/test; for as long as asked through QV_CONTRACT_SECONDS (scripts/contract-run),
// with QV_CONTRACT_SEED to run a printed seed again and QV_CONTRACT_TEMPLATE to run it on another database.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "import/refusal_kinds.h"
#include "qem_client.h"
#include "testdb.h"

namespace {

using json = nlohmann::json;
using qvsql::Client;
using qvsql::DbError;
using qvsql::Row;
using qvsql::Value;
using Clock = std::chrono::steady_clock;

// Dates as an invoice may carry them, and the day each one names for QEM (nullptr: none).
struct DateForm {
    // json is the invoiceDate value exactly as it appears in the JSON text. day is the date the
    // list fields should show, or null.
    const char* json;
    const char* day;
};
// The first seven entries name a day; kGoodDates and anyDate depend on that order.
const DateForm kDates[] = {
    {R"("2025-07-01")", "2025-07-01"}, {R"("2025-7-1")", "2025-07-01"},   {"20250701", "2025-07-01"},
    {R"(" 2025-07-01 ")", "2025-07-01"}, {R"("2025/07/02")", "2025-07-02"}, {R"("2025-07-02T23:30:00-05")", "2025-07-02"},
    {R"("25-07-02")", "2025-07-02"},   {R"("2025-07-01 BC")", nullptr},    {R"("epoch")", nullptr},
    {R"("July 1, 2025")", nullptr},    {R"("2025-02-30")", nullptr},       {R"("01.07.2025")", nullptr},
    {R"("J2460858")", nullptr},        {R"("today")", nullptr},
};
// Buyers: one company in several spellings of its code, the same name without a code, a person.
const char* const kBuyers[] = {
    R"("buyerName": "Alfa Turism SRL", "buyerVatCode": "RO12345678")",
    R"("buyerName": "ALFA TURISM SRL ", "buyerVatCode": "ro12345678")",
    R"("buyerName": "Alfa", "buyerVatCode": " 1234 5678")",
    R"("buyerName": "Alfa Turism SRL")",
    R"("buyerName": "  alfa  turism srl")",
    R"("buyerName": "Ion Popescu", "buyerVatCode": "")",
    R"("buyerName": "Beta SRL", "buyerVatCode": "RO87654321")",
};
const char* const kChannels[] = {"B2B", "B2C"};
const char* const kDateStyles[] = {"ISO, MDY", "SQL, DMY", "German", "Postgres, YMD", "ISO, YMD"};
const char* const kZones[] = {"UTC", "Pacific/Kiritimati", "America/Adak", "Europe/Bucharest"};
// read committed fills five of the seven places, so about 5 sessions in 7 use it.
const char* const kIsolations[] = {"read committed", "read committed", "read committed", "read committed",
                                   "read committed", "repeatable read", "serializable"};
// Each round draws invoice ids from idBase()+1 to idBase()+60.
constexpr int kIds = 60;
constexpr int kGoodDates = 7;   // the first ones of kDates name a day

// Mostly a date that names a day, so that most invoices can move.
int anyDate(std::mt19937& rnd) {
    // Three times in four, one of the 7 good forms is chosen; otherwise any of the 14 forms. So
    // the form names a day with probability 3/4 + 1/4 × 7/14 = 7/8.
    return static_cast<int>(rnd() % 4 ? rnd() % kGoodDates : rnd() % std::size(kDates));
}

// An unset or empty variable gives the fallback.
std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// One invoice's JSON text. Numbers repeat across ids (five ids share each), so that transfers of different
// invoices meet on one date and number; some come with blanks around them. Each round has ids and numbers
// of its own, so that a long run keeps moving new invoices.
std::string invoiceText(long long id, int dateForm, int buyer, int numberForm, bool badTotals) {
    // In round 1 the ids run from 101 to 160. id/100 is 1 for all of them, and id%12 takes 12
    // values, so each number is shared by 60/12 = 5 ids. For example, ids 105 and 117 both give
    // "R1-9".
    const std::string number = "R" + std::to_string(id / 100) + "-" + std::to_string(id % 12);
    // Form 2 writes a JSON \t escape, so the parsed number ends in a tab. check() trims blanks and
    // tabs before comparing.
    const std::string written = numberForm == 0 ? number : numberForm == 1 ? " " + number + " " : number + "\\t";
    const int lines = 1 + static_cast<int>(id % 3);
    std::string l;
    for (int i = 0; i < lines; ++i)
        l += std::string(i ? ", " : "") + R"({"lineNo": )" + std::to_string(i + 1) +
             R"(, "itemName": "Cazare", "quantity": 1, "unitPrice": 100, "vatRate": 9, "netAmount": 100, "vatAmount": 9})";
    // Each line has net 100 and VAT 9. With badTotals, net is 1 higher than the lines add up to:
    // for example, two lines give net 201, VAT 18, gross 219.
    const int net = 100 * lines + (badTotals ? 1 : 0), vat = 9 * lines;
    return R"({"invoiceId": )" + std::to_string(id) + R"(, "header": {"generalInformation": {"invoiceNumber": ")" +
           written + R"(", "invoiceDate": )" + kDates[dateForm].json + R"(, "currency": "RON"}, "buyerInformation": {)" +
           kBuyers[buyer] + R"(}}, "lines": [)" + l + R"(], "totals": {"netAmount": )" + std::to_string(net) +
           R"(, "vatAmount": )" + std::to_string(vat) + R"(, "grossAmount": )" + std::to_string(net + vat) + "}}";
}

// These SQLSTATEs are expected while statements are cancelled and sessions ended. 55P03 is
// lock_not_available, 57014 is query_canceled, class 08 covers connection exceptions, and 57P0x
// covers sessions ended by the server. An empty state stands for an error that came without one.
bool transient(const std::string& state) {
    // 40001: storing or editing under REPEATABLE READ or SERIALIZABLE what another session changed meanwhile.
    return state.empty() || state == "55P03" || state == "57014" || state == "QV001" || state == "40001" ||
           state.rfind("08", 0) == 0 ||
           state.rfind("57P0", 0) == 0;
}
// Only these states leave the session unusable. The others just abort the statement or the
// transaction.
bool connectionGone(const std::string& state) {
    return state.empty() || state.rfind("08", 0) == 0 || state.rfind("57P0", 0) == 0;
}

// Each round, the worker threads and the interrupter share stop_ and pids_. violations_ and tally_
// are guarded by m_. rounds_ is changed only after every thread of the round has been joined.
class RandomRun {
public:
    RandomRun(const qvtest::TempDb& db, unsigned seed) : db_(db), seed_(seed) {}

    void round(std::chrono::milliseconds length, int workers) {
        stop_ = false;
        std::vector<std::thread> threads;
        // The pids start at zero each round, and the interrupter skips a zero pid.
        pids_ = std::vector<std::atomic<int>>(workers);
        std::atomic<int> finished{0};
        for (int w = 0; w < workers; ++w)
            threads.emplace_back([this, w, &finished] {
                worker(w);
                ++finished;
            });
        std::thread killer([this, workers] { interrupter(workers); });
        std::this_thread::sleep_for(length);
        // The interrupter is joined first, so nothing is cancelled or ended while the workers wind
        // down.
        stop_ = true;
        killer.join();
        // A session left waiting would keep its worker from ever seeing the stop.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (finished < workers && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // After 30 s, every other session of the database is ended. A worker stuck waiting on the
        // server then gets an error and sees the stop.
        if (finished < workers) {
            violation("a session still waits 30 s after the stop");
            Client admin(db_.conninfo("disable"));
            admin.rows("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
                       "AND pid <> pg_backend_pid()");
        }
        for (auto& t : threads) t.join();
        // The check runs before rounds_ is increased, so its violations carry this round's number.
        check();
        ++rounds_;
    }

    std::vector<std::string> violations() {
        std::lock_guard<std::mutex> g(m_);
        return violations_;
    }
    std::map<std::string, long long> tally() {
        std::lock_guard<std::mutex> g(m_);
        return tally_;
    }

private:
    // A round's ids reach at most idBase()+60, so different rounds never share ids or invoice
    // numbers.
    long long idBase() const { return 100LL * rounds_; }
    void violation(const std::string& what) {
        std::lock_guard<std::mutex> g(m_);
        // At most 50 violations are kept.
        if (violations_.size() < 50) violations_.push_back("round " + std::to_string(rounds_ + 1) + ": " + what);
    }
    void count(const std::string& what) {
        std::lock_guard<std::mutex> g(m_);
        ++tally_[what];
    }

    // Each session gets a random datestyle, time zone and default isolation. With false as the
    // third argument, set_config keeps them for the whole session. The pid is published for the
    // interrupter. A failed connect is retried every 50 ms; the 21st failure is rethrown.
    std::unique_ptr<Client> connect(std::mt19937& rnd, int w) {
        for (int attempt = 0;; ++attempt) {
            try {
                auto c = std::make_unique<Client>(db_.conninfo("disable"));
                c->rows("SELECT set_config('datestyle', $1, false), set_config('timezone', $2, false), "
                        "set_config('default_transaction_isolation', $3, false), set_config('statement_timeout', '60s', false), "
                        "set_config('client_min_messages', 'error', false)",
                        {std::string(kDateStyles[rnd() % std::size(kDateStyles)]),
                         std::string(kZones[rnd() % std::size(kZones)]),
                         std::string(kIsolations[rnd() % std::size(kIsolations)])});
                pids_[w] = c->backendPid();
                return c;
            } catch (const std::exception& e) {
                if (attempt == 20) throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }

    void worker(int w) {
        // The seed is different for each worker and each round, and can be rebuilt from the run's
        // seed.
        std::mt19937 rnd(seed_ * 7919u + static_cast<unsigned>(w) + 1000u * static_cast<unsigned>(rounds_));
        std::unique_ptr<Client> c;
        std::string lastAnswer, lastChannel = "B2B";
        while (!stop_) {
            try {
                if (!c) c = connect(rnd, w);
                // Out of 100: 0–29 stores an answer, and so does 30–37 while nothing has been
                // stored yet; otherwise 30–37 sends the last answer again. 38–84 moves an invoice
                // (47%), 85–94 edits the JSON by hand, and 95–99 drops the connection.
                const unsigned op = rnd() % 100;
                if (op < 30 || (op < 38 && lastAnswer.empty())) {
                    store(*c, rnd, lastAnswer, lastChannel);
                } else if (op < 38) {
                    c->rows("SELECT * FROM o_quorvela_log_ins($1, $2)", {lastAnswer, lastChannel});
                    count("answer sent again");
                } else if (op < 85) {
                    move(*c, rnd);
                } else if (op < 95) {
                    const long long id = idBase() + 1 + rnd() % kIds;
                    const std::string text = invoiceText(id, anyDate(rnd), rnd() % std::size(kBuyers),
                                                         rnd() % 3, rnd() % 8 == 0);
                    // check() then requires the list fields of the row to follow this new JSON
                    // text.
                    c->rows("UPDATE log_quorvela SET fact_c_json = $1 WHERE id_fact = $2 AND api_end_point = $3",
                            {text, std::to_string(id), std::string(kChannels[rnd() % 2])});
                    count("hand edit");
                } else {
                    c.reset();   // new settings next time
                }
            } catch (const DbError& e) {
                // Any other state counts as a violation. After an error that leaves the session
                // alive, ROLLBACK ends a failed transaction; if even that fails, the session is
                // dropped.
                if (!transient(e.sqlState)) violation("unexpected error " + e.sqlState + ": " + e.what());
                count("interrupted (" + (e.sqlState.empty() ? std::string("no state") : e.sqlState) + ")");
                if (connectionGone(e.sqlState)) c.reset();
                else if (c) try { c->rows("ROLLBACK"); } catch (const std::exception&) { c.reset(); }
            } catch (const std::exception& e) {
                count("connection lost");
                c.reset();
            }
        }
    }

    // Each answer stores 5 to 34 different ids of this round. All its invoices are well formed, so
    // any row returned is a refusal that should not be there.
    void store(Client& c, std::mt19937& rnd, std::string& lastAnswer, std::string& lastChannel) {
        const int n = 5 + static_cast<int>(rnd() % 30);
        std::vector<long long> ids;
        std::set<long long> seen;
        while (static_cast<int>(ids.size()) < n) {
            const long long id = idBase() + 1 + rnd() % kIds;
            if (seen.insert(id).second) ids.push_back(id);
        }
        std::string body = R"({"status": true, "invoices": [)";
        for (std::size_t i = 0; i < ids.size(); ++i)
            body += (i ? ", " : "") + invoiceText(ids[i], anyDate(rnd), rnd() % std::size(kBuyers),
                                                  rnd() % 3, rnd() % 8 == 0);
        body += "]}";
        const std::string channel = kChannels[rnd() % 2];
        const auto refused = c.rows("SELECT * FROM o_quorvela_log_ins($1, $2)", {body, channel});
        if (!refused.empty()) violation("an answer of good invoices had refusals: " + refused[0][1].value_or("?"));
        // Stored whole: every invoice of the answer is held for the channel now.
        std::vector<Value> idList{"{" + [&] {
            std::string s;
            for (std::size_t i = 0; i < ids.size(); ++i) s += (i ? "," : "") + std::to_string(ids[i]);
            return s;
        }() + "}", channel};
        if (c.number("SELECT count(*) FROM log_quorvela WHERE id_fact = ANY($1::bigint[]) AND api_end_point = $2",
                     idList) != static_cast<long long>(ids.size()))
            violation("an answer stored in part");
        // The answer is remembered for sending again only after it was stored and checked.
        lastAnswer = body;
        lastChannel = channel;
        count("answer stored");
    }

    void move(Client& c, std::mt19937& rnd) {
        const std::string id = std::to_string(idBase() + 1 + rnd() % kIds);
        const unsigned ch = rnd() % 5;
        // ch 0 and 2 give B2B, 1 and 3 give B2C, and 4 gives null, so each channel has a chance of
        // 2/5 and no channel 1/5.
        const Value channel = ch < 2 ? Value{kChannels[ch]} : ch < 4 ? Value{kChannels[ch - 2]} : Value{};
        // One move in four runs inside a transaction that sleeps up to 0.299 s, then rolls back
        // one time in three and commits otherwise.
        const bool inTransaction = rnd() % 4 == 0;
        try {
            if (inTransaction) c.rows("BEGIN");
            c.rows("SELECT * FROM o_quorvela_fact_ins('contabil', $1, $2)", {id, channel});
            if (inTransaction) {
                c.rows("SELECT pg_sleep($1)", {std::to_string((rnd() % 300) / 1000.0)});
                c.rows(rnd() % 3 == 0 ? "ROLLBACK" : "COMMIT");
            }
            count("moved");
        } catch (const DbError& e) {
            // An error that is not transient is a refusal. It must be one of the known kinds, and
            // any open transaction is rolled back before the refusal is written. With a null
            // channel, the rows of both channels get it.
            if (!transient(e.sqlState)) {
                const auto kind = qv::import::refusalKindOf(e.what());
                if (kind == qv::import::RefusalKind::Other) violation(std::string("a refusal of no kind: ") + e.what());
                count(std::string("refused: ") + std::string(qv::import::refusalKindLabel(kind)));
                if (inTransaction) c.rows("ROLLBACK");
                // As the program does: the refusal on the invoice's own row.
                c.rows("UPDATE log_quorvela SET err_la_import = $1 WHERE id_fact = $2 AND ($3::text IS NULL OR api_end_point = $3)",
                       {std::string(e.what()), id, channel});
                return;
            }
            // A transient error goes up to worker, which counts it and cleans up the session.
            throw;
        }
    }

    // Cancels a running statement or ends a session, now and then.
    void interrupter(int workers) {
        // Every 100 to 499 ms, the interrupter picks a worker's session at random. It ends that
        // session one time in four and cancels its statement otherwise. It reconnects its own
        // session after any error.
        std::mt19937 rnd(seed_ + 17u + static_cast<unsigned>(rounds_));
        std::unique_ptr<Client> admin;
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100 + rnd() % 400));
            const int pid = pids_[rnd() % workers];
            // Zero means that worker has not connected yet this round.
            if (!pid) continue;
            try {
                if (!admin) {
                    admin = std::make_unique<Client>(db_.conninfo("disable"));
                    admin->rows("SET client_min_messages = error");
                }
                const bool end = rnd() % 4 == 0;
                admin->rows(end ? "SELECT pg_terminate_backend($1)" : "SELECT pg_cancel_backend($1)", {std::to_string(pid)});
                count(end ? "session ended" : "statement cancelled");
            } catch (const std::exception&) {
                admin.reset();
            }
        }
    }

    // What the contract promises, read from the database with every session stopped.
    void check() {
        Client c(db_.conninfo("disable"));
        // The list fields against a reading of the JSON of our own.
        for (const Row& r : c.rows("SELECT id_fact, api_end_point, fact_c_json, data_doc_json, nr_doc_json, partener_json "
                                   "FROM log_quorvela")) {
            const std::string& text = *r[2];
            json inv = json::parse(text);
            const auto& gi = inv["header"]["generalInformation"];
            const std::string dateJson = gi["invoiceDate"].dump();
            Value day;
            bool known = false;
            for (const DateForm& d : kDates)
                if (json::parse(d.json).dump() == dateJson) {
                    known = true;
                    day = d.day ? Value{d.day} : Value{};
                }
            std::string number = gi["invoiceNumber"].get<std::string>();
            number.erase(0, number.find_first_not_of(" \t\r\n"));
            number.erase(number.find_last_not_of(" \t\r\n") + 1);
            const Row expected{day, number, inv["header"]["buyerInformation"]["buyerName"].get<std::string>()};
            if (!known || Row{r[3], r[4], r[5]} != expected)
                violation("list fields of " + *r[0] + "/" + r[1].value_or("-") + " differ from the JSON: " +
                          r[3].value_or("null") + " | " + r[4].value_or("null") + " | " + r[5].value_or("null"));
        }
        // A query that returns any row is a violation. The report gives the number of rows and the
        // first column of the first row.
        const auto none = [&](const std::string& what, const std::string& sql) {
            const auto rows = c.rows(sql);
            if (!rows.empty()) violation(what + " (" + std::to_string(rows.size()) + ", first: " + rows[0][0].value_or("null") + ")");
        };
        // There is at most one FactCI document per invoice and channel, and at most one per date
        // and number.
        none("two documents from one invoice",
             "SELECT id_fact::text FROM doc WHERE tip_doc = 'FactCI' GROUP BY id_fact, api_end_point HAVING count(*) > 1");
        none("two documents of one date and number",
             "SELECT nr_doc::text FROM doc WHERE tip_doc = 'FactCI' GROUP BY data_doc, nr_doc HAVING count(*) > 1");
        // The document's line count must equal the number of lines in its invoice's JSON.
        none("a document without its lines",
             "SELECT d.id_doc::text FROM doc d JOIN log_quorvela l ON l.id_fact = d.id_fact "
             " AND l.api_end_point IS NOT DISTINCT FROM d.api_end_point "
             "WHERE (SELECT count(*) FROM doc_linie x WHERE x.id_doc = d.id_doc) <> json_array_length(l.fact_c_json::json -> 'lines')");
        none("a document of a date that is no day of our era",
             "SELECT id_doc::text FROM doc WHERE data_doc NOT BETWEEN '0001-01-01' AND '9999-12-31'");
        none("a number with blanks around it in QEM", "SELECT nr_doc FROM doc WHERE nr_doc <> btrim(nr_doc)");
        // The buyers' keys spelled out here, not taken from the contract's own functions.
        const std::string cf = "nullif(regexp_replace(upper(regexp_replace(cod_fiscal, '\\s+', '', 'g')), '^RO', ''), '')";
        // "  alfa  turism srl" and "Alfa Turism SRL" both give "alfa turism srl".
        const std::string name = "lower(btrim(regexp_replace(denumire, '\\s+', ' ', 'g')))";
        none("two partners for one VAT code",
             "SELECT " + cf + " FROM partener WHERE " + cf + " IS NOT NULL GROUP BY 1 HAVING count(*) > 1");
        none("two partners for one name without a code",
             "SELECT " + name + " FROM partener WHERE " + cf + " IS NULL GROUP BY 1 HAVING count(*) > 1");
        // With every session stopped, no advisory lock may remain in this database.
        none("a lock left behind", "SELECT locktype FROM pg_locks WHERE locktype = 'advisory' AND database = "
                                   "(SELECT oid FROM pg_database WHERE datname = current_database())");
    }

    // The database must outlive the run, since only a reference is kept.
    const qvtest::TempDb& db_;
    const unsigned seed_;
    std::atomic<bool> stop_{false};
    std::vector<std::atomic<int>> pids_;
    int rounds_ = 0;
    std::mutex m_;
    std::vector<std::string> violations_;
    std::map<std::string, long long> tally_;
};

TEST(ContractRun, KeepsEveryPromiseUnderRandomSessions) {
    QV_REQUIRE_SERVERS();
    // A random seed is used unless one is given, and it is printed, so that a failing run can be
    // repeated.
    const unsigned seed = static_cast<unsigned>(std::stoul(envOr("QV_CONTRACT_SEED", std::to_string(std::random_device{}()))));
    const int seconds = std::stoi(envOr("QV_CONTRACT_SECONDS", "12"));
    const int workers = std::stoi(envOr("QV_CONTRACT_SESSIONS", "6"));
    std::cout << "contract run: seed " << seed << ", " << seconds << " s, " << workers
              << " sessions (QV_CONTRACT_SEED=" << seed << " runs it again)" << std::endl;
    // Another template (a database made from some of data/sql, with the demo seed) shows what the run finds there.
    qvtest::TempDb db(qvtest::plainServer(), envOr("QV_CONTRACT_TEMPLATE", "qv_tpl_qem_demo"));
    RandomRun run(db, seed);
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    // The round length is seconds/3, kept between 3 and 10 s: the default 12 s gives 4 s rounds,
    // and 60 s gives 10 s rounds.
    const auto roundLength = std::chrono::milliseconds(std::min(10, std::max(3, seconds / 3)) * 1000);
    // At least one round always runs, and the run stops after the first round that finds a
    // violation.
    do {
        run.round(roundLength, workers);
    } while (Clock::now() < end && run.violations().empty());
    for (const auto& [what, n] : run.tally()) std::cout << "  " << what << ": " << n << "\n";
    const auto v = run.violations();
    EXPECT_TRUE(v.empty()) << "seed " << seed << ", first: " << (v.empty() ? "" : v.front());
    // Each kept violation is also reported as a failure of its own.
    for (const auto& s : v) ADD_FAILURE() << s;
}

}  // namespace
