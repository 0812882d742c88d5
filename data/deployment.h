// Deployment settings: what an administrator sets once for an installation rather than what a clerk
// chooses. Read once, on first use; each has a default that works without any setting.
//
// A setting may come from the system settings file (the administrator's), from a file of the user's named
// by WQUORVELA_SETTINGS, or from an environment variable; the variable wins over the user's file, which
// wins over the system file, one setting at a time. The exception is the TLS floor: a mode the system file
// sets may be raised but never lowered, and the root certificate it names for verify-full stays. The
// clerk's environment and files are the clerk's; the system file is out of their reach, and a floor they
// could lower would only be a suggestion.
//
// libpq's own conventions (PGHOST, PGPORT, PGSERVICE, PGPASSWORD, the password file, PGSSLROOTCERT) still
// apply to whatever these leave open.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

#include "platform/pg/pg.h"

namespace qv::deployment {

// Where a setting's value came from.
enum class From { Default, SystemFile, UserFile, Environment };
struct Origin {
    From from = From::Default;
    QString where;   // the variable's name, or the file and "[section] key"; empty for a default
    bool operator==(const Origin&) const = default;
};

struct Settings {
    // The directory database's server; empty leaves it to libpq (PGHOST, the service file).
    QString directoryHost;
    Origin directoryHostFrom;
    // Its port (0: libpq's, PGPORT or the service file, else 5432).
    int directoryPort = 0;
    Origin directoryPortFrom;
    // A libpq service name for the directory connection (a [name] section of pg_service.conf): what it
    // sets is taken for whatever the settings above leave open. Empty: PGSERVICE, if any.
    QString directoryService;
    Origin directoryServiceFrom;
    // Verified TLS on both database connections, or the program's own modes (require on the directory,
    // prefer on the company's database).
    qv::pg::TlsFloor tlsFloor;
    Origin tlsFrom;
    Origin rootCertFrom;
    // The longest a whole back-office call may take, however slowly the answer trickles in.
    std::chrono::seconds backofficeDeadline{std::chrono::minutes(5)};
    Origin deadlineFrom;
    // Values that were given but not understood, each saying which and what was done instead.
    QStringList problems;
    // Values that were understood but not taken because they would lower the system file's floor, each
    // saying which, why, and what holds instead.
    QStringList ignored;
};

// One setting: its environment variable and its key in the settings files ("section/key").
struct Key {
    const char* env;
    const char* file;
};
inline constexpr Key kDirectoryHost{"WQUORVELA_DIRECTORY_HOST", "directory/host"};
inline constexpr Key kDirectoryPort{"WQUORVELA_DIRECTORY_PORT", "directory/port"};
inline constexpr Key kDirectoryService{"WQUORVELA_DIRECTORY_SERVICE", "directory/service"};
inline constexpr Key kTls{"WQUORVELA_TLS", "tls/mode"};
inline constexpr Key kTlsRootCert{"WQUORVELA_TLS_ROOT_CERT", "tls/root_cert"};
inline constexpr Key kBackofficeDeadline{"WQUORVELA_BACKOFFICE_DEADLINE", "backoffice/deadline"};
inline constexpr Key kAllKeys[] = {kDirectoryHost, kDirectoryPort, kDirectoryService, kTls, kTlsRootCert,
                                   kBackofficeDeadline};
// The variable naming the user's settings file.
inline constexpr const char* kUserSettingsVariable = "WQUORVELA_SETTINGS";

// Where the settings are read from. `env` gives a variable's value, empty when unset. A missing file is
// no error; an empty path is no file.
struct Sources {
    std::function<QString(const char* name)> env;
    QString systemFile;
    QString userFile;
    QString builtInDirectoryHost = QStringLiteral("localhost");
};

// The settings from these sources. The directory host falls back to the built-in host only when libpq
// has neither PGHOST nor a service (PGSERVICE, or the service setting) to go by.
Settings read(const Sources& sources);

// The administrator's settings file: /etc/wquorvela/wquorvela.ini, or wQuorvela\wquorvela.ini in the
// machine's ProgramData folder on Windows (as the registry names it, not as %ProgramData% says). Nothing a
// user sets at run time moves it.
QString systemSettingsFile();
// The user's settings file: the one WQUORVELA_SETTINGS names, empty when unset.
QString userSettingsFile();

// For test programs, which must not depend on the machine they run on: the system settings file this
// process reads instead of the installed one. Call before settings() is first used. Deliberately a
// function and not a variable or an option: only code built into the process reaches it.
void setSystemSettingsFileForTesting(const QString& path);

// The settings of this installation: the process environment, systemSettingsFile() and userSettingsFile().
const Settings& settings();

// Where a value came from, in words ("variabila de mediu WQUORVELA_TLS", "implicit", ...).
QString describe(const Origin& origin);

// The settings as read, for the command line's help, one line each: every value with where it came
// from, then what was ignored and what was not understood.
QStringList describe(const Settings& s);

}  // namespace qv::deployment
