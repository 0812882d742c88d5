#include "signin/stored_secret.h"

#include <QEventLoop>

#include <qt6keychain/keychain.h>

#include "platform/error.h"

namespace qv::signin {

namespace {

const QString kService = QStringLiteral("wQuorvela");

// One entry per company and user; a user name has no "@" in QEM, a company name may.
QString keyOf(const QString& company, const QString& user) { return user + QLatin1Char('@') + company; }

// Starts the job and waits for it. The store answers over D-Bus (or the Windows API) through the event
// loop; clicks and keys wait, and whatever else arrives meanwhile waits like it does during a statement
// (qv::wait), so no handler of ours runs in the middle of the caller.
void runJob(QKeychain::Job& job) {
    job.setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

[[noreturn]] void fail(const QString& what, const QKeychain::Job& job) {
    throw qv::AppError(QStringLiteral("%1: %2").arg(what, job.errorString()));
}

}  // namespace

void storeSecret(const QString& company, const QString& user, const QString& password) {
    QKeychain::WritePasswordJob job(kService);
    job.setKey(keyOf(company, user));
    job.setTextData(password);
    runJob(job);
    if (job.error() != QKeychain::NoError) fail(QStringLiteral("Parola nu a putut fi pastrata in depozitul de parole al sistemului"), job);
}

std::optional<QString> readSecret(const QString& company, const QString& user) {
    QKeychain::ReadPasswordJob job(kService);
    job.setKey(keyOf(company, user));
    runJob(job);
    if (job.error() == QKeychain::EntryNotFound) return std::nullopt;
    if (job.error() != QKeychain::NoError) fail(QStringLiteral("Depozitul de parole al sistemului nu a raspuns"), job);
    return job.textData();
}

void deleteSecret(const QString& company, const QString& user) {
    QKeychain::DeletePasswordJob job(kService);
    job.setKey(keyOf(company, user));
    runJob(job);
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        fail(QStringLiteral("Parola nu a putut fi stearsa din depozitul de parole al sistemului"), job);
}

}  // namespace qv::signin
