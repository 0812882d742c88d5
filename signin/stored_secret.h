// The password the unattended runs sign in with, kept in the operating system's credential store (the
// Secret Service on Linux, the Credential Manager on Windows), one entry per directory server, company and
// user. Nothing of it is written to a file of ours.
//
// The store answers over D-Bus (or the Windows API) through the event loop of the calling thread, so every
// call only starts a job and returns; the answer comes later, to a callback, once. Nothing waits for it
// in place: the window goes on with its own loop, the unattended run runs the application's loop until
// the answer is there.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

namespace qv::signin {

// Whose password an entry holds: the same company name in a test and a production directory is two
// companies, so the directory server is part of the key.
struct SecretOwner {
    QString directory;   // the directory server as the settings give it (empty: libpq's default)
    QString company;
    QString user;
};

// "host" or "host:port", as the directory connection dials it.
inline QString directoryName(const QString& host, int port) {
    return port > 0 ? host + QLatin1Char(':') + QString::number(port) : host;
}

// What the store answered.
struct SecretAnswer {
    enum class Outcome {
        Done,       // written, removed, or read (`password` holds it)
        NotFound,   // a read found no entry
        Locked,     // the store is there but locked, or refused access: nothing can be read until unlocked
        NoStore,    // no credential store answers in this session (no Secret Service, no session bus)
        Failed,     // any other error, a job that never finished included
    };
    Outcome outcome = Outcome::Failed;
    QString password;   // a read that was Done; never filled otherwise
    QString reason;     // the store's words when not Done
    bool ok() const { return outcome == Outcome::Done; }
};
using SecretCallback = std::function<void(const SecretAnswer&)>;

// How long a job may take before its answer is given as Failed ("did not answer in N s"). A store that
// prompts the user to unlock it is waited for as long.
inline constexpr std::chrono::seconds kSecretJobLimit{60};

// Each starts a job and returns at once. `done` runs once, on the caller's thread from its event loop,
// unless `context` is destroyed first (then never). Reading an entry that an older version kept under its
// old name finds it too. Removing an entry that is not there is Done.
void readSecret(const SecretOwner& owner, QObject* context, SecretCallback done);
void storeSecret(const SecretOwner& owner, const QString& password, QObject* context, SecretCallback done);
void deleteSecret(const SecretOwner& owner, QObject* context, SecretCallback done);

// The entry's name as the store shows it (the Secret Service's label): the program, its purpose, the
// company, the user and the directory server.
QString secretLabel(const SecretOwner& owner);

// A failed answer in the clerk's words, for a message or a log line.
QString describe(const SecretAnswer& answer);

}  // namespace qv::signin
