// What a fetch or a "move all" did, in the words the window shows: a few lines closing the run's part of
// the import log, and one line for the status line. The runs fill the outcome as they go; these functions
// only word it.
#pragma once

#include <QString>
#include <QStringList>
#include <QTime>

#include <vector>

namespace qv::import {

// One channel's part of a fetch.
struct ChannelFetch {
    enum class Result {
        Done,      // the back office answered (whatever it held) and the answer was dealt with
        Failed,    // the call or the storing failed: `error` says why
        NotFetched,   // the back office answered without invoices to store (401, "status": false): `error` says why
        Stopped,   // the user stopped it; nothing of its answer was kept
        NotAsked,  // the run ended before this channel's turn
    };
    QString channel;          // "B2B", "B2C"
    Result result = Result::Done;
    int stored = 0;           // invoices kept by this run
    QStringList notStored;    // why each invoice of the answer that could not be kept was not (as QEM words it)
    QString error;
};

struct FetchOutcome {
    std::vector<ChannelFetch> channels;   // in the order asked
};

struct MoveAllOutcome {
    int listed = 0;           // invoices the run set out to go through (the rows the grid showed)
    int moved = 0;
    int refused = 0;          // QEM refused them (the reason is in their err_la_import)
    int busy = 0;             // another clerk's transfer held them: not refused, try again later
    int skippedInQem = 0;     // they had, or got meanwhile, their QEM document
    int skippedGone = 0;      // they left the list before their turn
    bool stopped = false;     // the user stopped the run; the invoices not reached are the rest
    int notReached() const { return listed - moved - refused - busy - skippedInQem - skippedGone; }
};

// The log's closing lines of a fetch: one per channel (how many invoices it kept, how many it could not
// keep, or why it failed), then each invoice not kept with its reason, at most `namedAtMost` of them per
// channel and a line saying how many more.
QStringList fetchSummaryLines(const FetchOutcome& outcome, int namedAtMost = 10);
// The status line after a fetch: "Preluare 14:32: B2B noi: 12, nesalvate: 1; B2C esuata".
QString fetchStatusText(const FetchOutcome& outcome, const QTime& finished);

// The log's closing line of a "move all".
QStringList moveAllSummaryLines(const MoveAllOutcome& outcome);
// The status line after a "move all": "Mutare 14:35: mutate: 12, refuzate: 3, sarite: 5, oprita (...)".
QString moveAllStatusText(const MoveAllOutcome& outcome, const QTime& finished);

}  // namespace qv::import
