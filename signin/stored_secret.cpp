#include "signin/stored_secret.h"

#include <QPointer>
#include <QTimer>

#if defined(Q_OS_LINUX)
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

#include <qt6keychain/keychain.h>

#include <memory>

namespace qv::signin {

namespace {

// What versions before the label named the program alone kept: one entry per company and user.
const QString kLegacyService = QStringLiteral("wQuorvela");
QString legacyKey(const SecretOwner& o) { return o.user + QLatin1Char('@') + o.company; }

// A user name has no "@" in QEM and a host name none either; a company name may: the first "@" ends the
// user, the last begins the directory.
QString keyOf(const SecretOwner& o) {
    return o.user + QLatin1Char('@') + o.company + QLatin1Char('@') + o.directory;
}

// One answer per call, whichever comes first: the job's, or the limit's.
struct Pending {
    QPointer<QObject> context;
    SecretCallback done;
    bool answered = false;
    void answer(const SecretAnswer& a) {
        if (answered || !context) return;
        answered = true;
        done(a);
    }
};

SecretAnswer answerOf(const QKeychain::Job& job) {
    SecretAnswer a;
    a.reason = job.errorString();
    switch (job.error()) {
    case QKeychain::NoError:
        a.outcome = SecretAnswer::Outcome::Done;
        a.reason.clear();
        break;
    case QKeychain::EntryNotFound:
        a.outcome = SecretAnswer::Outcome::NotFound;
        break;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        a.outcome = SecretAnswer::Outcome::Locked;
        break;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        a.outcome = SecretAnswer::Outcome::NoStore;
        break;
    default: {
        // libsecret says these in its own words: a locked collection it may not prompt for, and a session
        // bus on which nobody provides the Secret Service.
        const QString why = a.reason.toLower();
        if (why.contains(QStringLiteral("locked")) || why.contains(QStringLiteral("prompt")) ||
            why.contains(QStringLiteral("dismissed")))
            a.outcome = SecretAnswer::Outcome::Locked;
        else if (why.contains(QStringLiteral("org.freedesktop.secrets")) ||
                 why.contains(QStringLiteral("service files")) || why.contains(QStringLiteral("d-bus")) ||
                 why.contains(QStringLiteral("dbus")) || why.contains(QStringLiteral("autolaunch")) ||
                 why.contains(QStringLiteral("could not connect")))
            a.outcome = SecretAnswer::Outcome::NoStore;
        else
            a.outcome = SecretAnswer::Outcome::Failed;
    }
    }
    return a;
}

// Starts `job` (owned by the context, deleted once it finished) and hands its answer to `then`.
void start(QKeychain::Job* job, const std::shared_ptr<Pending>& p,
           std::function<void(QKeychain::Job&, const std::shared_ptr<Pending>&)> then) {
    job->setAutoDelete(true);
    QObject::connect(job, &QKeychain::Job::finished, p->context,
                     [job, p, then = std::move(then)] { then(*job, p); });
    job->start();
}

std::shared_ptr<Pending> pending(QObject* context, SecretCallback done) {
    auto p = std::make_shared<Pending>();
    p->context = context;
    p->done = std::move(done);
    QTimer::singleShot(kSecretJobLimit, context, [p] {
        SecretAnswer a;
        a.outcome = SecretAnswer::Outcome::Failed;
        a.reason = QStringLiteral("depozitul de parole nu a raspuns in %1 s").arg(kSecretJobLimit.count());
        p->answer(a);
    });
    return p;
}

// libsecret answers a read of a locked entry as "not found" once it cannot prompt for the keyring's
// password (no display, as for the scheduled run): a locked keyring would pass for an opt-out. The Secret
// Service itself tells them apart without unlocking anything: its search lists locked items apart.
void notFoundOrLocked(const QStringList& keys, const std::shared_ptr<Pending>& p, const SecretAnswer& notFound) {
#if defined(Q_OS_LINUX)
    if (keys.isEmpty()) {
        p->answer(notFound);
        return;
    }
    using Attributes = QMap<QString, QString>;
    static const QMetaType registered = qDBusRegisterMetaType<Attributes>();
    Q_UNUSED(registered);
    QDBusMessage search = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    // QtKeychain's own attribute for the key.
    search << QVariant::fromValue(Attributes{{QStringLiteral("user"), keys.first()}});
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(search), p->context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, p->context, [watcher, keys, p, notFound] {
        watcher->deleteLater();
        const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> reply = *watcher;
        if (!reply.isError() && !reply.argumentAt<1>().isEmpty()) {
            SecretAnswer a;
            a.outcome = SecretAnswer::Outcome::Locked;
            a.reason = QStringLiteral("parola pastrata este intr-un keyring blocat");
            p->answer(a);
            return;
        }
        notFoundOrLocked(keys.mid(1), p, notFound);
    });
#else
    Q_UNUSED(keys);
    p->answer(notFound);
#endif
}

void deleteLegacy(const SecretOwner& owner, const std::shared_ptr<Pending>& p, const SecretAnswer& then) {
    auto* job = new QKeychain::DeletePasswordJob(kLegacyService, p->context);
    job->setKey(legacyKey(owner));
    start(job, p, [then](QKeychain::Job& j, const std::shared_ptr<Pending>& pp) {
        const SecretAnswer a = answerOf(j);
        pp->answer(a.ok() || a.outcome == SecretAnswer::Outcome::NotFound ? then : a);
    });
}

}  // namespace

QString secretLabel(const SecretOwner& o) {
    return QStringLiteral("wQuorvela: parola pentru preluarea automata a facturilor, firma %1, user %2, director %3")
        .arg(o.company, o.user, o.directory.isEmpty() ? QStringLiteral("implicit") : o.directory);
}

void readSecret(const SecretOwner& owner, QObject* context, SecretCallback done) {
    auto p = pending(context, std::move(done));
    auto* job = new QKeychain::ReadPasswordJob(secretLabel(owner), context);
    job->setKey(keyOf(owner));
    start(job, p, [owner](QKeychain::Job& j, const std::shared_ptr<Pending>& pp) {
        SecretAnswer a = answerOf(j);
        if (a.ok()) {
            a.password = static_cast<QKeychain::ReadPasswordJob&>(j).textData();
            pp->answer(a);
            return;
        }
        if (a.outcome != SecretAnswer::Outcome::NotFound) {
            pp->answer(a);
            return;
        }
        // Kept by an older version under the program's name alone.
        auto* legacy = new QKeychain::ReadPasswordJob(kLegacyService, pp->context);
        legacy->setKey(legacyKey(owner));
        start(legacy, pp, [owner](QKeychain::Job& lj, const std::shared_ptr<Pending>& lp) {
            SecretAnswer la = answerOf(lj);
            if (la.ok()) la.password = static_cast<QKeychain::ReadPasswordJob&>(lj).textData();
            if (la.outcome == SecretAnswer::Outcome::NotFound)
                notFoundOrLocked({keyOf(owner), legacyKey(owner)}, lp, la);
            else
                lp->answer(la);
        });
    });
}

void storeSecret(const SecretOwner& owner, const QString& password, QObject* context, SecretCallback done) {
    auto p = pending(context, std::move(done));
    auto* job = new QKeychain::WritePasswordJob(secretLabel(owner), context);
    job->setKey(keyOf(owner));
    job->setTextData(password);
    start(job, p, [owner](QKeychain::Job& j, const std::shared_ptr<Pending>& pp) {
        const SecretAnswer a = answerOf(j);
        if (!a.ok()) {
            pp->answer(a);
            return;
        }
        // The entry an older version kept would otherwise outlive an opt-out.
        deleteLegacy(owner, pp, a);
    });
}

void deleteSecret(const SecretOwner& owner, QObject* context, SecretCallback done) {
    auto p = pending(context, std::move(done));
    auto* job = new QKeychain::DeletePasswordJob(secretLabel(owner), context);
    job->setKey(keyOf(owner));
    start(job, p, [owner](QKeychain::Job& j, const std::shared_ptr<Pending>& pp) {
        SecretAnswer a = answerOf(j);
        if (a.outcome == SecretAnswer::Outcome::NotFound) a = SecretAnswer{SecretAnswer::Outcome::Done, {}, {}};
        if (!a.ok()) {
            pp->answer(a);
            return;
        }
        deleteLegacy(owner, pp, a);
    });
}

QString describe(const SecretAnswer& a) {
    switch (a.outcome) {
    case SecretAnswer::Outcome::Done:
        return {};
    case SecretAnswer::Outcome::NotFound:
        return QStringLiteral("nu exista o parola pastrata");
    case SecretAnswer::Outcome::Locked:
        return QStringLiteral("depozitul de parole al sistemului (keyring) este blocat; se deblocheaza la "
                              "autentificarea in sesiunea grafica (%1)")
            .arg(a.reason);
    case SecretAnswer::Outcome::NoStore:
        return QStringLiteral("nu exista un depozit de parole (Secret Service) in aceasta sesiune: trebuie "
                              "dbus-user-session si gnome-keyring sau keepassxc (%1)")
            .arg(a.reason);
    case SecretAnswer::Outcome::Failed:
        break;
    }
    return QStringLiteral("depozitul de parole al sistemului nu a raspuns: %1").arg(a.reason);
}

}  // namespace qv::signin
