// The fetch with no one at the keyboard: the real program run as the scheduler runs it (no display, the
// password in a real Secret Service), against the test servers and the back-office simulator; the opt-in
// in the main window; the import window telling what the last unattended run did; one fetch at a time.
// Runs under tests/support/with_secret_service.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <dlfcn.h>
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "program_idle.h"
#include "app/startup.h"
#include "app/u_fMenuQuorvela.h"
#include "data/u_dmCon.h"
#include "import/fetch_run.h"
#include "import/u_fQuorvelaImportFactCI.h"
#include "import/unattended_log.h"
#include "platform/ui/ui.h"
#include "signin/memtable.h"
#include "signin/stored_secret.h"
#include "signin/u_frmLogin.h"
#include "simulator.h"
#include "testdb.h"

namespace {

const QString kUser = QStringLiteral("contabil");
const QString kPassword = QStringLiteral("Quorvela-2025");

struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

// The credential store's answer, waited for here as the window and the run get it: later, by callback.
qv::signin::SecretAnswer answerOf(const std::function<void(QObject*, qv::signin::SecretCallback)>& start) {
    QObject context;
    std::optional<qv::signin::SecretAnswer> got;
    start(&context, [&got](const qv::signin::SecretAnswer& a) { got = a; });
    EXPECT_TRUE(QTest::qWaitFor([&got] { return got.has_value(); }, 70000));
    return got.value_or(qv::signin::SecretAnswer{});
}

std::string count(const qvtest::TempDb& db, const std::string& where = "true") {
    return db.exec("SELECT count(*) FROM log_quorvela WHERE " + where);
}

// The directory database the program always asks for by name; each test adds its own company to it.
void ensureDirectory(const qvtest::PgServer& s) {
    if (qvtest::adminExec(s, "postgres", "SELECT count(*) FROM pg_database WHERE datname = 'qem_mob'") == "1") return;
    try {
        qvtest::adminExec(s, "postgres", "CREATE DATABASE qem_mob TEMPLATE qv_tpl_directory OWNER qem");
    } catch (const std::exception&) {
        // Another test process made it first.
    }
}

class Unattended : public ::testing::Test {
public:
    void SetUp() override {
        QV_REQUIRE_SERVERS();
        ASSERT_TRUE(config_.isValid());
        qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
        qputenv("XDG_STATE_HOME", (config_.path() + QStringLiteral("/state")).toUtf8());
        server_ = qvtest::tlsServer();
        qem = std::make_unique<qvtest::TempDb>(server_, "qv_tpl_qem_demo");
        ensureDirectory(server_);
        static std::atomic<int> n{0};
        company = QStringLiteral("Firma test %1-%2").arg(QCoreApplication::applicationPid()).arg(n++);
        directory("INSERT INTO m_firma (nume_firma, ip, port, db_name, activ, m_site, pw_hash_type) VALUES ('" +
                  company.toStdString() + "', '" + server_.host + "', " + std::to_string(server_.port) + ", '" +
                  qem->name() + "', true, false, 'HashSHA2')");
        remember(company, kUser);
        ASSERT_TRUE(keep(kPassword).ok());
    }

    void TearDown() override {
        if (!qem) return;
        directory("DELETE FROM m_firma WHERE nume_firma = '" + company.toStdString() + "'");
        forget();
    }

    // The entry the program keeps for this company and user: the directory as the run dials it.
    qv::signin::SecretOwner owner() const {
        return {qv::signin::directoryName(QString::fromStdString(server_.host), server_.port), company, kUser};
    }
    qv::signin::SecretAnswer keep(const QString& password) const {
        return answerOf([&](QObject* c, auto done) { qv::signin::storeSecret(owner(), password, c, done); });
    }
    qv::signin::SecretAnswer forget() const {
        return answerOf([&](QObject* c, auto done) { qv::signin::deleteSecret(owner(), c, done); });
    }
    qv::signin::SecretAnswer kept() const {
        return answerOf([&](QObject* c, auto done) { qv::signin::readSecret(owner(), c, done); });
    }

    void directory(const std::string& sql) { qvtest::adminExec(server_, "qem_mob", sql); }

    // The company and user the sign-in remembers, written by the sign-in's own table.
    void remember(const QString& firm, const QString& user) {
        qv::signin::MemTable t(QStringLiteral("dsLogin"));
        t.addField(QStringLiteral("company"), 200);
        t.addField(QStringLiteral("username"), 200);
        t.open();
        t.setValue(QStringLiteral("company"), firm);
        t.setValue(QStringLiteral("username"), user);
        t.saveToFile(config_.path() + QStringLiteral("/QemDorup.json"));
    }

    // A simulator the company's config_quorvela row points at.
    void backOffice(const std::vector<std::string>& options) {
        sim = std::make_unique<qvtest::Simulator>(options);
        qem->exec("UPDATE config_quorvela SET base_url_quorvela = '" + sim->url() + "'");
    }

    // The program as the scheduler starts it: no display (a GUI application object would fail on the xcb
    // platform with nothing to connect to), the settings from the environment only.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("WQUORVELA_TLS"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_.path());
        env.insert(QStringLiteral("XDG_STATE_HOME"), config_.path() + QStringLiteral("/state"));
        env.insert(QStringLiteral("WQUORVELA_SETTINGS"), config_.path() + QStringLiteral("/none.ini"));
        env.insert(QStringLiteral("WQUORVELA_DIRECTORY_HOST"), QString::fromStdString(server_.host));
        env.insert(QStringLiteral("WQUORVELA_DIRECTORY_PORT"), QString::number(server_.port));
        env.remove(QStringLiteral("PGPORT"));
        env.insert(QStringLiteral("PGPASSWORD"), QString::fromStdString(qvtest::password()));
        return env;
    }

    std::unique_ptr<QProcess> start(const QString& option, const QStringList& more = {},
                                    const QProcessEnvironment& env = {}) const {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env.isEmpty() ? environment() : env);
        p->start(QStringLiteral(QV_PROGRAM), QStringList{option} + more);
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }

    static Outcome finish(QProcess& p) {
        EXPECT_TRUE(p.waitForFinished(120000));
        Outcome o;
        o.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        o.out = QString::fromUtf8(p.readAllStandardOutput());
        o.err = QString::fromUtf8(p.readAllStandardError());
        return o;
    }

    Outcome run(const QString& option = QStringLiteral("--preia"), const QStringList& more = {},
                const QProcessEnvironment& env = {}) {
        auto p = start(option, more, env);
        return finish(*p);
    }

    QString logPath() const { return config_.path() + QStringLiteral("/state/wquorvela/wquorvela-preluare.log"); }
    QString logFile() const {
        QFile f(logPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QTemporaryDir config_;
    qvtest::PgServer server_;
    std::unique_ptr<qvtest::TempDb> qem;
    std::unique_ptr<qvtest::Simulator> sim;
    QString company;
};

// ---------------------------------------------------------------- the run and its exit codes

TEST_F(Unattended, FetchesBothChannelsLikeTheWindowAndLogsEachLineWithItsTime) {
    backOffice({"--b2b-count", "4", "--b2c-count", "3"});
    const Outcome o = run();
    EXPECT_EQ(o.code, 0) << o.out.toStdString() << o.err.toStdString();
    EXPECT_EQ(count(*qem, "api_end_point = 'B2B'"), "4");
    EXPECT_EQ(count(*qem, "api_end_point = 'B2C'"), "3");

    // The window's lines, in its order, between the run's own first and last lines.
    const QStringList lines = o.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList windowLines = {QStringLiteral("Incepe preluarea facturilor B2B..."),
                                     QStringLiteral("Sfarsit preluare facturi B2B"),
                                     QStringLiteral("----------------------------------"),
                                     QStringLiteral("Incepe preluarea facturilor B2C..."),
                                     QStringLiteral("Sfarsit preluare facturi B2C")};
    qsizetype at = 0;
    for (const QString& expected : windowLines) {
        at = lines.indexOf(expected, at);
        ASSERT_GE(at, 0) << "missing in order: " << expected.toStdString() << "\n" << o.out.toStdString();
    }
    EXPECT_EQ(lines.first(), QString::fromLatin1(qv::import::kRunStarted));
    EXPECT_TRUE(o.out.contains(QStringLiteral("Rezumat: B2B: 4 facturi noi\nRezumat: B2C: 3 facturi noi\n")));
    EXPECT_EQ(lines.last(), QStringLiteral("Preluare automata terminata, cod 0"));

    // The file holds the same lines, each after its time, and one more: the simulator is plain http, the
    // credentials travel in clear, and the run warns about it (on standard error, and in the file).
    const QStringList fileLines = logFile().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Each with its offset from UTC, so that a line read in another time zone still says when.
    const QRegularExpression stamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d (.*)$"));
    QStringList fromFile;
    for (const QString& line : fileLines) {
        const auto m = stamped.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        fromFile << m.captured(1);
    }
    EXPECT_EQ(fromFile.removeAll(QString::fromUtf8(qv::import::kPlainHttpWarning)), 1);
    EXPECT_EQ(fromFile, lines);
    // The user's alone, like the other files the program writes.
    const QFileDevice::Permissions mode = QFileInfo(logPath()).permissions();
    EXPECT_TRUE(mode & QFileDevice::WriteOwner);
    EXPECT_FALSE(mode & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther));
    EXPECT_EQ(o.err, QString::fromUtf8(qv::import::kPlainHttpWarning) + QLatin1Char('\n'));
}

TEST_F(Unattended, AChannelAnswering500EndsWithOneAndTheOtherIsStored) {
    backOffice({"--b2b-count", "4", "--b2c-count", "3", "--fail-status", "500", "--fail-channel", "B2C"});
    const Outcome o = run();
    EXPECT_EQ(o.code, 1) << o.out.toStdString();
    EXPECT_EQ(count(*qem, "api_end_point = 'B2B'"), "4");
    EXPECT_EQ(count(*qem, "api_end_point = 'B2C'"), "0");
    EXPECT_TRUE(o.out.contains(QStringLiteral("Eroare preluare B2C = HTTP/1.1 500"))) << o.out.toStdString();
    EXPECT_TRUE(o.err.contains(QStringLiteral("Rezumat: B2C: eroare: HTTP/1.1 500"))) << o.err.toStdString();

    // The import window opens with what that run did.
    createApplicationObjects();
    fQuorvelaImportFactCI->show();
    const QStringList log = fQuorvelaImportFactCI->Memo1->toPlainText().split(QLatin1Char('\n'));
    destroyApplicationObjects();
    ASSERT_GE(log.size(), 3);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("Ultima preluare automata: "))) << log[0].toStdString();
    EXPECT_EQ(log[1], QStringLiteral("  B2B: 4 facturi noi"));
    EXPECT_TRUE(log[2].startsWith(QStringLiteral("  B2C: eroare: HTTP/1.1 500"))) << log[2].toStdString();
}

TEST_F(Unattended, AnAnswerThatIsNoStoredSuccessFailsItsChannel) {
    // A subscription that expired must not look like a quiet night.
    struct Case {
        const char* why;
        std::vector<std::string> backOffice;
        const char* b2b;   // the summary line of each channel
        const char* b2c;
    };
    const Case cases[] = {
        {"401 on B2C", {"--fail-status", "401", "--fail-channel", "B2C"}, "B2B: 4 facturi noi",
         "B2C: nepreluat: HTTP 401 Unauthorized"},
        {"429 on B2B", {"--fail-status", "429", "--fail-channel", "B2B"}, "B2B: nepreluat: HTTP 429 Too Many Requests",
         "B2C: 3 facturi noi"},
        {"\"status\": false", {"--status-false"}, "B2B: nepreluat: status false: Abonamentul API a expirat",
         "B2C: nepreluat: status false: Abonamentul API a expirat"},
        {"no \"status\"", {"--body", R"({"invoices": []})"}, "B2B: nepreluat: raspunsul nu are membrul \"status\"",
         "B2C: nepreluat: raspunsul nu are membrul \"status\""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        if (&k != cases) {
            TearDown();
            SetUp();
        }
        std::vector<std::string> options{"--b2b-count", "4", "--b2c-count", "3"};
        options.insert(options.end(), k.backOffice.begin(), k.backOffice.end());
        backOffice(options);
        const Outcome o = run();
        EXPECT_EQ(o.code, 1) << o.out.toStdString() << o.err.toStdString();
        for (const char* line : {k.b2b, k.b2c}) {
            // A channel not fetched is an error, on standard error; one fetched is news, on standard output.
            const bool failed = QString::fromUtf8(line).contains(QStringLiteral("nepreluat"));
            const QString where = failed ? o.err : o.out;
            EXPECT_TRUE(where.contains(QStringLiteral("Rezumat: ") + QString::fromUtf8(line))) << line << "\n"
                                                                                              << o.out.toStdString()
                                                                                              << o.err.toStdString();
        }
        EXPECT_TRUE(o.out.endsWith(QStringLiteral("Preluare automata terminata, cod 1\n")));
    }
    // The window tells the same when it opens.
    createApplicationObjects();
    fQuorvelaImportFactCI->show();
    const QString log = fQuorvelaImportFactCI->Memo1->toPlainText();
    destroyApplicationObjects();
    EXPECT_TRUE(log.contains(QStringLiteral("  B2B: nepreluat: raspunsul nu are membrul \"status\""))) << log.toStdString();
}

TEST_F(Unattended, WhatMayPassByItselfEndsWith75InItsOwnWords) {
    backOffice({"--b2b-count", "2", "--b2c-count", "2"});
    struct Case {
        const char* why;
        std::function<QProcessEnvironment(Unattended&)> arrange;
        const char* words;
    };
    const Case cases[] = {
        {"no session bus: the run came before the desktop sign-in",
         [](Unattended& t) {
             QProcessEnvironment env = t.environment();
             env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
             return env;
         },
         "nu exista un depozit de parole (Secret Service) in aceasta sesiune"},
        {"the company's database does not answer",
         [](Unattended& t) {
             // A port nothing listens on: the connection is refused at once.
             t.directory("UPDATE m_firma SET port = 1 WHERE nume_firma = '" + t.company.toStdString() + "'");
             return t.environment();
         },
         "baza de date nu raspunde acum"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        const Outcome o = run(QStringLiteral("--preia"), {}, k.arrange(*this));
        EXPECT_EQ(o.code, 75) << o.out.toStdString() << o.err.toStdString();
        EXPECT_TRUE(o.err.contains(QStringLiteral("Preluarea automata nu a pornit: ") + QString::fromUtf8(k.words)))
            << o.err.toStdString();
        EXPECT_FALSE(o.err.contains(QStringLiteral("nu este activata")));
        EXPECT_EQ(count(*qem), "0");
    }
}

TEST_F(Unattended, ALockedKeyringIsNotAnOptOut) {
    backOffice({"--b2b-count", "2", "--b2c-count", "2"});
    auto keyring = [](const QStringList& args, const QByteArray& input = {}) {
        QProcess p;
        p.start(args.first(), args.mid(1));
        p.write(input);
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(30000));
        return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    };
    // As the keyring is after a reboot, before the clerk signs in to the desktop.
    keyring({QStringLiteral("gdbus"), QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
             QStringLiteral("org.freedesktop.secrets"), QStringLiteral("--object-path"),
             QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("--method"),
             QStringLiteral("org.freedesktop.Secret.Service.Lock"),
             QStringLiteral("['/org/freedesktop/secrets/collection/login']")});
    const Outcome o = run();
    // Unlocked again for the tests after this one: a new daemon with tests/support/with_secret_service's
    // password. This process's libsecret still holds its session with the old one, and lets it go.
    keyring({QStringLiteral("gnome-keyring-daemon"), QStringLiteral("--replace"), QStringLiteral("--unlock"),
             QStringLiteral("--components=secrets")},
            "qv-test");
    if (void* libsecret = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_NOLOAD))
        if (auto disconnect = reinterpret_cast<void (*)()>(dlsym(libsecret, "secret_service_disconnect"))) disconnect();
    ASSERT_TRUE(QTest::qWaitFor([this] { return kept().ok(); }, 20000));

    EXPECT_EQ(o.code, 75) << o.out.toStdString() << o.err.toStdString();
    EXPECT_TRUE(o.err.contains(QStringLiteral("este blocat"))) << o.err.toStdString();
    EXPECT_FALSE(o.err.contains(QStringLiteral("nu este activata")));
    EXPECT_EQ(count(*qem), "0");
}

TEST_F(Unattended, ARunThatNeedsAPersonEndsWith78AndSaysWhichCheckFailed) {
    struct Case {
        const char* why;
        std::function<void(Unattended&)> arrange;
        const char* reason;
    };
    const Case cases[] = {
        {"the clerk opted out: no password kept",
         [](Unattended& t) { EXPECT_TRUE(t.forget().ok()); }, "nu este activata"},
        {"the password kept is no longer the user's",
         [](Unattended& t) { EXPECT_TRUE(t.keep(QStringLiteral("parola-veche")).ok()); },
         "parola pastrata pentru user-ul contabil"},
        {"no config_quorvela row", [](Unattended& t) { t.qem->exec("DELETE FROM config_quorvela"); },
         "Nu aveti configurata tabela config_quorvela"},
        {"the user lost the right to the program",
         [](Unattended& t) { t.qem->exec("DELETE FROM aplicatie_mob_emitent WHERE emitent = 'contabil'"); },
         "Aplicatia wquorvela nu este disponibila pentru user-ul contabil"},
        {"no company remembered",
         [](Unattended& t) { QFile::remove(t.config_.path() + QStringLiteral("/QemDorup.json")); },
         "nu exista o firma si un utilizator memorate"},
        {"the company left the directory",
         [](Unattended& t) { t.directory("DELETE FROM m_firma WHERE nume_firma = '" + t.company.toStdString() + "'"); },
         "Companie inexistenta"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        if (&k != cases) {   // a fresh company for each case
            TearDown();
            SetUp();
        }
        backOffice({"--b2b-count", "2", "--b2c-count", "2"});
        k.arrange(*this);
        const Outcome fetch = run();
        EXPECT_EQ(fetch.code, 78);
        EXPECT_TRUE(fetch.err.contains(QStringLiteral("Preluarea automata nu a pornit: ")));
        EXPECT_TRUE(fetch.err.contains(QString::fromUtf8(k.reason))) << fetch.err.toStdString();
        EXPECT_TRUE(logFile().contains(QString::fromUtf8(k.reason)));
        if (std::string_view(k.why) != "no config_quorvela row") {   // --stare needs no back office
            const Outcome status = run(QStringLiteral("--stare"));
            EXPECT_EQ(status.code, 78);
            EXPECT_TRUE(status.err.contains(QString::fromUtf8(k.reason))) << status.err.toStdString();
            EXPECT_TRUE(status.out.isEmpty());
        }
        EXPECT_EQ(count(*qem), "0");
    }
}

TEST_F(Unattended, AKilledRunLeavesNothingHalfStoredAndTheNextResumes) {
    backOffice({"--b2b-count", "3", "--b2c-count", "2"});
    ASSERT_EQ(run().code, 0);

    // Later the back office holds a larger answer half sent. Asked to end (SIGTERM, as systemd stops a
    // service), the run gives the call up and still says how it ended.
    backOffice({"--b2b-count", "6", "--b2c-count", "4", "--hold-mid-body"});
    auto waitingForB2B = [this] {
        auto p = start(QStringLiteral("--preia"));
        QByteArray out;
        for (int i = 0; i < 200 && !out.contains("Incepe preluarea facturilor B2B"); ++i) {
            p->waitForReadyRead(100);
            out += p->readAllStandardOutput();
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return p;
    };
    auto p = waitingForB2B();
    p->terminate();
    const Outcome stopped = finish(*p);
    EXPECT_EQ(stopped.code, 75);
    EXPECT_TRUE(stopped.out.contains(QStringLiteral("Rezumat: B2B: oprita\nPreluare automata terminata, cod 75")))
        << stopped.out.toStdString();
    EXPECT_EQ(count(*qem), "5");

    // Killed outright, it leaves no end line.
    p = waitingForB2B();
    p->kill();
    p->waitForFinished(10000);
    EXPECT_EQ(count(*qem), "5");
    // The window would say that this run did not end, not show the completed one before it.
    const auto killed = qv::import::readLastRun(qv::import::unattendedLogPath());
    ASSERT_TRUE(killed.has_value());
    EXPECT_FALSE(killed->ended);

    // The killed run's lock went with its session: the next run is not refused as busy, and asks only for
    // what it does not have.
    backOffice({"--b2b-count", "6", "--b2c-count", "4"});
    const Outcome o = run();
    EXPECT_EQ(o.code, 0) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains(QStringLiteral("B2B: 3 facturi noi"))) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains(QStringLiteral("B2C: 2 facturi noi")));
    EXPECT_EQ(count(*qem), "10");
    EXPECT_EQ(qem->exec("SELECT count(*) FROM (SELECT 1 FROM log_quorvela GROUP BY id_fact, api_end_point "
                        "HAVING count(*) > 1) d"),
              "0");
}

TEST_F(Unattended, TwoRunsStartedTogetherStoreEachInvoiceOnce) {
    struct Case {
        const char* why;
        const char* slowMs;
        bool secondBusy;
    };
    const Case cases[] = {
        {"the second waits for the first, then finds nothing new", "800", false},
        {"the first takes longer than the second waits: it says a fetch is in progress", "6000", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        if (&k != cases) {
            TearDown();
            SetUp();
        }
        backOffice({"--b2b-count", "4", "--b2c-count", "3", "--slow", k.slowMs});
        auto a = start(QStringLiteral("--preia"));
        auto b = start(QStringLiteral("--preia"));
        const Outcome oa = finish(*a);
        const Outcome ob = finish(*b);
        EXPECT_EQ(count(*qem), "7");
        const QString both = oa.out + ob.out;
        if (k.secondBusy) {
            EXPECT_EQ(std::min(oa.code, ob.code), 0);
            EXPECT_EQ(std::max(oa.code, ob.code), 75);
            EXPECT_TRUE(both.contains(QString::fromUtf8(qv::import::kFetchBusy))) << both.toStdString();
        } else {
            EXPECT_EQ(oa.code, 0) << oa.out.toStdString();
            EXPECT_EQ(ob.code, 0) << ob.out.toStdString();
            EXPECT_EQ(both.count(QStringLiteral("B2B: 0 facturi noi")), 1) << both.toStdString();
            EXPECT_EQ(both.count(QStringLiteral("B2C: 0 facturi noi")), 1);
        }
    }
}

// ---------------------------------------------------------------- the counts

TEST_F(Unattended, StatusCountsEachInvoiceOnceByTheListsRule) {
    backOffice({"--b2b-count", "4", "--b2c-count", "3"});
    ASSERT_EQ(run().code, 0);
    // One invoice moved into QEM, and a second document with its date and number (the list shows the
    // invoice twice; it is still one invoice in QEM); one refused; one with an empty error left by a later
    // success, which waits like the others.
    const std::string moved = qem->exec("SELECT min(id_fact) FROM log_quorvela WHERE api_end_point = 'B2B'");
    qem->exec("SELECT * FROM o_quorvela_fact_ins('contabil', " + moved + ", 'B2B')");
    qem->exec("INSERT INTO doc (tip_doc, data_doc, nr_doc, partener) SELECT tip_doc, data_doc, nr_doc, partener "
              "FROM doc WHERE tip_doc = 'FactCI' LIMIT 1");
    qem->exec("UPDATE log_quorvela SET err_la_import = 'Totalul nu se potriveste' WHERE api_end_point = 'B2C' AND "
              "id_fact = (SELECT min(id_fact) FROM log_quorvela WHERE api_end_point = 'B2C')");
    qem->exec("UPDATE log_quorvela SET err_la_import = '' WHERE api_end_point = 'B2C' AND "
              "id_fact = (SELECT max(id_fact) FROM log_quorvela WHERE api_end_point = 'B2C')");

    const Outcome o = run(QStringLiteral("--stare"));
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    // The window's words: the invoices waiting split by channel where both channels have some.
    EXPECT_EQ(o.out, QStringLiteral("De mutat: 5 (B2B 3, B2C 2) · Refuzate: 1 · In QEM: 1\n"));

    // The same counts for a monitoring script.
    const Outcome json = run(QStringLiteral("--stare"), {QStringLiteral("--json")});
    EXPECT_EQ(json.code, 0) << json.err.toStdString();
    const QJsonObject counts = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_EQ(counts[QStringLiteral("firma")].toString(), company);
    EXPECT_EQ(counts[QStringLiteral("de_mutat")].toObject()[QStringLiteral("total")].toInt(), 5);
    EXPECT_EQ(counts[QStringLiteral("de_mutat")].toObject()[QStringLiteral("B2B")].toInt(), 3);
    EXPECT_EQ(counts[QStringLiteral("de_mutat")].toObject()[QStringLiteral("B2C")].toInt(), 2);
    EXPECT_EQ(counts[QStringLiteral("refuzate")].toObject()[QStringLiteral("total")].toInt(), 1);
    EXPECT_EQ(counts[QStringLiteral("in_qem")].toObject()[QStringLiteral("total")].toInt(), 1);
}

// ---------------------------------------------------------------- opting in from the main window

TEST_F(Unattended, TheMainWindowsBoxKeepsAndRemovesThePassword) {
    // Kept before the password was changed: the next sign-in keeps the new one.
    ASSERT_TRUE(keep(QStringLiteral("parola-veche")).ok());
    createApplicationObjects();
    frmLogin->setApplicationName(QStringLiteral("wquorvela"));
    dmCon->conQemMob->setServer(QString::fromStdString(server_.host));
    dmCon->conQemMob->setPort(server_.port);
    dmCon->conQemMob->setPassword(QString::fromStdString(qvtest::password()));
    fMenuQuorvela->show();
    QTest::mouseClick(fMenuQuorvela->ButtonLogin, Qt::LeftButton);
    frmLogin->Edit3->setText(kPassword);
    QTest::mouseClick(frmLogin->Button1, Qt::LeftButton);
    for (int i = 0; i < 3000 && (frmLogin->isSigningIn() || frmLogin->isVisible()); ++i) QTest::qWait(10);
    QCheckBox* box = fMenuQuorvela->CheckPreluareAutomata;
    ASSERT_TRUE(box->isVisible());
    // The store answers later: the box waits for it, and so does the test.
    ASSERT_TRUE(QTest::qWaitFor([box] { return box->isEnabled(); }, 70000));
    EXPECT_TRUE(box->isChecked());
    ASSERT_TRUE(QTest::qWaitFor([this] { return kept().password == kPassword; }, 10000));
    const QString marker = qv::import::unattendedOptInMarkerPath();
    EXPECT_TRUE(QFileInfo::exists(marker));

    // Unticked: the password and the marker the systemd service looks for are gone.
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_FALSE(box->isChecked());
    ASSERT_TRUE(QTest::qWaitFor([box] { return box->isEnabled(); }, 70000));
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(kept().outcome, qv::signin::SecretAnswer::Outcome::NotFound);
    EXPECT_FALSE(QFileInfo::exists(marker));
    QTest::mouseClick(box, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([box] { return box->isEnabled(); }, 70000));
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(kept().password, kPassword);
    EXPECT_TRUE(QFileInfo::exists(marker));
    destroyApplicationObjects();
}

// ---------------------------------------------------------------- one fetch at a time, in the window too

TEST_F(Unattended, TheWindowsFetchSaysAFetchIsInProgressWhileAnotherHoldsIt) {
    backOffice({"--b2b-count", "2", "--b2c-count", "2"});
    // Another session holds the company's fetch lock, as a run under way does.
    PGconn* other = PQconnectdb(qem->conninfo().c_str());
    ASSERT_EQ(PQstatus(other), CONNECTION_OK);
    PQclear(PQexec(other, "SELECT pg_advisory_lock(5868080275010594401)"));

    createApplicationObjects();
    dmCon->conQem->setServer(QString::fromStdString(server_.host));
    dmCon->conQem->setPort(server_.port);
    dmCon->conQem->setDatabase(QString::fromStdString(qem->name()));
    dmCon->conQem->setPassword(QString::fromStdString(qvtest::password()));
    dmCon->glUser = kUser;
    fQuorvelaImportFactCI->show();
    QTest::mouseClick(fQuorvelaImportFactCI->ButtonPreiaFactQuorvela, Qt::LeftButton);
    qvtest::waitProgramIdle();
    EXPECT_TRUE(fQuorvelaImportFactCI->Memo1->toPlainText().endsWith(QString::fromUtf8(qv::import::kFetchBusy)))
        << fQuorvelaImportFactCI->Memo1->toPlainText().toStdString();
    EXPECT_EQ(count(*qem), "0");

    // Once the other run ends, the window's fetch runs.
    PQfinish(other);
    QTest::mouseClick(fQuorvelaImportFactCI->ButtonPreiaFactQuorvela, Qt::LeftButton);
    qvtest::waitProgramIdle();
    EXPECT_TRUE(fQuorvelaImportFactCI->Memo1->toPlainText().contains(QStringLiteral("Sfarsit preluare facturi B2C\n")));
    EXPECT_EQ(count(*qem), "4");
    destroyApplicationObjects();
}

// ---------------------------------------------------------------- the log file read back

class UnattendedLogFile : public ::testing::Test {
protected:
    QString write(const QByteArray& text) {
        const QString path = dir_.path() + QStringLiteral("/wquorvela-preluare.log");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        return path;
    }
    QTemporaryDir dir_;
};

TEST_F(UnattendedLogFile, TheLastRunIsReadWithItsSummaryOrAsUnfinished) {
    const QByteArray finished = "2025-07-01 03:00:00 Preluare automata pornita\n"
                                "2025-07-01 03:00:01 Incepe preluarea facturilor B2B...\n"
                                "2025-07-01 03:00:02 Rezumat: B2B: 7 facturi noi\n"
                                "2025-07-01 03:00:02 Rezumat: B2B: refuzata: invoiceId lipsa (pozitia 3)\n"
                                "2025-07-01 03:00:02 Rezumat: B2C: eroare: HTTP/1.1 500 Internal Server Error\n"
                                "2025-07-01 03:00:02 Preluare automata terminata, cod 1\n";
    struct Case {
        const char* why;
        QByteArray text;
        QStringList lines;   // empty: no run in the file
    };
    const Case cases[] = {
        {"a finished run", finished,
         {"Ultima preluare automata: 01.07.2025 03:00", "  B2B: 7 facturi noi",
          "  B2B: refuzata: invoiceId lipsa (pozitia 3)", "  B2C: eroare: HTTP/1.1 500 Internal Server Error"}},
        {"the last of two runs, killed midway: its summary never came",
         finished + "2025-07-02 03:00:00 Preluare automata pornita\n"
                    "2025-07-02 03:00:01 Incepe preluarea facturilor B2B...\n",
         {"Ultima preluare automata: 02.07.2025 03:00", "  nu s-a terminat (a fost oprita inainte de sfarsit)"}},
        {"lines before any run (a file cut by its size limit) are no run", "2025-07-01 03:00:02 Rezumat: B2B: 1\n", {}},
        {"an empty file", "", {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        const auto run = qv::import::readLastRun(write(k.text));
        if (k.lines.isEmpty()) {
            EXPECT_FALSE(run.has_value());
            continue;
        }
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(qv::import::lastRunLines(*run), k.lines);
    }
}

TEST_F(UnattendedLogFile, PastItsLimitTheFileIsMovedAsideWhenTheNextRunStarts) {
    const QString path = write(QByteArray(2000, 'x') + '\n');
    {
        qv::import::UnattendedLog log(path, 1000);
        log.write(QStringLiteral("linia 1\nlinia 2"));   // a line break stays inside one entry
    }
    QFile now(path);
    ASSERT_TRUE(now.open(QIODevice::ReadOnly));
    const QByteArray text = now.readAll();
    EXPECT_TRUE(text.endsWith(" linia 1 linia 2\n")) << text.toStdString();
    EXPECT_EQ(text.count('\n'), 1);
    EXPECT_EQ(QFileInfo(path + QStringLiteral(".1")).size(), 2001);

    // Under the limit it only grows.
    { qv::import::UnattendedLog log(path, 1000); log.write(QStringLiteral("linia 3")); }
    EXPECT_EQ(QFileInfo(path + QStringLiteral(".1")).size(), 2001);
    now.seek(0);
    EXPECT_EQ(now.readAll().count('\n'), 2);
}

}  // namespace
