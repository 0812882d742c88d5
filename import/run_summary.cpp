/*
 * Turns fetch and "move all" outcomes into Romanian text, for the log and for the status line.
 * Each channel gets a log wording (channelLine) and a shorter status wording (channelStatus). The
 * move counts (moveAllCounts) are shared by the log line and the status line. Numbers go through a
 * Romanian locale, and counted picks the form of the noun for the number.
 */
#include "import/run_summary.h"

#include <QLocale>

#include <algorithm>

namespace qv::import {
namespace {

// The locale is built once, on the first call, and kept for every later number.
QString number(int n) {
    static const QLocale ro(QLocale::Romanian, QLocale::Romania);
    return ro.toString(n);
}

QString clock(const QTime& t) { return t.toString(QStringLiteral("HH:mm")); }

// "12 facturi noi": a number then what it counts, in the form Romanian gives that number (one, a few,
// twenty and more take "de").
QString counted(int n, const char* one, const char* many) {
    // Worked cases: 1 gives "1 factura noua"; 5 gives "5 facturi noi"; 20 and 100 give "20 de" and
    // "100 de"; 105 has last two digits 5, so no "de"; 120 has last two digits 20, so "de". Zero
    // gives "0 facturi noi", which channelLine avoids by checking for zero itself.
    if (n == 1) return QStringLiteral("1 ") + QString::fromLatin1(one);
    const int lastTwo = n % 100;
    const bool de = n >= 20 && (lastTwo == 0 || lastTwo >= 20);
    return number(n) + (de ? QStringLiteral(" de ") : QStringLiteral(" ")) + QString::fromLatin1(many);
}

QString channelLine(const ChannelFetch& c) {
    // Every result other than Done returns here with its own wording; only Done goes on to the
    // counts.
    switch (c.result) {
    case ChannelFetch::Result::Failed:
        return QStringLiteral("%1: preluarea a esuat (%2)").arg(c.channel, c.error);
    case ChannelFetch::Result::NotFetched:
        return QStringLiteral("%1: nepreluat (%2)").arg(c.channel, c.error);
    case ChannelFetch::Result::Stopped:
        return QStringLiteral("%1: oprita de utilizator, nu s-a salvat nimic din raspuns").arg(c.channel);
    case ChannelFetch::Result::NotAsked:
        return QStringLiteral("%1: nu s-a mai cerut").arg(c.channel);
    case ChannelFetch::Result::Done:
        break;
    }
    // No invoices kept is worded "nicio factura noua" rather than a zero count.
    QString line = c.stored == 0 ? QStringLiteral("%1: nicio factura noua").arg(c.channel)
                                 : QStringLiteral("%1: %2").arg(c.channel, counted(c.stored, "factura noua", "facturi noi"));
    // The not-stored count is added only when the answer had invoices that could not be kept.
    if (!c.notStored.isEmpty())
        line += QStringLiteral(", %1").arg(counted(int(c.notStored.size()), "nesalvata", "nesalvate"));
    return line;
}

QString channelStatus(const ChannelFetch& c) {
    switch (c.result) {
    case ChannelFetch::Result::Failed: return QStringLiteral("%1 esuata").arg(c.channel);
    case ChannelFetch::Result::NotFetched: return QStringLiteral("%1 nepreluat").arg(c.channel);
    case ChannelFetch::Result::Stopped: return QStringLiteral("%1 oprita").arg(c.channel);
    case ChannelFetch::Result::NotAsked: return QStringLiteral("%1 necerut").arg(c.channel);
    case ChannelFetch::Result::Done: break;
    }
    QString s = QStringLiteral("%1 noi: %2").arg(c.channel, number(c.stored));
    if (!c.notStored.isEmpty()) s += QStringLiteral(", nesalvate: %1").arg(number(int(c.notStored.size())));
    return s;
}

QString moveAllCounts(const MoveAllOutcome& o) {
    QStringList parts;
    parts << QStringLiteral("mutate: %1").arg(number(o.moved));
    parts << QStringLiteral("refuzate: %1").arg(number(o.refused));
    // Moved and refused always appear, even at zero; the busy count appears only when it is above
    // zero.
    if (o.busy > 0) parts << QStringLiteral("ocupate de alt utilizator: %1").arg(number(o.busy));
    // Skips are shown as one total, followed by only their non-zero causes. For example, 3 already
    // in QEM and 2 gone give "sarite: 5 (deja in QEM: 3, nu mai erau in lista: 2)".
    const int skipped = o.skippedInQem + o.skippedGone;
    QString s = QStringLiteral("sarite: %1").arg(number(skipped));
    if (skipped > 0) {
        QStringList why;
        if (o.skippedInQem > 0) why << QStringLiteral("deja in QEM: %1").arg(number(o.skippedInQem));
        if (o.skippedGone > 0) why << QStringLiteral("nu mai erau in lista: %1").arg(number(o.skippedGone));
        s += QStringLiteral(" (%1)").arg(why.join(QStringLiteral(", ")));
    }
    parts << s;
    return parts.join(QStringLiteral(", "));
}

}  // namespace

QStringList fetchSummaryLines(const FetchOutcome& outcome, int namedAtMost) {
    QStringList lines;
    for (const ChannelFetch& c : outcome.channels) {
        lines << QStringLiteral("Rezumat preluare %1").arg(channelLine(c));
        // A negative namedAtMost counts as zero. With 14 not stored and the default of 10, ten are
        // named and the line after them reads "... si inca 4 nesalvate".
        const int named = std::min(int(c.notStored.size()), std::max(namedAtMost, 0));
        for (int i = 0; i < named; ++i) lines << QStringLiteral("  nesalvata %1: %2").arg(c.channel, c.notStored[i]);
        if (named < c.notStored.size())
            lines << QStringLiteral("  ... si inca %1 (mai sus in jurnal)").arg(counted(int(c.notStored.size()) - named, "nesalvata", "nesalvate"));
    }
    return lines;
}

QString fetchStatusText(const FetchOutcome& outcome, const QTime& finished) {
    QStringList parts;
    for (const ChannelFetch& c : outcome.channels) parts << channelStatus(c);
    // The finish time comes as HH:mm, followed by each channel's status in the order asked,
    // separated by "; ".
    return QStringLiteral("Preluare %1: %2").arg(clock(finished), parts.join(QStringLiteral("; ")));
}

QStringList moveAllSummaryLines(const MoveAllOutcome& outcome) {
    QString line = QStringLiteral("Rezumat mutare (%1): %2")
                       .arg(counted(outcome.listed, "factura", "facturi"), moveAllCounts(outcome));
    // The untried count is derived from the other counts. For example, listed 50 with 20 moved, 3
    // refused, 2 busy and 5 skipped leaves 20.
    if (outcome.stopped)
        line += QStringLiteral("; oprita de utilizator, %1")
                    .arg(counted(outcome.notReached(), "factura neincercata", "facturi neincercate"));
    return {line};
}

// Uses the same counts as the log line but with the finish time. When stopped, it ends with the
// untried count as a plain number.
QString moveAllStatusText(const MoveAllOutcome& outcome, const QTime& finished) {
    QString s = QStringLiteral("Mutare %1: %2").arg(clock(finished), moveAllCounts(outcome));
    if (outcome.stopped) s += QStringLiteral(", oprita (neincercate: %1)").arg(number(outcome.notReached()));
    return s;
}

}  // namespace qv::import
