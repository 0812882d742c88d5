#include "app/unattended.h"

#include <QFile>
#include <QObject>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>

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

// Asked to end (the system shutting down, the timer's service stopped): the call under way gives up, so the
// run still writes how it ended instead of being cut off in the middle of its log.
std::atomic<qv::backoffice::Client*> g_running{nullptr};
extern "C" void stopRunning(int) {
    if (qv::backoffice::Client* c = g_running.load()) c->requestStop();
}

void printLine(std::FILE* to, const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), to);
    std::fflush(to);
}

// Where the program's objects for one run live: the connections and the sign-in's datasets.
struct Session {
    QObject owner;
    qv::data::SignInSet set = qv::data::makeSignInSet(&owner);
    qv::pg::Query* dsQemMobil = qv::data::makeQemMobilQuery(set.conQemMob, &owner);
    QString company, user;
};

// Signs in as the remembered company and user with the stored password; throws AppError with the reason
// it could not, naming the check that failed.
void signInUnattended(Session& s) {
    qv::signin::MemTable remembered(QStringLiteral("dsLogin"));
    remembered.addField(QStringLiteral("company"), 200);
    remembered.addField(QStringLiteral("username"), 200);
    const QString file = qv::ui::appDataFolderPath() + QStringLiteral("/QemDorup.json");
    if (QFile::exists(file)) remembered.loadFromFile(file);
    remembered.open();
    s.company = remembered.value(QStringLiteral("company"));
    s.user = remembered.value(QStringLiteral("username"));
    if (s.company.isEmpty() || s.user.isEmpty())
        throw qv::AppError(QStringLiteral("nu exista o firma si un utilizator memorate (%1); autentificati-va o "
                                          "data in program")
                               .arg(file));

    const std::optional<QString> password = qv::signin::readSecret(s.company, s.user);
    if (!password)
        throw qv::AppError(QStringLiteral("preluarea automata nu este activata pentru user-ul %1 al firmei %2 "
                                          "(se activeaza in program, dupa autentificare: \"Preluare automata\")")
                               .arg(s.user, s.company));
    qv::signin::SignInFields fields;
    try {
        qv::signin::signIn(s.set, *s.dsQemMobil, s.company, s.user, *password, qv::ui::applicationName(), fields);
    } catch (const std::exception& e) {
        throw qv::AppError(QStringLiteral("autentificarea firmei %1, user-ul %2, a esuat: %3")
                               .arg(s.company, s.user, QString::fromUtf8(e.what())));
    }
}

}  // namespace

int runUnattendedFetch() {
    qv::import::UnattendedLog file(qv::import::unattendedLogPath());
    auto log = [&file](const QString& line) {
        printLine(stdout, line);
        file.write(line);
    };
    auto end = [&](int code, const QStringList& summary) {
        for (const QString& s : summary) log(QString::fromLatin1(qv::import::kSummaryMark) + s);
        log(QString::fromLatin1(qv::import::kRunEnded) + QString::number(code));
        return code;
    };
    log(QString::fromLatin1(qv::import::kRunStarted));

    Session s;
    std::optional<qv::import::ConfigRow> config;
    try {
        signInUnattended(s);
        log(QStringLiteral("Firma %1, user %2").arg(s.company, s.user));
        config = qv::import::readConfigRow(*s.set.conQem);
        if (!config) throw qv::AppError(qv::import::kNoConfigRow);
    } catch (const std::exception& e) {
        const QString why = QString::fromUtf8(e.what());
        log(QStringLiteral("Preluarea automata nu a pornit: ") + why);
        return end(kCouldNotStart, qv::import::summaryLines({}, why));
    }

    qv::import::FetchResult result;
    try {
        qv::backoffice::Client client(s.set.conQem);
        client.setDeadline(qv::deployment::settings().backofficeDeadline);
        qv::import::FetchOptions options;
        options.client = &client;
        g_running = &client;
        std::signal(SIGTERM, stopRunning);
        std::signal(SIGINT, stopRunning);
        struct Unhook {
            ~Unhook() {
                std::signal(SIGTERM, SIG_DFL);
                std::signal(SIGINT, SIG_DFL);
                g_running = nullptr;
            }
        } unhook;
        result = qv::import::runFetch(*s.set.conQem, *config, log, options);
    } catch (const std::exception& e) {
        // Reading the resume point or taking the lock failed: the database went away under the run.
        const QString why = QString::fromUtf8(e.what());
        log(QStringLiteral("Eroare preluare = ") + why);
        return end(kChannelFailed, {QStringLiteral("eroare: ") + why});
    }
    if (result.busy) return end(kCouldNotStart, qv::import::summaryLines(result));
    return end(result.failed() || result.stopped() ? kChannelFailed : kDone, qv::import::summaryLines(result));
}

int runStatus() {
    Session s;
    try {
        signInUnattended(s);
        // The same rule and the same words as the counts above the import window's list.
        const qv::pg::Result r = s.set.conQem->exec(qv::import::listCountsSql().join(QLatin1Char('\n')).toStdString());
        const qv::import::ListCounts counts = qv::import::listCountsFromRow([&r](const char* column) {
            const auto v = qv::pg::valueOf(r, 0, column);
            return v ? QByteArray(v->data(), qsizetype(v->size())).toInt() : 0;
        });
        printLine(stdout, qv::import::countsLine(counts));
        return kDone;
    } catch (const std::exception& e) {
        printLine(stderr, QStringLiteral("wquorvela: ") + QString::fromUtf8(e.what()));
        return kCouldNotStart;
    }
}

}  // namespace qv::app
