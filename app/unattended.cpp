#include "app/unattended.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "data/deployment.h"
#include "data/signin_set.h"
#include "import/backoffice_client.h"
#include "import/list_counts.h"
#include "import/fetch_run.h"
#include "import/unattended_log.h"
#include "platform/error.h"
#include "platform/pg/pg.h"
#include "platform/ui/ui.h"
#include "signin/memtable.h"
#include "signin/signin_sequence.h"
#include "signin/stored_secret.h"

namespace qv::app {

namespace {

// Asked to end (the system shutting down, the timer's service stopped or timed out): whatever the run is
// doing gives up at its next step (the call under way at once, a statement through the server), so the
// run still writes how it ended instead of being cut off in the middle of its log.
std::atomic<bool> g_stopAsked{false};
std::atomic<qv::backoffice::Client*> g_running{nullptr};
extern "C" void stopRunning(int) {
    g_stopAsked = true;
    if (qv::backoffice::Client* c = g_running.load()) c->requestStop();
}

void honourStop() {
    std::signal(SIGTERM, stopRunning);
    std::signal(SIGINT, stopRunning);
}

// The journal reads a "<N>" at the start of a line as its priority, where the stream is its own
// (systemd says which stream in JOURNAL_STREAM); on a terminal or in a file the prefix would be noise.
bool toJournal(std::FILE* stream) {
#ifdef _WIN32
    Q_UNUSED(stream);
    return false;
#else
    const QByteArray id = qgetenv("JOURNAL_STREAM");
    if (id.isEmpty()) return false;
    struct stat st;
    if (fstat(fileno(stream), &st) != 0) return false;
    return id == QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
#endif
}

enum class Level { Info, Warning, Error };

void printLine(Level level, const QString& line) {
    std::FILE* to = level == Level::Info ? stdout : stderr;
    static const bool journalOut = toJournal(stdout), journalErr = toJournal(stderr);
    QString text = line;
    if (to == stderr && journalErr) text.prepend(level == Level::Error ? QStringLiteral("<3>") : QStringLiteral("<4>"));
    if (to == stdout && journalOut) text.prepend(QStringLiteral("<6>"));
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), to);
    std::fflush(to);
}

// Why a run could not sign in (or start), and the exit code that tells an administrator what to do.
struct NotStarted {
    int code = kNeedsPerson;
    QString why;
};

// Where the program's objects for one run live: the connections and the sign-in's datasets.
struct Session {
    QObject owner;
    qv::data::SignInSet set = qv::data::makeSignInSet(&owner);
    qv::pg::Query* dsQemMobil = qv::data::makeQemMobilQuery(set.conQemMob, &owner);
    QString company, user;
    // A stop asked for by a signal is passed on to the connections from a thread of its own (a signal handler
    // may not do it): a statement under way ends at once, and none starts after it.
    std::atomic<bool> ending{false};
    std::thread stopWatch{[this] {
        while (!ending) {
            if (g_stopAsked) {
                for (qv::pg::Connection* c : {set.conQemMob, set.conQem}) c->cancel();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }};
    Session() = default;
    ~Session() {
        ending = true;
        stopWatch.join();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

QString stoppedWhy() { return QStringLiteral("oprita la cerere (SIGTERM/SIGINT) inainte de preluare"); }

// The database's errors sorted by what helps: a server that is down, restarting or overloaded is tried
// again by the next run; one that refuses the user, the password or the certificate needs a person.
NotStarted databaseFailure(const std::exception& e, const QString& company, const QString& user) {
    const QString text = QString::fromUtf8(e.what());
    if (const auto* db = dynamic_cast<const qv::pg::DbError*>(&e)) {
        const std::string& state = db->sqlState();
        const bool transient = state.empty() || state.rfind("08", 0) == 0 || state.rfind("53", 0) == 0 ||
                               state.rfind("57P", 0) == 0 || state == "57014" || state == "40001" ||
                               state == "40P01" || state == "55P03";
        if (transient) return {kTryLater, QStringLiteral("baza de date nu raspunde acum: %1").arg(text)};
        return {kNeedsPerson, QStringLiteral("eroare a bazei de date la autentificare: %1").arg(text)};
    }
    if (text.contains(QStringLiteral("User, Password eronate")))
        return {kNeedsPerson, QStringLiteral("parola pastrata pentru user-ul %1 al firmei %2 nu mai trece (User, "
                                             "Password eronate): autentificati-va o data in program cu parola "
                                             "noua, care o inlocuieste pe cea pastrata")
                                  .arg(user, company)};
    if (text.contains(QStringLiteral("Companie inexistenta")) || text.contains(QStringLiteral("nu este disponibila")))
        return {kNeedsPerson,
                QStringLiteral("autentificarea firmei %1, user-ul %2, a esuat: %3").arg(company, user, text)};
    // What libpq says when the server answered and refused: a person has to change something.
    static const char* const refusals[] = {"password authentication failed", "no password supplied",
                                           "does not exist", "pg_hba.conf", "certificate", "verify-full",
                                           "SSL connection is not allowed", "Refused:", "permission denied"};
    for (const char* r : refusals)
        if (text.contains(QString::fromLatin1(r), Qt::CaseInsensitive))
            return {kNeedsPerson, QStringLiteral("baza de date refuza conexiunea: %1").arg(text)};
    // Refused connections, time-outs, names that do not resolve now: the server is not there at the moment.
    return {kTryLater, QStringLiteral("baza de date nu raspunde acum: %1").arg(text)};
}

// The password kept for this company and user, asked of the store; `then` runs once, from the application's
// event loop, with the answer, or with nothing when the run is asked to end first.
void askStore(const qv::signin::SecretOwner& owner, QObject* context,
              std::function<void(std::optional<qv::signin::SecretAnswer>)> then) {
    auto* stopWatch = new QTimer(context);
    auto pending = std::make_shared<std::function<void(std::optional<qv::signin::SecretAnswer>)>>(std::move(then));
    auto finish = [pending, stopWatch](std::optional<qv::signin::SecretAnswer> a) {
        if (!*pending) return;
        const auto f = std::move(*pending);
        *pending = nullptr;
        stopWatch->stop();
        f(std::move(a));
    };
    // A signal handler may not touch the event loop; a timer looks at the flag instead.
    QObject::connect(stopWatch, &QTimer::timeout, context, [finish] {
        if (g_stopAsked) finish(std::nullopt);
    });
    stopWatch->start(100);
    qv::signin::readSecret(owner, context, [finish](const qv::signin::SecretAnswer& a) { finish(a); });
}

// Signs in as the remembered company and user with the stored password; the reason and exit code when
// it could not, naming the check that failed.
void signInUnattended(Session& s, std::function<void(std::optional<NotStarted>)> then);

// What the sign-in does once the store answered.
std::optional<NotStarted> signInWith(Session& s, const std::optional<qv::signin::SecretAnswer>& kept);

void signInUnattended(Session& s, std::function<void(std::optional<NotStarted>)> then) {
    qv::signin::MemTable remembered(QStringLiteral("dsLogin"));
    remembered.addField(QStringLiteral("company"), 200);
    remembered.addField(QStringLiteral("username"), 200);
    const QString file = qv::ui::appDataFolderPath() + QStringLiteral("/QemDorup.json");
    if (QFile::exists(file)) remembered.loadFromFile(file);
    remembered.open();
    s.company = remembered.value(QStringLiteral("company"));
    s.user = remembered.value(QStringLiteral("username"));
    if (s.company.isEmpty() || s.user.isEmpty())
        return then(NotStarted{kNeedsPerson, QStringLiteral("nu exista o firma si un utilizator memorate (%1); "
                                                            "autentificati-va o data in program")
                                                 .arg(file)});
    if (g_stopAsked) return then(NotStarted{kTryLater, stoppedWhy()});

    const qv::signin::SecretOwner owner{
        qv::signin::directoryName(s.set.conQemMob->server(), s.set.conQemMob->port()), s.company, s.user};
    askStore(owner, &s.owner, [&s, then = std::move(then)](const std::optional<qv::signin::SecretAnswer>& kept) {
        then(signInWith(s, kept));
    });
}

std::optional<NotStarted> signInWith(Session& s, const std::optional<qv::signin::SecretAnswer>& kept) {
    if (!kept) return NotStarted{kTryLater, stoppedWhy()};
    using Outcome = qv::signin::SecretAnswer::Outcome;
    switch (kept->outcome) {
    case Outcome::Done:
        break;
    case Outcome::NotFound:
        return NotStarted{kNeedsPerson,
                          QStringLiteral("preluarea automata nu este activata pentru user-ul %1 al firmei %2 (se "
                                         "activeaza in program, dupa autentificare: \"Preluare automata\")")
                              .arg(s.user, s.company)};
    case Outcome::Locked:
    case Outcome::NoStore:
    case Outcome::Failed:
        // The keyring is unlocked by the desktop sign-in, and the session's bus comes with it: a run
        // before then (the timer catching up at boot) finds it later.
        return NotStarted{kTryLater, qv::signin::describe(*kept)};
    }
    if (g_stopAsked) return NotStarted{kTryLater, stoppedWhy()};

    qv::signin::SignInFields fields;
    try {
        qv::signin::signIn(s.set, *s.dsQemMobil, s.company, s.user, kept->password, qv::ui::applicationName(), fields);
    } catch (const std::exception& e) {
        if (g_stopAsked) return NotStarted{kTryLater, stoppedWhy()};
        return databaseFailure(e, s.company, s.user);
    }
    return std::nullopt;
}

}  // namespace

namespace {

void sayTo(qv::import::UnattendedLog& file, Level level, const QString& line) {
    printLine(level, line);
    file.write(line);
}

// The fetch run once its sign-in has ended (`notStarted`: why it could not).
int fetchSignedIn(Session& s, qv::import::UnattendedLog& file, std::optional<NotStarted> notStarted) {
    auto say = [&file](Level level, const QString& line) { sayTo(file, level, line); };
    // The run's own lines are news; the one that says the credentials travel in clear is a warning.
    auto log = [&say](const QString& line) {
        say(line == QString::fromUtf8(qv::import::kPlainHttpWarning) ? Level::Warning : Level::Info, line);
    };
    auto end = [&](int code, const QStringList& summary, const QStringList& failed = {}) {
        for (const QString& s : summary)
            say(failed.contains(s) ? Level::Error : Level::Info, QString::fromLatin1(qv::import::kSummaryMark) + s);
        say(Level::Info, QString::fromLatin1(qv::import::kRunEnded) + QString::number(code));
        return code;
    };
    std::optional<qv::import::ConfigRow> config;
    if (!notStarted) {
        log(QStringLiteral("Firma %1, user %2").arg(s.company, s.user));
        try {
            config = qv::import::readConfigRow(*s.set.conQem);
            if (!config) notStarted = NotStarted{kNeedsPerson, QString::fromUtf8(qv::import::kNoConfigRow)};
        } catch (const std::exception& e) {
            notStarted = databaseFailure(e, s.company, s.user);
        }
    }
    if (!notStarted && g_stopAsked) notStarted = NotStarted{kTryLater, stoppedWhy()};
    if (notStarted) {
        say(notStarted->code == kTryLater ? Level::Warning : Level::Error,
            QStringLiteral("Preluarea automata nu a pornit: ") + notStarted->why);
        const QStringList summary = qv::import::summaryLines({}, notStarted->why);
        return end(notStarted->code, summary, notStarted->code == kTryLater ? QStringList{} : summary);
    }

    qv::import::FetchResult result;
    try {
        qv::backoffice::Client client(s.set.conQem);
        client.setDeadline(qv::deployment::settings().backofficeDeadline);
        qv::import::FetchOptions options;
        options.client = &client;
        options.warnPlainHttp = true;
        g_running = &client;
        struct Unhook {
            ~Unhook() { g_running = nullptr; }
        } unhook;
        if (g_stopAsked) client.requestStop();
        result = qv::import::runFetch(*s.set.conQem, *config, log, options);
    } catch (const std::exception& e) {
        // Reading the resume point or taking the lock failed: the database went away under the run.
        const QString why = QString::fromUtf8(e.what());
        say(Level::Error, QStringLiteral("Eroare preluare = ") + why);
        const QStringList summary{QStringLiteral("eroare: ") + why};
        return end(kTryLater, summary, summary);
    }
    const QStringList summary = qv::import::summaryLines(result);
    if (result.busy) return end(kTryLater, summary);
    // Each channel that did not come is an error for the journal; the others are news.
    QStringList failed;
    for (const QString& line : summary)
        if (line.contains(QStringLiteral(": eroare: ")) || line.contains(QStringLiteral(": nepreluat: "))) failed << line;
    const int code = result.failed() ? kChannelFailed : result.stopped() ? kTryLater : kDone;
    return end(code, summary, failed);
}

// --stare once its sign-in has ended (`no`: why it could not).
int statusSignedIn(Session& s, bool json, const std::optional<NotStarted>& no) {
    try {
        if (no) {
            printLine(Level::Error, QStringLiteral("wquorvela: ") + no->why);
            return no->code;
        }
        // The same rule and the same words as the counts above the import window's list.
        const qv::pg::Result r = s.set.conQem->exec(qv::import::listCountsSql().join(QLatin1Char('\n')).toStdString());
        const qv::import::ListCounts counts = qv::import::listCountsFromRow([&r](const char* column) {
            const auto v = qv::pg::valueOf(r, 0, column);
            return v ? QByteArray(v->data(), qsizetype(v->size())).toInt() : 0;
        });
        if (!json) {
            printLine(Level::Info, qv::import::countsLine(counts));
            return kDone;
        }
        auto channels = [](const qv::import::ChannelCounts& c) {
            return QJsonObject{{QStringLiteral("total"), c.total()},
                               {QStringLiteral("B2B"), c.b2b},
                               {QStringLiteral("B2C"), c.b2c},
                               {QStringLiteral("fara_canal"), c.other}};
        };
        const QJsonObject o{{QStringLiteral("firma"), s.company},
                            {QStringLiteral("user"), s.user},
                            {QStringLiteral("de_mutat"), channels(counts.toMove)},
                            {QStringLiteral("refuzate"), channels(counts.refused)},
                            {QStringLiteral("in_qem"), channels(counts.inQem)}};
        printLine(Level::Info, QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
        return kDone;
    } catch (const std::exception& e) {
        const NotStarted no = databaseFailure(e, s.company, s.user);
        printLine(Level::Error, QStringLiteral("wquorvela: ") + no.why);
        return no.code;
    }
}

}  // namespace

struct HeadlessRun::State {
    Session session;
    std::optional<qv::import::UnattendedLog> file;
};

HeadlessRun::HeadlessRun() = default;
HeadlessRun::~HeadlessRun() = default;

void HeadlessRun::fetch(std::function<void(int)> done) {
    honourStop();
    d_ = std::make_unique<State>();
    qv::import::UnattendedLog& file = d_->file.emplace(qv::import::unattendedLogPath());
    sayTo(file, Level::Info, QString::fromLatin1(qv::import::kRunStarted));
    signInUnattended(d_->session, [this, done = std::move(done)](std::optional<NotStarted> notStarted) {
        done(fetchSignedIn(d_->session, *d_->file, std::move(notStarted)));
    });
}

void HeadlessRun::status(bool json, std::function<void(int)> done) {
    honourStop();
    d_ = std::make_unique<State>();
    signInUnattended(d_->session, [this, json, done = std::move(done)](std::optional<NotStarted> no) {
        done(statusSignedIn(d_->session, json, no));
    });
}

}  // namespace qv::app
