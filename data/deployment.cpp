#include "data/deployment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <map>

#ifndef QV_DEFAULT_DIRECTORY_HOST
#define QV_DEFAULT_DIRECTORY_HOST "localhost"
#endif

namespace qv::deployment {

namespace {

// The settings file: "[section]" lines, "key = value" lines, ";" or "#" comments; UTF-8. Values are taken
// as written, backslashes included, so that a Windows path needs no escaping (Qt's own INI reader would
// read "C:\new" as a line break).
std::map<QString, QString> readIni(const QString& path, QStringList& problems) {
    std::map<QString, QString> values;
    QFile f(path);
    if (!f.exists()) return values;
    if (!f.open(QIODevice::ReadOnly)) {
        problems << QStringLiteral("Fisierul de setari %1 nu poate fi citit: %2").arg(path, f.errorString());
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

}  // namespace

Settings read(const Sources& src) {
    Settings s;
    const std::map<QString, QString> file = src.file.isEmpty() ? std::map<QString, QString>{}
                                                                  : readIni(src.file, s.problems);
    // A value and where it came from: the environment first, then the file.
    struct Value {
        QString text;
        QString origin;   // the variable's name or "file: section/key"
        bool fromFile = false;
    };
    auto value = [&](const Key& k) -> Value {
        if (QString v = src.env(k.env); !v.isEmpty()) return {v, QString::fromLatin1(k.env), false};
        if (auto it = file.find(QString::fromLatin1(k.file)); it != file.end() && !it->second.isEmpty())
            return {it->second, src.file + QStringLiteral(": ") + QString::fromLatin1(k.file), true};
        return {};
    };

    if (Value host = value(kDirectoryHost); !host.text.isEmpty())
        s.directoryHost = host.text;
    else if (src.env("PGHOST").isEmpty() && src.env("PGSERVICE").isEmpty())
        s.directoryHost = src.builtInDirectoryHost;

    const Value tls = value(kTls);
    const QString mode = tls.text.toLower();
    if (mode == QStringLiteral("verify-full")) {
        s.tlsFloor.verified = true;
    } else if (!mode.isEmpty() && mode != QStringLiteral("default")) {
        // A misspelt floor must not quietly lower it.
        s.tlsFloor.verified = true;
        s.problems << QStringLiteral("%1: valoare necunoscuta \"%2\" (verify-full sau default); "
                                     "se cere TLS verificat (verify-full)")
                          .arg(tls.origin, tls.text);
    }
    if (Value root = value(kTlsRootCert); !root.text.isEmpty()) {
        // A relative path in the file is relative to the file's folder, not to wherever the program starts.
        s.tlsFloor.rootCert = root.fromFile && QDir::isRelativePath(root.text)
                                  ? QFileInfo(src.file).dir().filePath(root.text)
                                  : root.text;
        if (!s.tlsFloor.verified)
            s.problems << QStringLiteral("%1 se foloseste doar cu %2 = verify-full").arg(root.origin, kTls.env);
    }

    if (Value deadline = value(kBackofficeDeadline); !deadline.text.isEmpty()) {
        bool ok = false;
        const int seconds = deadline.text.toInt(&ok);
        if (ok && seconds > 0)
            s.backofficeDeadline = std::chrono::seconds(seconds);
        else
            s.problems << QStringLiteral("%1: \"%2\" nu este un numar de secunde mai mare ca 0; raman %3 s")
                              .arg(deadline.origin, deadline.text)
                              .arg(s.backofficeDeadline.count());
    }
    return s;
}

QString settingsFile() {
    if (QString path = qEnvironmentVariable("WQUORVELA_SETTINGS"); !path.isEmpty()) return path;
#ifdef _WIN32
    QString programData = qEnvironmentVariable("ProgramData");
    if (programData.isEmpty()) programData = QStringLiteral("C:/ProgramData");
    return QDir::toNativeSeparators(programData + QStringLiteral("/wQuorvela/wquorvela.ini"));
#else
    return QStringLiteral("/etc/wquorvela/wquorvela.ini");
#endif
}

const Settings& settings() {
    static const Settings s = read({[](const char* name) { return qEnvironmentVariable(name); }, settingsFile(),
                                    QStringLiteral(QV_DEFAULT_DIRECTORY_HOST)});
    return s;
}

QStringList describe(const Settings& s) {
    QStringList lines;
    lines << QStringLiteral("Serverul bazei director: %1")
                 .arg(s.directoryHost.isEmpty() ? QStringLiteral("dupa libpq (PGHOST sau PGSERVICE)") : s.directoryHost);
    if (s.tlsFloor.verified) {
        lines << QStringLiteral("TLS: doar verificat (verify-full), pe ambele conexiuni");
        lines << QStringLiteral("Certificatul radacina: %1")
                     .arg(s.tlsFloor.rootCert.isEmpty() ? QStringLiteral("al libpq (PGSSLROOTCERT sau root.crt)")
                                                        : s.tlsFloor.rootCert);
    } else {
        lines << QStringLiteral("TLS: require pe baza director, prefer pe baza firmei");
    }
    lines << QStringLiteral("Durata maxima a unui apel catre back office: %1 s").arg(s.backofficeDeadline.count());
    for (const QString& p : s.problems) lines << QStringLiteral("Atentie: ") + p;
    return lines;
}

}  // namespace qv::deployment
