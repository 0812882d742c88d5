/*
 * Runs the qv::pg layer against live PostgreSQL servers: the SQL rewriting of named parameters,
 * connection settings and their errors, Query reading, refreshing and posting, cancelling
 * statements, and the Worker that runs jobs off the calling thread. PgTest gives every test a new
 * TempDb made with "qv_tpl_qem" on the TLS server and a Connection pointed at it by point().
 * ListTest adds a table h whose id repeats across ch, plus an open Query keyed on id. Tests that
 * need a silent, slow or cut network put a TcpProxy between the Connection and the server, and
 * they stop statements from a second thread, as the window's Opreste would.
 */
#include "platform/pg/pg.h"
#include "tcp_proxy.h"
#include "testdb.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <functional>
#include <thread>
#include <set>

#include <libpq-fe.h>

using namespace qv::pg;

using namespace std::chrono_literals;

namespace {

// One rewrite: the SQL given, the SQL expected with $n in place of each real placeholder, and the
// names in the order of their numbers.
struct SqlCase {
    const char* in;
    const char* out;
    std::vector<QString> names;
};

class ParseNamedParams : public ::testing::TestWithParam<SqlCase> {};

// A repeated name keeps its first number: ":p or :p" gives "$1 or $1" and the single name "p".
TEST_P(ParseNamedParams, RewritesOnlyRealPlaceholders) {
    ParsedSql p = parseNamedParams(GetParam().in);
    EXPECT_EQ(p.sql, GetParam().out);
    EXPECT_EQ(p.paramNames, GetParam().names);
}

// Nothing inside quotes, quoted identifiers, line comments, nested block comments, E'' strings
// with \' or $tag$ bodies is rewritten, and neither are the "::" casts or an existing "$1x". So
// ":real" and ":id_fact" become $1, because each is the first real name in its statement.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseNamedParams,
    ::testing::Values(
        SqlCase{"select * from t where a = :pA and b = :pB", "select * from t where a = $1 and b = $2", {"pA", "pB"}},
        SqlCase{"where x = :p or y = :p", "where x = $1 or y = $1", {"p"}},
        SqlCase{"select a::date, ':notme', \":nor\" from t -- :comment\nwhere z = :z",
                "select a::date, ':notme', \":nor\" from t -- :comment\nwhere z = $1", {"z"}},
        SqlCase{"select 'it''s :x' /* :y /* nested :w */ */, E'\\' :v', :real",
                "select 'it''s :x' /* :y /* nested :w */ */, E'\\' :v', $1", {"real"}},
        SqlCase{"select $tag$ :inside $tag$, $1x, :id_fact", "select $tag$ :inside $tag$, $1x, $1", {"id_fact"}},
        SqlCase{"SELECT * FROM f(:pemitent, :pidfact)", "SELECT * FROM f($1, $2)", {"pemitent", "pidfact"}}));

class PgTest : public ::testing::Test {
protected:
    // Each test makes its own database, which is why several tests can each "create table t"
    // without clashing.
    void SetUp() override {
        QV_REQUIRE_SERVERS();
        db = std::make_unique<qvtest::TempDb>(qvtest::tlsServer(), "qv_tpl_qem");
        con = std::make_unique<Connection>("conTest");
        point(*con, *db);
    }
    // No password and no SSL mode are set, so the default mode applies. On the TLS server that
    // default yields TLS and matches SslMode::Require, since setting Require later keeps the
    // connection open.
    static void point(Connection& c, const qvtest::TempDb& d) {
        c.setServer(QString::fromStdString(d.server().host));
        c.setPort(d.server().port);
        c.setDatabase(QString::fromStdString(d.name()));
        c.setUsername("qem");
    }
    std::unique_ptr<qvtest::TempDb> db;
    std::unique_ptr<Connection> con;
};

TEST_F(PgTest, RequireGetsTlsFromTheTlsServer) {
    con->open();
    EXPECT_TRUE(con->usesSsl());
}

// Require must fail with libpq's text rather than fall back to plain. Prefer does fall back, and
// connects without SSL.
TEST_F(PgTest, SslModesAgainstAServerWithoutTls) {
    qvtest::TempDb plain(qvtest::plainServer(), "qv_tpl_qem");
    Connection c("conPlain");
    point(c, plain);
    c.setSslMode(SslMode::Require);
    try {
        c.open();
        FAIL() << "require connected to a server without TLS";
    } catch (const qv::AppError& e) {
        EXPECT_STREQ(e.what(), "SSL connection is not allowed");
    }
    c.setSslMode(SslMode::Prefer);
    c.open();
    EXPECT_TRUE(c.isConnected());
    EXPECT_FALSE(c.usesSsl());
}

// Each case spoils one setting of an otherwise correct target. The AppError text only has to
// contain libpq's own phrase, because the rest of the message varies.
TEST_F(PgTest, ConnectionFailuresCarryLibpqText) {
    struct Case { const char* what; std::function<void(Connection&)> set; const char* expect; };
    std::vector<Case> cases = {
        {"wrong password", [](Connection& c) { c.setPassword("not-the-password"); }, "password authentication failed"},
        {"closed port", [](Connection& c) { c.setPort(1); }, "Connection refused"},
        {"unknown database", [](Connection& c) { c.setDatabase("no_such_db"); }, "does not exist"},
    };
    for (const Case& k : cases) {
        Connection c("conBad");
        point(c, *db);
        k.set(c);
        try {
            c.open();
            ADD_FAILURE() << k.what << ": connected";
        } catch (const qv::AppError& e) {
            EXPECT_NE(std::string(e.what()).find(k.expect), std::string::npos) << k.what << ": " << e.what();
        }
    }
}

// Setting the same server, port and mode again keeps the open connection. Changing the mode while
// connected throws instead of reconnecting, and changing the database closes the connection, after
// which the mode may change.
TEST_F(PgTest, SettingTheSameTargetKeepsTheConnectionAndANewOneClosesIt) {
    con->open();
    con->setServer(QString::fromStdString(db->server().host));
    con->setPort(db->server().port);
    con->setSslMode(SslMode::Require);
    EXPECT_TRUE(con->isConnected());
    EXPECT_THROW(con->setSslMode(SslMode::Prefer), qv::AppError);
    con->setDatabase("postgres");
    EXPECT_FALSE(con->isConnected());
    con->setSslMode(SslMode::Prefer);
    EXPECT_EQ(con->sslMode(), SslMode::Prefer);
}

// In disconnected mode, open connects only for its statement and then lets go, yet the two rows
// stay readable.
TEST_F(PgTest, DisconnectedModeConnectsPerOperationAndHoldSpansSeveral) {
    db->exec("create table t(id int primary key, name text); insert into t values (1, 'a'), (2, 'b')");
    con->setDisconnectedMode(true);
    Query q("dsT", con.get());
    q.setSql({"select id, name", "from t", "order by id", ";"});
    q.declareField("id", FieldType::Integer);
    q.declareField("name", FieldType::Memo);
    q.open();
    EXPECT_FALSE(con->isConnected());
    EXPECT_EQ(q.recordCount(), 2);
    EXPECT_EQ(q.fieldByName("name").asString(), "a");
    {
        // The Hold keeps one connection across both refreshes and releases it when it goes out of
        // scope.
        Connection::Hold hold(*con);
        q.refresh();
        EXPECT_TRUE(con->isConnected());
        q.refresh();
        EXPECT_TRUE(con->isConnected());
    }
    EXPECT_FALSE(con->isConnected());
}

// Every value must come back equal and alone. ":pName" stored as a value shows that parameter text
// is not parsed again as SQL.
TEST_F(PgTest, ParametersTravelAsData) {
    db->exec("create table t(name varchar(100) not null)");
    const QStringList nasty = {"O'Brien", "a\\b", "x; drop table t; --", "%_", "ăîșțâ 😀", ":pName", "' or '1'='1"};
    for (const QString& v : nasty) {
        StoredProc ins("insT", con.get());
        ins.setSql("insert into t values (:pName)");
        ins.paramByName("pName").setAsString(v);
        ins.execute();
    }
    Query q("dsT", con.get());
    q.setSql({"select name from t where name = :pName", ";"});
    q.declareField("name", FieldType::String, 100);
    for (const QString& v : nasty) {
        // Each value is set on a closed query, so that open runs the statement again with it.
        q.close();
        q.paramByName("pName").setAsString(v);
        q.open();
        ASSERT_EQ(q.recordCount(), 1) << v.toStdString();
        EXPECT_EQ(q.fieldByName("name").asString(), v);
    }
}

// These cases pin down how declared types map to server columns: bigint is LargeInt, int is
// Integer, varchar is WideString and text is WideMemo. Memo is checked as WideMemo and String as
// WideString, and a failed open leaves the query inactive.
TEST_F(PgTest, DeclaredFieldsAreCheckedOnOpen) {
    db->exec("create table t(id bigint, code varchar(3), note text, n int)");
    struct Case { FieldType type; const char* column; const char* expect; };
    std::vector<Case> cases = {
        {FieldType::LargeInt, "missing", "dsT: Field 'missing' not found"},
        {FieldType::Integer, "id", "dsT: Type mismatch for field 'id', expecting: Integer actual: LargeInt"},
        {FieldType::Memo, "code", "dsT: Type mismatch for field 'code', expecting: WideMemo actual: WideString"},
        {FieldType::String, "note", "dsT: Type mismatch for field 'note', expecting: WideString actual: WideMemo"},
        {FieldType::LargeInt, "n", "dsT: Type mismatch for field 'n', expecting: LargeInt actual: Integer"},
    };
    for (const Case& k : cases) {
        Query q("dsT", con.get());
        q.setSql({"select * from t"});
        q.declareField(k.column, k.type, 3);
        try {
            q.open();
            ADD_FAILURE() << k.column << " opened";
        } catch (const qv::AppError& e) {
            EXPECT_STREQ(e.what(), k.expect);
        }
        EXPECT_FALSE(q.isActive());
    }
}

class ListTest : public PgTest {
protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped()) return;
        // Sorted by id desc, ch, the rows are 0 (3,B2B), 1 (2,B2B,'old'), 2 (2,B2C) and 3 (1,B2C).
        // Only (id, ch) is unique, while the query's key is id alone.
        db->exec("create table h(id bigint not null, ch varchar(3) not null, err text, n int);"
                 "create unique index h_key on h(id, ch);"
                 "insert into h values (3, 'B2B', null, 1), (2, 'B2B', 'old', 2), (2, 'B2C', null, 3), (1, 'B2C', null, 4)");
        q = std::make_unique<Query>("dsH", con.get());
        q->setSql({"select id, ch, err, n", "from h", "order by id desc, ch", ";"});
        q->declareField("id", FieldType::LargeInt);
        q->declareField("ch", FieldType::String, 3);
        q->declareField("err", FieldType::Memo);
        q->declareField("n", FieldType::Integer);
        q->setKeyField("id");
        q->open();
    }
    std::unique_ptr<Query> q;
};

// With id as the only key, refresh from (2,B2C) lands on (2,B2B). That record is row 2 once id 9
// is sorted first. After id 2 is deleted, no key matches, so the query goes to row 0, which is id
// 9.
TEST_F(ListTest, RefreshKeepsTheRecordByKeyOrGoesToTheFirst) {
    q->setRecNo(2);  // (2, B2C): refresh lands on the first record with id 2
    db->exec("insert into h values (9, 'B2B', null, 0)");
    q->refresh();
    EXPECT_EQ(q->recordCount(), 5);
    EXPECT_EQ(q->fieldByName("id").asInt64(), 2);
    EXPECT_EQ(q->fieldByName("ch").asString(), "B2B");
    db->exec("delete from h where id = 2");
    q->refresh();
    EXPECT_EQ(q->recNo(), 0);
    EXPECT_EQ(q->fieldByName("id").asInt64(), 9);
}

// The renamed column makes the declared field n missing. Refresh throws, but the four rows read
// before and the current record (row 1, err 'old') stay.
TEST_F(ListTest, AFailedRefreshKeepsTheRows) {
    q->setRecNo(1);
    db->exec("alter table h rename column n to m");
    EXPECT_THROW(q->refresh(), qv::AppError);
    EXPECT_TRUE(q->isActive());
    EXPECT_EQ(q->recordCount(), 4);
    EXPECT_EQ(q->fieldByName("err").asString(), "old");
}

// The key id alone would match two rows, but the post reaches only (2,B2B) through the table's
// unique index on (id, ch). An empty string stays an empty string and not null, both in the table
// and in the query.
TEST_F(ListTest, PostUpdatesOneRowByTheUniqueIndex) {
    q->setRecNo(1);  // (2, B2B) - shares its id with (2, B2C)
    q->edit();
    q->setFieldValue("err", "");
    q->post();
    EXPECT_EQ(db->exec("select coalesce(err, '<null>') from h where id = 2 and ch = 'B2B'"), "");
    EXPECT_EQ(db->exec("select coalesce(err, '<null>') from h where id = 2 and ch = 'B2C'"), "<null>");
    EXPECT_FALSE(q->isNull(1, q->fieldIndex("err")));
    EXPECT_EQ(q->fieldByName("err").asString(), "");
}

// With no unique index, the post matches every old value. The duplicated (3,B2B,null,1) is rows 0
// and 1, so two rows match, the post throws and the edit stays open.
TEST_F(ListTest, PostWithoutAUniqueIndexMatchesOldValuesAndCountsRows) {
    db->exec("drop index h_key; insert into h values (3, 'B2B', null, 1)");
    q->refresh();
    q->setRecNo(0);  // (3, B2B, null, 1) now twice: the old values match two rows
    q->edit();
    q->setFieldValue("err", "x");
    try {
        q->post();
        FAIL() << "posted into two rows";
    } catch (const qv::AppError& e) {
        EXPECT_STREQ(e.what(), "Update failed. Found 2 records");
    }
    EXPECT_EQ(q->state(), Query::State::Edit);
    q->cancel();
    // Row 2 is (2,B2B,'old',2). After its err becomes null, five rows have a null err: two with id
    // 3, (2,B2C), (1,B2C) and this one.
    q->setRecNo(2);  // (2, B2B, 'old', 2): unique by old values, err compared as text
    q->edit();
    q->setFieldNull("err");
    q->post();
    EXPECT_EQ(db->exec("select count(*) from h where err is null"), "5");
    db->exec("update h set n = 7 where id = 1");
    // n was changed to 7 under the query, so the old values of (1,B2C) match no row and the post
    // throws.
    q->setRecNo(4);  // (1, B2C): changed beneath us
    q->edit();
    q->setFieldValue("err", "y");
    EXPECT_THROW(q->post(), qv::AppError);
}

TEST_F(ListTest, MasterDetailFollowsTheMaster) {
    Query d("dsHUnu", con.get());
    d.setSql({"select id, ch, err from h", "where id = :id", "  and ch = :ch", ";"});
    d.declareParam("id", ParamType::LargeInt);
    d.declareField("id", FieldType::LargeInt);
    d.declareField("ch", FieldType::String, 3);
    d.declareField("err", FieldType::Memo);
    // The detail's :id and :ch take the master's fields of the same names. Moving the master to
    // row 2 reads the detail again without another open.
    d.setMaster(q.get(), {"id", "ch"});
    q->setRecNo(1);
    d.open();
    ASSERT_EQ(d.recordCount(), 1);
    EXPECT_EQ(d.fieldByName("err").asString(), "old");
    q->setRecNo(2);
    ASSERT_EQ(d.recordCount(), 1);
    EXPECT_EQ(d.fieldByName("ch").asString(), "B2C");
}

// The current key id 2 covers rows 1 and 2. refreshCurrentKey reads both again in place and
// reports them through rowsChanged without reopening. Once the key has a row the list never held,
// (2,XYZ), it returns false and reopens the whole list: five rows, still on id 2.
TEST_F(ListTest, RefreshCurrentKeyRereadsInPlaceOrFallsBack) {
    q->setRecNo(2);  // id 2 has two records
    db->exec("update h set err = 'new' where id = 2");
    std::set<int> changed;
    int reopened = 0;
    QObject::connect(q.get(), &Query::rowsChanged, [&](int a, int b) {
        for (int r = a; r <= b; ++r) changed.insert(r);
    });
    QObject::connect(q.get(), &Query::opened, [&] { ++reopened; });
    EXPECT_TRUE(q->refreshCurrentKey());
    EXPECT_EQ(changed, (std::set<int>{1, 2}));
    EXPECT_EQ(reopened, 0);
    EXPECT_EQ(std::string(q->rawValue(1, 2)), "new");
    EXPECT_EQ(std::string(q->rawValue(2, 2)), "new");
    db->exec("insert into h values (2, 'XYZ', null, 5)");
    EXPECT_FALSE(q->refreshCurrentKey());
    EXPECT_EQ(reopened, 1);
    EXPECT_EQ(q->recordCount(), 5);
    EXPECT_EQ(q->fieldByName("id").asInt64(), 2);
}

// rowsOfKey needs a value for every key field: a matching pair gives the current row, an unknown
// pair gives nothing, and the id alone gives nothing.
TEST_F(ListTest, AKeyOfTwoFieldsTellsApartRecordsThatShareAnId) {
    // (2, B2B) and (2, B2C) are two records: refresh keeps the one that was current, not the first with id 2.
    q->setKeyFields({"id", "ch"});
    q->setRecNo(2);
    db->exec("insert into h values (9, 'B2B', null, 0)");
    q->refresh();
    EXPECT_EQ(q->fieldByName("id").asInt64(), 2);
    EXPECT_EQ(q->fieldByName("ch").asString(), "B2C");
    EXPECT_EQ(q->rowsOfKey({std::string("2"), std::string("B2C")}), std::vector<int>{q->recNo()});
    EXPECT_EQ(q->rowsOfKey({std::string("2"), std::string("XYZ")}), std::vector<int>{});
    EXPECT_EQ(q->rowsOfKey({std::string("2")}), std::vector<int>{});   // half a key finds nothing
}

TEST_F(ListTest, AReadOfOneKeyMayBringItsRelatedRecordsInPlace) {
    // The records that change with (1, B2C) are those with the same n: a read of one key returns all of them,
    // and each is put in place by its own key.
    q->setKeyFields({"id", "ch"});
    // The key read is replaced by one that returns every row sharing n with the key's row. After
    // the updates, (3,B2B) and (1,B2C) both have n 4 and err 'x', so rows 0 and 3 change and row 1
    // is untouched.
    q->setKeyRecordSql({"select h.id, h.ch, h.err, h.n from h, h k", "where k.id = :id and k.ch = :ch and h.n = k.n"});
    db->exec("update h set n = 4 where id = 3; update h set err = 'x' where n = 4");
    std::set<int> changed;
    int reopened = 0;
    QObject::connect(q.get(), &Query::rowsChanged, [&](int a, int b) {
        for (int r = a; r <= b; ++r) changed.insert(r);
    });
    QObject::connect(q.get(), &Query::opened, [&] { ++reopened; });
    q->setRecNo(3);   // (1, B2C)
    EXPECT_TRUE(q->refreshKeys({q->keyOf(3)}));
    EXPECT_EQ(reopened, 0);
    EXPECT_EQ(changed, (std::set<int>{0, 3}));
    EXPECT_EQ(std::string(q->rawValue(0, 2)), "x");   // (3, B2B), related through n
    EXPECT_EQ(std::string(q->rawValue(3, 2)), "x");
    EXPECT_TRUE(q->isNull(1, 2) == false && std::string(q->rawValue(1, 2)) == "old");   // untouched

    // A related record this list never read: only a whole read can show it.
    db->exec("insert into h values (8, 'B2B', null, 4)");
    // (8,B2B) shares n 4 but is not in the list, so the key read cannot place it. refreshKeys
    // returns false and reopens, giving five rows with the current record still on id 1.
    EXPECT_FALSE(q->refreshKeys({q->keyOf(3)}));
    EXPECT_EQ(reopened, 1);
    EXPECT_EQ(q->recordCount(), 5);
    EXPECT_EQ(q->fieldByName("id").asInt64(), 1);
}

// The raise adds a detail and a hint, but the error text keeps only the formatted primary message.
TEST_F(PgTest, StoredProcErrorsCarryOnlyThePrimaryMessage) {
    db->exec("create function boom(p text) returns void language plpgsql as $$ begin "
             "raise exception 'Factura % nu exista', p using detail = 'detail', hint = 'hint'; end $$");
    StoredProc o("o_boom", con.get());
    o.setSql("SELECT * FROM boom(:p)");
    o.paramByName("p").setAsString("X-1");
    try {
        o.execute();
        FAIL();
    } catch (const qv::AppError& e) {
        EXPECT_STREQ(e.what(), "Factura X-1 nu exista");
    }
}

// Once the server ends the backend, the first operation throws. The next one connects again
// instead of failing the same way.
TEST_F(PgTest, ADeadServerConnectionIsReplacedOnTheNextOperation) {
    con->open();
    int pid = con->backendPid();
    db->exec("select pg_terminate_backend(" + std::to_string(pid) + ")");
    Query q("dsOne", con.get());
    q.setSql({"select 1::int as one"});
    q.declareField("one", FieldType::Integer);
    EXPECT_THROW(q.open(), qv::AppError);
    q.open();
    EXPECT_EQ(q.fieldByName("one").asInteger(), 1);
}

}  // namespace

namespace {

// Stops come from another thread (the window's Opreste while the worker runs the statement).
void stopAfter(Connection& con, std::chrono::milliseconds after, std::thread& t) {
    // The thread holds con by reference, so the caller must join it before the Connection goes
    // away.
    t = std::thread([&con, after] {
        std::this_thread::sleep_for(after);
        con.cancel();
    });
}

TEST_F(PgTest, ALongStatementIsNotCutAndStopEndsItWhetherOrNotTheServerAnswers) {
    // All traffic goes through the proxy, which lets a case make the server stop answering. The
    // grace is how long a stop waits for the server to confirm before closing the connection.
    qvtest::TcpProxy proxy(db->server().host, db->server().port);
    con->setPort(proxy.port());
    con->setCancelGrace(1500ms);

    // Working for longer than any limit of ours would have allowed: it finishes.
    EXPECT_EQ(PQntuples(con->exec("select pg_sleep(3)").get()), 1);

    struct Case {
        const char* what;
        bool silent;          // the server no longer answers anything, the cancel request included
        const char* message;  // what the stopped statement says
        const char* state;
    };
    const Case cases[] = {
        {"a server that answers stops the statement itself", false, "canceling statement due to user request", "57014"},
        // Nobody can say whether it committed: not "stopped", so that a caller looks.
        {"a silent server is not waited for past the grace", true,
         "The statement was stopped; the database server did not confirm it in 1 s, so the connection to it was "
         "closed.",
         kStopNotConfirmed},
    };
    // Each case resumes the proxy and clears the last stop, checks that the session works, and
    // then stops pg_sleep(60) after 300 ms. The 6 s bound shows the stop ended the statement
    // instead of the statement running its 60 s.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        proxy.resume();
        con->clearStop();
        EXPECT_EQ(PQntuples(con->exec("select 1").get()), 1);
        if (c.silent) proxy.silence();
        const auto started = std::chrono::steady_clock::now();
        std::thread stopper;
        stopAfter(*con, 300ms, stopper);
        try {
            con->exec("select pg_sleep(60)");
            ADD_FAILURE() << "the statement was not stopped";
        } catch (const DbError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.sqlState(), c.state);
        }
        stopper.join();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
        // Until the stop is cleared, nothing more runs on the connection.
        EXPECT_THROW(con->exec("select 1"), DbError);
    }

    // Back, the next statement connects again.
    proxy.resume();
    con->clearStop();
    EXPECT_EQ(PQntuples(con->exec("select 1").get()), 1);

    // Gone (stopped at once): every connection closed, new ones refused; a clear error, no wait.
    proxy.cut();
    const auto cutAt = std::chrono::steady_clock::now();
    EXPECT_THROW(con->exec("select 1"), qv::AppError);
    EXPECT_THROW(con->exec("select 1"), qv::AppError);
    EXPECT_LT(std::chrono::steady_clock::now() - cutAt, 5s);
    proxy.resume();
    EXPECT_EQ(PQntuples(con->exec("select 1").get()), 1);
}

// The statement ends by itself before the stop reaches the server (a slow network, a busy postmaster): the
// stop must not land on the next statement of the same session, which nobody stopped.
TEST_F(PgTest, AStopThatArrivesAfterItsStatementEndedNeverStopsTheNextStatement) {
    qvtest::TcpProxy proxy(db->server().host, db->server().port);
    con->setPort(proxy.port());
    // The Hold keeps one session, so a late cancel would hit the next statement on the same
    // backend. The stop is sent at 100 ms and reaches the server about 700 ms later, after
    // pg_sleep(0.4) has ended. pg_sleep(1.5) is then running when it arrives, and it must still
    // finish.
    Connection::Hold hold(*con);
    proxy.delayNew(700);   // the cancel request's own connection reaches the server 0.7 s late
    std::thread stopper;
    stopAfter(*con, 100ms, stopper);
    EXPECT_NO_THROW(con->exec("select pg_sleep(0.4)"));
    stopper.join();
    con->clearStop();
    EXPECT_NO_THROW(con->exec("select pg_sleep(1.5)"));
    EXPECT_TRUE(con->isConnected());
}

// A large statement to a server that stops reading: it is sent piece by piece, so a stop ends it at once
// (nothing of it ran), instead of the thread being stuck until the system gives up on the connection.
TEST_F(PgTest, ALargeStatementBeingSentIsStoppedAtOnceAndRunsNothing) {
    qvtest::TcpProxy proxy(db->server().host, db->server().port);
    con->setPort(proxy.port());
    db->exec("create table marker(v text)");
    Connection::Hold hold(*con);
    Param big(QStringLiteral("v"), ParamType::Text);
    // The parameter is 64 MiB (64 << 20 bytes) and the proxy reads none of it, so the statement is
    // still being sent when the stop comes at 700 ms. It must end with 57014 in under 3 s, and the
    // marker table must stay empty.
    big.setRawText(std::string(size_t(64) << 20, 'x'));
    proxy.silence();
    const auto started = std::chrono::steady_clock::now();
    std::thread stopper;
    std::chrono::milliseconds waitedBeforeStop{};
    stopper = std::thread([&] {
        std::this_thread::sleep_for(700ms);
        waitedBeforeStop = con->waited();
        con->cancel();
    });
    try {
        con->exec("insert into marker values ($1)", {&big});
        ADD_FAILURE() << "the statement was not stopped";
    } catch (const DbError& e) {
        EXPECT_EQ(e.sqlState(), "57014");
    }
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    // waited() already counts the time spent sending, at least 500 ms of the 700, before the stop.
    EXPECT_GE(waitedBeforeStop, 500ms);   // the send counts as waiting, for whoever shows it
    proxy.resume();
    EXPECT_EQ(db->exec("select count(*) from marker"), "0");
}

TEST_F(PgTest, TheWorkerRunsJobsOffTheCallingThreadInOrderAndHandsBackValuesAndErrors) {
    int argc = 1;
    char name[] = "test_pg";
    char* argv[] = {name, nullptr};
    // The outcomes reach the calling thread through the Qt event loop, so the test drives it with
    // processEvents.
    QCoreApplication app(argc, argv);
    Connection def("conTest");
    point(def, *db);
    Worker worker;
    const std::thread::id gui = std::this_thread::get_id();
    std::vector<std::string> got;
    // Five jobs run in order on one worker thread. The first returns "one" and the second fails
    // with 42703 because the column "nonsense" is unknown.
    worker.submit<std::string>(
        def.settings(),
        [gui](Connection& c) {
            EXPECT_NE(std::this_thread::get_id(), gui);
            return std::string(*valueOf(c.exec("select 'one' as v"), 0, "v"));
        },
        nullptr, [&](Outcome<std::string>& o) { got.push_back(o.get()); });
    worker.submit<std::string>(
        def.settings(), [](Connection& c) -> std::string { c.exec("select nonsense"); return {}; }, nullptr,
        [&](Outcome<std::string>& o) {
            try {
                o.get();
            } catch (const DbError& e) {
                got.push_back(e.sqlState());
            }
        });
    // A stopped job: its statement ends, the next job is not stopped by it.
    worker.submit<std::string>(
        def.settings(), [](Connection& c) -> std::string { c.exec("select pg_sleep(30)"); return "slept"; }, nullptr,
        [&](Outcome<std::string>& o) {
            try {
                got.push_back(o.get());
            } catch (const DbError& e) {
                got.push_back(e.sqlState());
            }
        });
    // The fourth job's context stays alive despite its name, so it gets "after". The fifth job's
    // context is deleted before it runs, so its handler is never called.
    QObject gone;
    auto* context = new QObject;
    worker.submit<std::string>(
        def.settings(), [](Connection&) { return std::string("after"); }, &gone,
        [&](Outcome<std::string>& o) { got.push_back(o.get()); });
    worker.submit<std::string>(
        def.settings(), [](Connection&) { return std::string("dropped"); }, context,
        [&](Outcome<std::string>& o) { got.push_back(o.get()); });
    delete context;   // a window closed meanwhile gets nothing
    // None of the five jobs has reported yet right after submission.
    EXPECT_EQ(worker.pending(), 5);
    bool idle = false;
    QObject::connect(&worker, &Worker::idle, [&] { idle = true; });
    const auto started = std::chrono::steady_clock::now();
    while (got.size() < 2 && std::chrono::steady_clock::now() - started < 20s) QCoreApplication::processEvents();
    std::this_thread::sleep_for(300ms);
    // The cancel comes 300 ms after the first two outcomes, while pg_sleep(30) is running. That
    // job reports 57014, and the job queued after it still runs.
    worker.cancel();
    while (!idle && std::chrono::steady_clock::now() - started < 20s) QCoreApplication::processEvents();
    EXPECT_EQ(got, (std::vector<std::string>{"one", "42703", "57014", "after"}));
    EXPECT_EQ(worker.pending(), 0);
}

TEST_F(PgTest, TableOidsPast32BitsAreBoundAsOids) {
    // The plain test cluster starts its OIDs past 2^31 (scripts/lib/servers.sh): every table made there
    // has one, and editing a row must find its table.
    qvtest::TempDb plain(qvtest::plainServer(), "qv_tpl_qem");
    Connection c("conPlain");
    point(c, plain);
    c.setSslMode(qv::pg::SslMode::Prefer);
    plain.exec("create table oids_high(id int primary key, err text); insert into oids_high values (1, null)");
    // The assertion first proves the table's OID is above 2^31 − 1 (2147483647), otherwise the
    // post below would test nothing. The post must bind that OID whole to find the table.
    ASSERT_GT(std::stoull(plain.exec("select 'oids_high'::regclass::oid")), 2147483647ull);
    Query q("dsHigh", &c);
    q.setSql({"select id, err from oids_high"});
    q.declareField("id", FieldType::Integer);
    q.declareField("err", FieldType::Memo);
    q.open();
    q.edit();
    q.setFieldValue("err", "scris");
    q.post();
    EXPECT_EQ(plain.exec("select err from oids_high"), "scris");
}

}  // namespace
