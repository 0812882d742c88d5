#include "data/deployment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <algorithm>
#include <map>
#include <vector>

#ifdef _WIN32
#include <shlobj.h>
#include <windows.h>
#else
#include <sys/stat.h>

#include <cerrno>
#endif

#ifndef QV_SYSTEM_SETTINGS_FILE
#define QV_SYSTEM_SETTINGS_FILE "/etc/wquorvela/wquorvela.ini"
#endif

#ifndef QV_DEFAULT_DIRECTORY_HOST
#define QV_DEFAULT_DIRECTORY_HOST "localhost"
#endif

namespace qv::deployment {

namespace {

// The settings file: "[section]" lines, "key = value" lines, ";" or "#" comments; UTF-8. Values are taken
// as written, backslashes included, so that a Windows path needs no escaping (Qt's own INI reader would
// read "C:\new" as a line break).
std::map<QString, QString> readIni(const QString& path, QStringList& problems, bool* unreadable = nullptr) {
    std::map<QString, QString> values;
    QFile f(path);
#ifdef _WIN32
    if (!f.exists()) return values;
#else
    // A file in a folder the user may not look into is there all the same, only unreadable.
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return values;
#endif
    if (!f.open(QIODevice::ReadOnly)) {
        problems << QStringLiteral("Fisierul de setari %1 nu poate fi citit: %2").arg(path, f.errorString());
        if (unreadable) *unreadable = true;
        return values;
    }
    QString section;
    int lineNo = 0;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        ++lineNo;
        QString line = QString::fromUtf8(raw).trimmed();
        if (lineNo == 1 && line.startsWith(QChar(0xFEFF))) line = line.mid(1).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed().toLower();
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            problems << QStringLiteral("%1, linia %2: nu este de forma cheie = valoare").arg(path).arg(lineNo);
            continue;
        }
        const QString key = line.left(eq).trimmed().toLower();
        values[section.isEmpty() ? key : section + QLatin1Char('/') + key] = line.mid(eq + 1).trimmed();
    }
    return values;
}

// A value as one place gave it.
struct Value {
    QString text;
    Origin origin;
    QString file;   // the file it came from, for paths relative to it; empty for a variable
    bool given() const { return !text.isEmpty(); }
};

// "tls/mode" -> "[tls] mode"
QString fileKey(const Key& k) {
    const QString key = QString::fromLatin1(k.file);
    return QStringLiteral("[%1] %2").arg(key.section(QLatin1Char('/'), 0, 0), key.section(QLatin1Char('/'), 1));
}

// The TLS modes in rising order; a value that is neither asks for the highest rather than quietly lowering
// the floor.
enum class Mode { Default, VerifyFull };

Mode modeOf(const Value& v, QStringList& problems) {
    const QString mode = v.text.toLower();
    if (mode == QStringLiteral("verify-full")) return Mode::VerifyFull;
    if (mode == QStringLiteral("default")) return Mode::Default;
    problems << QStringLiteral("%1: valoare necunoscuta \"%2\" (verify-full sau default); se cere TLS verificat "
                               "(verify-full)")
                    .arg(v.origin.where, v.text);
    return Mode::VerifyFull;
}

QString modeName(Mode m) { return m == Mode::VerifyFull ? QStringLiteral("verify-full") : QStringLiteral("default"); }

// A root certificate named relative to a file is looked for beside that file, not wherever the program
// starts.
QString rootCertPath(const Value& v) {
    return !v.file.isEmpty() && QDir::isRelativePath(v.text) ? QFileInfo(v.file).dir().filePath(v.text) : v.text;
}

QString& systemFileForTesting() {
    static QString path;
    return path;
}

}  // namespace

Settings read(const Sources& src) {
    Settings s;
    // The system file being unreadable is not the same as it being absent: it may hold a floor, and a floor
    // that vanishes when its file cannot be read is no floor. Until it can be read, verified TLS is asked for.
    bool systemUnreadable = false;
    const std::map<QString, QString> systemValues =
        src.systemFile.isEmpty() ? std::map<QString, QString>{} : readIni(src.systemFile, s.problems, &systemUnreadable);
    if (systemUnreadable) s.problems.back() += QStringLiteral("; pana poate fi citit, se cere TLS verificat (verify-full)");
    const std::map<QString, QString> userValues =
        src.userFile.isEmpty() ? std::map<QString, QString>{} : readIni(src.userFile, s.problems);

    // The places that may give a setting, the one that wins first.
    auto candidates = [&](const Key& k) {
        std::vector<Value> out;
        if (QString v = src.env(k.env); !v.isEmpty())
            out.push_back({v, {From::Environment, QString::fromLatin1(k.env)}, {}});
        const QString key = QString::fromLatin1(k.file);
        if (auto it = userValues.find(key); it != userValues.end() && !it->second.isEmpty())
            out.push_back({it->second, {From::UserFile, src.userFile + QStringLiteral(": ") + fileKey(k)}, src.userFile});
        if (auto it = systemValues.find(key); it != systemValues.end() && !it->second.isEmpty())
            out.push_back(
                {it->second, {From::SystemFile, src.systemFile + QStringLiteral(": ") + fileKey(k)}, src.systemFile});
        return out;
    };
    auto first = [&](const Key& k) {
        std::vector<Value> all = candidates(k);
        return all.empty() ? Value{} : all.front();
    };

    if (Value service = first(kDirectoryService); service.given()) {
        s.directoryService = service.text;
        s.directoryServiceFrom = service.origin;
    }
    if (Value host = first(kDirectoryHost); host.given()) {
        s.directoryHost = host.text;
        s.directoryHostFrom = host.origin;
    } else if (src.env("PGHOST").isEmpty() && src.env("PGSERVICE").isEmpty() && s.directoryService.isEmpty()) {
        s.directoryHost = src.builtInDirectoryHost;
    }
    if (Value port = first(kDirectoryPort); port.given()) {
        bool ok = false;
        const int n = port.text.toInt(&ok);
        if (ok && n > 0 && n < 65536) {
            s.directoryPort = n;
            s.directoryPortFrom = port.origin;
        } else {
            s.problems << QStringLiteral("%1: \"%2\" nu este un port (1-65535); ramane al libpq")
                              .arg(port.origin.where, port.text);
        }
    }

    // The TLS mode: the first place that does not go below the system file's floor. Each one before it
    // that would have is said to be ignored.
    const std::vector<Value> modes = candidates(kTls);
    std::vector<Mode> levels;
    for (const Value& v : modes) levels.push_back(modeOf(v, s.problems));
    Mode floor = Mode::Default;
    Origin floorFrom;
    if (!modes.empty() && modes.back().origin.from == From::SystemFile) {
        floor = levels.back();
        floorFrom = modes.back().origin;
    } else if (systemUnreadable) {
        floor = Mode::VerifyFull;
        floorFrom = {From::SystemFile, src.systemFile};
    }
    Mode mode = floor;
    s.tlsFrom = floorFrom;
    for (std::size_t i = 0; i < modes.size(); ++i) {
        if (levels[i] >= floor) {
            mode = levels[i];
            s.tlsFrom = modes[i].origin;
            break;
        }
        s.ignored << QStringLiteral("%1 = %2 ar cobori TLS sub %3, cerut de %4; ramane %3")
                         .arg(describe(modes[i].origin), modes[i].text, modeName(floor), describe(floorFrom));
    }
    s.tlsFloor.verified = mode == Mode::VerifyFull;

    // The root certificate. Under the system file's verify-full, the one it names stays: with another root,
    // a server holding any certificate from it would pass as the administrator's server, which is what the
    // floor is there to rule out. When the system file names none, the root is the user's in any case
    // (libpq's default is PGSSLROOTCERT or the user's root.crt), so the user's setting is taken.
    const std::vector<Value> roots = candidates(kTlsRootCert);
    const bool systemVerified = floor == Mode::VerifyFull;
    const auto systemRoot = std::find_if(roots.begin(), roots.end(),
                                         [](const Value& v) { return v.origin.from == From::SystemFile; });
    if (systemVerified && systemRoot != roots.end()) {
        s.tlsFloor.rootCert = rootCertPath(*systemRoot);
        s.rootCertFrom = systemRoot->origin;
        for (auto it = roots.begin(); it != systemRoot; ++it)
            if (rootCertPath(*it) != s.tlsFloor.rootCert)
                s.ignored << QStringLiteral("%1 = %2 ar inlocui certificatul radacina dat de %3; ramane %4")
                                 .arg(describe(it->origin), it->text, describe(systemRoot->origin),
                                      s.tlsFloor.rootCert);
    } else if (!roots.empty()) {
        s.tlsFloor.rootCert = rootCertPath(roots.front());
        s.rootCertFrom = roots.front().origin;
    }
    if (!roots.empty() && !s.tlsFloor.verified)
        s.problems << QStringLiteral("%1 se foloseste doar cu %2 = verify-full").arg(s.rootCertFrom.where, kTls.env);

    if (Value deadline = first(kBackofficeDeadline); deadline.given()) {
        bool ok = false;
        const int seconds = deadline.text.toInt(&ok);
        if (ok && seconds > 0) {
            s.backofficeDeadline = std::chrono::seconds(seconds);
            s.deadlineFrom = deadline.origin;
        } else {
            s.problems << QStringLiteral("%1: \"%2\" nu este un numar de secunde mai mare ca 0; raman %3 s")
                              .arg(deadline.origin.where, deadline.text)
                              .arg(s.backofficeDeadline.count());
        }
    }
    return s;
}

QString systemSettingsFile() {
    if (!systemFileForTesting().isEmpty()) return systemFileForTesting();
#ifdef _WIN32
    // The registry's answer: %ProgramData% is the user's to set, and would move the administrator's file.
    wchar_t path[MAX_PATH];
    QString programData = SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path))
                              ? QString::fromWCharArray(path)
                              : QStringLiteral("C:/ProgramData");
    return QDir::toNativeSeparators(programData + QStringLiteral("/wQuorvela/wquorvela.ini"));
#else
    return QStringLiteral(QV_SYSTEM_SETTINGS_FILE);
#endif
}

QString userSettingsFile() { return qEnvironmentVariable(kUserSettingsVariable); }

void setSystemSettingsFileForTesting(const QString& path) { systemFileForTesting() = path; }

const Settings& settings() {
    static const Settings s = read({[](const char* name) { return qEnvironmentVariable(name); }, systemSettingsFile(),
                                    userSettingsFile(), QStringLiteral(QV_DEFAULT_DIRECTORY_HOST)});
    return s;
}

QString describe(const Origin& o) {
    switch (o.from) {
    case From::Environment:
        return QStringLiteral("variabila de mediu %1").arg(o.where);
    case From::UserFile:
        return QStringLiteral("fisierul utilizatorului %1").arg(o.where);
    case From::SystemFile:
        return QStringLiteral("fisierul de sistem %1").arg(o.where);
    case From::Default:
        break;
    }
    return QStringLiteral("implicit");
}

QStringList describe(const Settings& s) {
    QStringList lines;
    auto from = [](const Origin& o) { return QStringLiteral(" (") + describe(o) + QLatin1Char(')'); };
    lines << (s.directoryHost.isEmpty()
                  ? QStringLiteral("Serverul bazei director: dupa libpq (PGHOST sau PGSERVICE)")
                  : QStringLiteral("Serverul bazei director: %1").arg(s.directoryHost) + from(s.directoryHostFrom));
    lines << (s.directoryPort == 0 ? QStringLiteral("Portul bazei director: dupa libpq (PGPORT, serviciul, altfel 5432)")
                                   : QStringLiteral("Portul bazei director: %1").arg(s.directoryPort) +
                                         from(s.directoryPortFrom));
    if (!s.directoryService.isEmpty())
        lines << QStringLiteral("Serviciul libpq al bazei director: %1").arg(s.directoryService) +
                     from(s.directoryServiceFrom);
    if (s.tlsFloor.verified) {
        lines << QStringLiteral("TLS: doar verificat (verify-full), pe ambele conexiuni") + from(s.tlsFrom);
        lines << (s.tlsFloor.rootCert.isEmpty()
                      ? QStringLiteral("Certificatul radacina: al libpq (PGSSLROOTCERT sau root.crt)")
                      : QStringLiteral("Certificatul radacina: %1").arg(s.tlsFloor.rootCert) + from(s.rootCertFrom));
    } else {
        lines << QStringLiteral("TLS: require pe baza director, prefer pe baza firmei") + from(s.tlsFrom);
    }
    lines << QStringLiteral("Durata maxima a unui apel catre back office: %1 s").arg(s.backofficeDeadline.count()) +
                 from(s.deadlineFrom);
    for (const QString& i : s.ignored) lines << QStringLiteral("Ignorat: ") + i;
    for (const QString& p : s.problems) lines << QStringLiteral("Atentie: ") + p;
    return lines;
}

}  // namespace qv::deployment
