// Deployment settings: what an administrator sets once for an installation rather than what a clerk
// chooses. Read once, on first use; each has a default that works without any setting.
//
// Each setting comes from an environment variable, else from the system-wide settings file, else its
// default. libpq's own conventions (PGHOST, PGPORT, PGSERVICE, PGPASSWORD, the password file,
// PGSSLROOTCERT) still apply to whatever these leave open.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

#include "platform/pg/pg.h"

namespace qv::deployment {

struct Settings {
    // The directory database's server; empty leaves it to libpq (PGHOST, the service file).
    QString directoryHost;
    // Verified TLS on both database connections, or the program's own modes (require on the directory,
    // prefer on the company's database).
    qv::pg::TlsFloor tlsFloor;
    // The longest a whole back-office call may take, however slowly the answer trickles in.
    std::chrono::seconds backofficeDeadline{std::chrono::minutes(5)};
    // Values that were given but not understood, each saying which and what was done instead.
    QStringList problems;
};

// One setting: its environment variable and its key in the settings file ("section/key").
struct Key {
    const char* env;
    const char* file;
};
inline constexpr Key kDirectoryHost{"WQUORVELA_DIRECTORY_HOST", "directory/host"};
inline constexpr Key kTls{"WQUORVELA_TLS", "tls/mode"};
inline constexpr Key kTlsRootCert{"WQUORVELA_TLS_ROOT_CERT", "tls/root_cert"};
inline constexpr Key kBackofficeDeadline{"WQUORVELA_BACKOFFICE_DEADLINE", "backoffice/deadline"};
inline constexpr Key kAllKeys[] = {kDirectoryHost, kTls, kTlsRootCert, kBackofficeDeadline};

// Where the settings are read from. `env` gives a variable's value, empty when unset.
struct Sources {
    std::function<QString(const char* name)> env;
    QString file;   // the settings file; a missing file is no error
    QString builtInDirectoryHost = QStringLiteral("localhost");
};

// The settings from these sources. The directory host falls back to the built-in host only when libpq
// has neither PGHOST nor PGSERVICE to go by.
Settings read(const Sources& sources);

// The system-wide settings file: WQUORVELA_SETTINGS when set, else %ProgramData%\wQuorvela\wquorvela.ini
// on Windows and /etc/wquorvela/wquorvela.ini elsewhere.
QString settingsFile();

// The settings of this installation: the process environment and settingsFile().
const Settings& settings();

// The settings as read, for the command line's help, one line each.
QStringList describe(const Settings& s);

}  // namespace qv::deployment
