/*
 * Writes and reads back the unattended fetch's log file and the folder it lives in. Each written
 * line is stamped with the local time and its UTC offset, and is kept owner-only. A file past the
 * limit is moved to a single ".1" copy when the log is next opened. summaryLines turns a
 * FetchResult into the lines written after kSummaryMark. readLastRun scans the file for the last
 * run-start line and gathers the summary and end lines after it, which lastRunLines formats for
 * the import window. The same state folder holds the opt-in marker that markUnattendedOptIn
 * creates or removes.
 */
#include "import/unattended_log.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <QTimeZone>

#include <cstdlib>

#include "platform/ui/ui.h"

namespace qv::import {

namespace {
const char* const kTimeFormat = "yyyy-MM-dd HH:mm:ss";
const QString kLogName = QStringLiteral("wquorvela-preluare.log");

// The time each line starts with: the local time and its offset ("+03:00"); an older version wrote the
// local time alone, which is read as local time.
const QRegularExpression& stamp() {
    // Group 1 is the local time, group 2 the optional offset or Z, and group 3 the text after the
    // single space. A line without a leading stamp does not match, and readLastRun skips it.
    static const QRegularExpression re(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)([+-]\\d\\d:\\d\\d|Z)? (.*)$"));
    return re;
}

QString timeNow() {
    const QDateTime now = QDateTime::currentDateTime();
    // offsetFromUtc is in seconds. At +03:00 it is 10800, so minutes is 180 and the suffix is
    // +03:00. At -02:30 it is -9000, so minutes is 150 and the suffix is -02:30. The sign is taken
    // apart from abs so that a negative offset under an hour keeps its sign.
    const int offset = now.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return now.toString(QString::fromLatin1(kTimeFormat)) + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
}  // namespace

QString unattendedStateFolder() {
#ifdef _WIN32
    return qv::ui::appDataFolder();
#else
    // An empty or relative XDG_STATE_HOME is ignored, as the XDG base-directory rules require, and
    // ~/.local/state is used instead.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.local/state");
    const QString folder = QDir::cleanPath(base) + QStringLiteral("/wquorvela");
    // As the application-data folder: each folder made here is the user's alone.
    QStringList missing;
    // Walks up from the folder, collecting each ancestor that does not exist yet, outermost first,
    // so the next loop creates parents before children. The walk stops at the filesystem root,
    // where path() returns the same string.
    for (QString f = folder; !f.isEmpty() && !QFileInfo::exists(f); f = QFileInfo(f).path()) {
        missing.prepend(f);
        if (QFileInfo(f).path() == f) break;
    }
    // Only the folders found missing are made, each with owner-only rwx; ancestors that already
    // exist keep their permissions. mkdir's result is not checked.
    for (const QString& f : missing)
        QDir().mkdir(f, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
#endif
}

QString unattendedLogPath() {
    const QString path = unattendedStateFolder() + QLatin1Char('/') + kLogName;
#ifndef _WIN32
    const QString old = qv::ui::appDataFolderPath() + QLatin1Char('/') + kLogName;
    // The move happens only when the new log is absent and an old one exists. The ".1" copy is
    // moved before the current file, so a later call finds path present and moves nothing.
    if (!QFileInfo::exists(path) && QFileInfo::exists(old)) {
        QFile::rename(old + QStringLiteral(".1"), path + QStringLiteral(".1"));
        QFile::rename(old, path);
    }
#endif
    return path;
}

QString unattendedOptInMarkerPath() { return unattendedStateFolder() + QStringLiteral("/preluare-automata"); }

void markUnattendedOptIn(bool on) {
    const QString path = unattendedOptInMarkerPath();
    if (!on) {
        QFile::remove(path);
        return;
    }
    QFile f(path);
    // Truncate rewrites the marker's text on each opt-in; only the file's presence matters to the
    // service condition.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.setPermissions(kOwnerOnly);
        f.write("Preluarea automata este activata; o dezactiveaza debifarea \"Preluare automata\" in program.\n");
    }
}

UnattendedLog::UnattendedLog(const QString& path, qint64 limit) : file_(path) {
    // A missing file has size 0 and is never rotated. With the 1 MiB default, a 1.2 MiB log
    // becomes the ".1" copy, replacing any earlier one, and the append below starts a fresh file.
    if (QFileInfo(path).size() > limit) {
        const QString old = path + QStringLiteral(".1");
        QFile::remove(old);
        QFile::rename(path, old);
    }
    if (file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        file_.setPermissions(kOwnerOnly);
        // The ".1" copy is tightened too, so a rotated file is owner-only as well. When there is
        // no ".1" the call just fails.
        QFile::setPermissions(path + QStringLiteral(".1"), kOwnerOnly);
    }
}

void UnattendedLog::write(const QString& line) {
    // A log that could not be opened drops every line it is given.
    if (!file_.isOpen()) return;
    // One line per line: a text with line breaks (an error from the server) stays one entry of the file.
    QString flat = line;
    flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // The layout (stamp, one space, flattened text) is what stamp() parses back, so readLastRun
    // can split each line.
    const QByteArray bytes = (timeNow() + QLatin1Char(' ') + flat + '\n').toUtf8();
    file_.write(bytes);
    file_.flush();
}

// A notStarted reason comes first, then a busy fetch; each yields a single line and nothing else.
// Otherwise each channel gives one line, where a failure wins over notFetched, then stopped, then
// the stored count, followed by one line per refusal. A result with no channels gives an empty
// list.
QStringList summaryLines(const FetchResult& result, const QString& notStarted) {
    QStringList lines;
    if (!notStarted.isEmpty()) {
        lines << QStringLiteral("nu a pornit: ") + notStarted;
        return lines;
    }
    if (result.busy) {
        lines << QStringLiteral("nu a pornit: ") + QString::fromUtf8(kFetchBusy);
        return lines;
    }
    for (const ChannelResult& c : result.channels) {
        if (!c.failure.isEmpty())
            lines << QStringLiteral("%1: eroare: %2").arg(c.channel, c.failure);
        else if (!c.notFetched.isEmpty())
            lines << QStringLiteral("%1: nepreluat: %2").arg(c.channel, c.notFetched);
        else if (c.stopped)
            lines << QStringLiteral("%1: oprita").arg(c.channel);
        else
            lines << QStringLiteral("%1: %2 facturi noi").arg(c.channel).arg(c.stored);
        for (const QString& why : c.refusals) lines << QStringLiteral("%1: refuzata: %2").arg(c.channel, why);
    }
    return lines;
}

// Each run-start line replaces the run being built, so the last start in the file wins. Summary
// and end lines before any start are skipped. A file that cannot be opened, or has no start line,
// yields nullopt.
std::optional<LastRun> readLastRun(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    const QString started = QString::fromLatin1(kRunStarted);
    const QString ended = QString::fromLatin1(kRunEnded);
    const QString mark = QString::fromLatin1(kSummaryMark);
    std::optional<LastRun> run;
    QTextStream in(&f);
    in.setEncoding(QStringConverter::Utf8);
    while (!in.atEnd()) {
        const QRegularExpressionMatch m = stamp().match(in.readLine());
        if (!m.hasMatch()) continue;
        const QString text = m.captured(3);
        if (text.startsWith(started)) {
            run = LastRun{};
            run->started = QDateTime::fromString(m.captured(1), QString::fromLatin1(kTimeFormat));
            // Shown in this machine's time, whatever the offset it was written with.
            if (m.hasCaptured(2)) {
                QDateTime at = run->started;
                const QString off = m.captured(2);
                // An offset of -05:30 gives -1 * (5*3600 + 30*60) = -19800 seconds. The time is
                // pinned to that fixed offset, then converted to this machine's zone, so
                // 03:00-05:30 reads as 11:30 on a +03:00 machine.
                const int seconds = off == QStringLiteral("Z") ? 0
                                    : (off.startsWith(QLatin1Char('-')) ? -1 : 1) *
                                          (off.mid(1, 2).toInt() * 3600 + off.mid(4, 2).toInt() * 60);
                at.setTimeZone(QTimeZone(seconds));
                run->started = at.toLocalTime();
            }
        } else if (!run) {
            continue;
        } else if (text.startsWith(mark)) {
            run->summary << text.mid(mark.size());
        } else if (text.startsWith(ended)) {
            run->ended = true;
            // The exit code is the text after the end marker; text that is not a number makes
            // toInt return 0.
            run->exitCode = text.mid(ended.size()).toInt();
        }
    }
    return run;
}

QStringList lastRunLines(const LastRun& run) {
    QStringList lines;
    // The start is shown to the minute, and each summary line is indented two spaces. A run
    // without an end line gets a closing note.
    lines << QStringLiteral("Ultima preluare automata: %1").arg(run.started.toString(QStringLiteral("dd.MM.yyyy HH:mm")));
    for (const QString& s : run.summary) lines << QStringLiteral("  ") + s;
    if (!run.ended) lines << QStringLiteral("  nu s-a terminat (a fost oprita inainte de sfarsit)");
    return lines;
}

}  // namespace qv::import
