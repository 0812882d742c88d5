// The transfer of one invoice into QEM as the database worker runs it: plain synchronous code on the
// worker's connection, given everything it needs when the action starts, returning what the window applies
// (its log lines, the invoice's rows read again). The window's single move, each turn of "move all" and the
// invoice view's move all run it.
#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <vector>

#include "platform/pg/pg.h"

namespace qv::import {

enum class MoveOutcome {
    Moved,     // QEM has its document now
    Refused,   // QEM refused it; the reason is stored on its row
    InQem,     // it had its document already (or got one meanwhile)
    Gone,      // its row left the log
    NotNow,    // another clerk's transfer, a lost connection or a stop: nothing stored about the invoice
};

struct MoveRequest {
    qv::pg::Query::Key key;          // id and channel
    QString user;                    // the signed-in user, for o_quorvela_fact_ins
    bool inLoop = false;             // a turn of "move all": an invoice already in QEM is skipped, not refused
    bool hadError = false;           // its row showed a refusal: a move clears it
    qv::pg::Query::KeyReadPlan rows; // the list's read of one invoice's rows
};

struct MoveResult {
    qv::pg::Query::Key key;
    MoveOutcome outcome = MoveOutcome::NotNow;
    QStringList lines;                  // for the import log, in order
    std::vector<qv::pg::Result> rows;   // the invoice's list rows read again afterwards (one result)
    // For the clerk's error box, after the lines (a single move of an invoice already in QEM, a failure that
    // ends the action): empty when there is none.
    std::exception_ptr error;
};

// The invoice's name in log lines: `cu idFact "12" (B2B)`.
QString invoiceName(const qv::pg::Query::Key& key);

MoveResult moveJob(qv::pg::Connection& c, const MoveRequest& request);

// The log row of one invoice (id, channel, refusal, JSON), as the window's dsLogQuorvelaUnu reads it.
qv::pg::Query* makeLogRowQuery(qv::pg::Connection* c, QObject* parent);
void openLogRow(qv::pg::Query& q, const qv::pg::Query::Key& key);

// Whether one of these rows (a result of the list's columns) has its QEM document.
bool hasDocument(const qv::pg::Result& rows);

}  // namespace qv::import
