#include "import/unattended_log.h"

#include <QFileInfo>
#include <QTextStream>

#include "platform/ui/ui.h"

namespace qv::import {

namespace {
const char* const kTimeFormat = "yyyy-MM-dd HH:mm:ss";
constexpr int kTimeLength = 19;
}  // namespace

QString unattendedLogPath() { return qv::ui::appDataFolder() + QStringLiteral("/wquorvela-preluare.log"); }

UnattendedLog::UnattendedLog(const QString& path, qint64 limit) : file_(path) {
    if (QFileInfo(path).size() > limit) {
        const QString old = path + QStringLiteral(".1");
        QFile::remove(old);
        QFile::rename(path, old);
    }
    file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

void UnattendedLog::write(const QString& line) {
    if (!file_.isOpen()) return;
    // One line per line: a text with line breaks (an error from the server) stays one entry of the file.
    QString flat = line;
    flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray bytes =
        (QDateTime::currentDateTime().toString(QString::fromLatin1(kTimeFormat)) + QLatin1Char(' ') + flat + '\n').toUtf8();
    file_.write(bytes);
    file_.flush();
}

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
        else if (c.stopped)
            lines << QStringLiteral("%1: oprita").arg(c.channel);
        else
            lines << QStringLiteral("%1: %2 facturi noi").arg(c.channel).arg(c.stored);
        for (const QString& why : c.refusals) lines << QStringLiteral("%1: refuzata: %2").arg(c.channel, why);
    }
    return lines;
}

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
        const QString line = in.readLine();
        if (line.size() <= kTimeLength + 1) continue;
        const QString text = line.mid(kTimeLength + 1);
        if (text.startsWith(started)) {
            run = LastRun{};
            run->started = QDateTime::fromString(line.left(kTimeLength), QString::fromLatin1(kTimeFormat));
        } else if (!run) {
            continue;
        } else if (text.startsWith(mark)) {
            run->summary << text.mid(mark.size());
        } else if (text.startsWith(ended)) {
            run->ended = true;
            run->exitCode = text.mid(ended.size()).toInt();
        }
    }
    return run;
}

QStringList lastRunLines(const LastRun& run) {
    QStringList lines;
    lines << QStringLiteral("Ultima preluare automata: %1").arg(run.started.toString(QStringLiteral("dd.MM.yyyy HH:mm")));
    for (const QString& s : run.summary) lines << QStringLiteral("  ") + s;
    if (!run.ended) lines << QStringLiteral("  nu s-a terminat (a fost oprita inainte de sfarsit)");
    return lines;
}

}  // namespace qv::import
