/*
 * Runs the sign-in checks against the directory and the company's QEM database, and wraps them as
 * one job for the database worker. signIn finds the company in the directory, points the QEM
 * connection at the host, port and database from that row, then opens emitent, aplicatie_mob and
 * aplicatie_mob_emitent in turn, throwing at the first empty result. Only after all four checks
 * pass are the user fields written to out. It then opens or refreshes dsEu for the jas fields.
 * signInJob gives the sequence its own connection and queries, keeps any exception in the attempt,
 * and copies back the QEM settings and the directory's TLS state.
 */
#include "signin/signin_sequence.h"

#include "platform/error.h"
#include "platform/pg/pg.h"
#include "signin/signin_rules.h"

namespace qv::signin {

using qv::AppError;
using qv::pg::SslMode;

void signIn(const qv::data::SignInSet& set, qv::pg::Query& dsQemMobil, const QString& company, const QString& user,
            const QString& password, const QString& appName, SignInFields& out) {
    // The directory is reached only with TLS required; the QEM server later gets Prefer.
    set.conQemMob->setSslMode(SslMode::Require);
    dsQemMobil.paramByName(QStringLiteral("pNumeFirma")).setAsString(company);
    dsQemMobil.open();

    // Only the one-shot queries are closed; dsAplicatieMobEmitent and dsEu stay open.
    auto closeSignInQueries = [&] {
        set.dsAplicatieMob->close();
        set.dsEmitent->close();
        dsQemMobil.close();
    };
    try {
        if (dsQemMobil.isEmpty()) throw AppError("Companie inexistenta");

        qv::pg::Connection* conQem = set.conQem;
        // The QEM connection takes its host, port and database from the company's directory row
        // before any query on it opens.
        conQem->setServer(dsQemMobil.fieldByName(QStringLiteral("ip")).asString());
        conQem->setPort(dsQemMobil.fieldByName(QStringLiteral("port")).asInteger());
        conQem->setDatabase(dsQemMobil.fieldByName(QStringLiteral("db_name")).asString());
        conQem->setSslMode(SslMode::Prefer);

        qv::pg::Query* dsEmitent = set.dsEmitent;
        dsEmitent->close();
        dsEmitent->paramByName(QStringLiteral("pEmitent")).setAsString(user);
        // The password goes out in the form that the row's pw_hash_type selects through
        // passwordForServer.
        dsEmitent->paramByName(QStringLiteral("pP"))
            .setAsString(passwordForServer(password, dsQemMobil.fieldByName(QStringLiteral("pw_hash_type")).asString()));
        dsEmitent->open();
        if (dsEmitent->isEmpty()) throw AppError("User, Password eronate");

        qv::pg::Query* dsAplicatieMob = set.dsAplicatieMob;
        dsAplicatieMob->close();
        dsAplicatieMob->paramByName(QStringLiteral("pAplicatieMob")).setAsString(appName);
        dsAplicatieMob->open();
        if (dsAplicatieMob->isEmpty())
            throw AppError(QStringLiteral("Aplicatia ") + appName + QStringLiteral(" nu este disponibila"));

        qv::pg::Query* dsAplicatieMobEmitent = set.dsAplicatieMobEmitent;
        dsAplicatieMobEmitent->close();
        dsAplicatieMobEmitent->paramByName(QStringLiteral("pEmitent")).setAsString(user);
        dsAplicatieMobEmitent->paramByName(QStringLiteral("pAplicatieMob")).setAsString(appName);
        dsAplicatieMobEmitent->open();
        if (dsAplicatieMobEmitent->isEmpty())
            throw AppError(QStringLiteral("Aplicatia ") + appName + QStringLiteral(" nu este disponibila pentru user-ul ") +
                           user);

        // Reached only when all four lookups found rows, so checked marks these fields as set.
        out.user = user;
        out.userPass = password;
        out.dataBase = dsQemMobil.fieldByName(QStringLiteral("db_name")).asString();
        out.userRol = dsAplicatieMobEmitent->fieldByName(QStringLiteral("rol")).asString();
        out.euPL = dsEmitent->fieldByName(QStringLiteral("eu_punct_lucru")).asString();
        out.checked = true;

        // dsEu may still be active from an earlier sign-in, so it is refreshed rather than opened
        // again.
        if (set.dsEu->isActive())
            set.dsEu->refresh();
        else
            set.dsEu->open();
        out.jasIP = set.dsEu->fieldByName(QStringLiteral("jas_ip")).asString();
        out.jasProtocol = jasProtocolFor(out.jasIP);
        out.euRead = true;
    } catch (...) {
        // The same exception is rethrown, and out keeps whatever was set before the failure.
        closeSignInQueries();
        throw;
    }
    closeSignInQueries();
}

SignInAttempt signInJob(qv::pg::Connection& directory, const qv::pg::ConnectionSettings& qem, const QString& company,
                        const QString& user, const QString& password, const QString& appName) {
    // holder parents the QEM connection and the queries, so all of them are deleted when the job
    // returns.
    QObject holder;
    qv::data::SignInSet set;
    set.conQemMob = &directory;
    set.conQem = new qv::pg::Connection(qem, &holder);
    qv::data::addSignInQueries(set, &holder);
    qv::pg::Query* dsQemMobil = qv::data::makeQemMobilQuery(set.conQemMob, &holder);
    SignInAttempt attempt;
    try {
        signIn(set, *dsQemMobil, company, user, password, appName, attempt.fields);
    } catch (...) {
        // The exception is kept so the caller can rethrow it on its own thread.
        attempt.error = std::current_exception();
    }
    // Copied after a failure too, because the QEM connection may already have been re-pointed.
    attempt.qem = set.conQem->settings();
    attempt.directoryOverTls = directory.isConnected() && directory.usesSsl();
    return attempt;
}

}  // namespace qv::signin
