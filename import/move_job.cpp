#include "import/move_job.h"

#include <chrono>
#include <optional>
#include <thread>

#include "import/import_rules.h"

namespace qv::import {

using qv::pg::Connection;
using qv::pg::DbError;
using qv::pg::Param;
using qv::pg::ParamType;
using qv::pg::Query;

namespace {

QString idText(const Query::Key& key) { return QString::fromStdString(key[0].value_or(std::string())); }

std::vector<qv::pg::Result> readRows(Connection& c, const MoveRequest& r) {
    return Query::readKeys(c, r.rows, {r.key});
}

// The invoice's own log row, found by its key, given this refusal (or none): false when the row is gone.
bool writeError(Connection& c, const Query::Key& key, const std::optional<QString>& message) {
    QObject holder;
    Query* row = makeLogRowQuery(&c, &holder);
    openLogRow(*row, key);
    if (row->isEmpty()) return false;
    row->edit();
    row->setFieldValue(QStringLiteral("err_la_import"), message.value_or(QString()));
    row->post();
    return true;
}

enum class AfterStop { InQem, NotMoved, Unknown };

// A stop the server never confirmed: the transfer may have gone on and committed. Its session is ended from
// a new connection and waited for, then the invoice is looked at: only then is its outcome known.
AfterStop outcomeAfterUnconfirmedStop(Connection& lost, int backendPid, const MoveRequest& r) {
    try {
        Connection fresh(lost.settings());
        Param pid(QStringLiteral("pid"), ParamType::Integer);
        pid.setAsInteger(backendPid);
        if (backendPid > 0) {
            try {
                fresh.exec("select pg_terminate_backend($1)", {&pid});
            } catch (const DbError&) {
                // Not allowed to end it: then it is waited for, as long as the grace allows.
            }
            const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            for (;;) {
                const qv::pg::Result alive = fresh.exec("select count(*) as n from pg_stat_activity where pid = $1", {&pid});
                if (qv::pg::valueOf(alive, 0, "n").value_or("0") == "0") break;
                if (std::chrono::steady_clock::now() > giveUpAt) return AfterStop::Unknown;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        const std::vector<qv::pg::Result> rows = Query::readKeys(fresh, r.rows, {r.key});
        return !rows.empty() && hasDocument(rows.front()) ? AfterStop::InQem : AfterStop::NotMoved;
    } catch (const std::exception&) {
        return AfterStop::Unknown;
    }
}

}  // namespace

QString invoiceName(const Query::Key& key) {
    return key[1] ? QStringLiteral("cu idFact \"%1\" (%2)").arg(idText(key), QString::fromStdString(*key[1]))
                  : QStringLiteral("cu idFact \"%1\" (fara canal)").arg(idText(key));
}

Query* makeLogRowQuery(Connection* c, QObject* parent) {
    auto* q = new Query(QStringLiteral("dsLogQuorvelaUnu"), c, parent);
    // Bound to the invoice an action started with, never to whatever row is current when it gets there; a
    // log row without a channel is one invoice too.
    q->setSql({"select id_fact,", "       api_end_point,", "       err_la_import,", "       fact_c_json",
               "from log_quorvela", "where id_fact       = :id_fact",
               "  and api_end_point is not distinct from :api_end_point", ";"});
    // The id is 64-bit end to end: a 32-bit parameter would look up the wrong invoice past 2147483647.
    q->declareParam(QStringLiteral("id_fact"), ParamType::LargeInt);
    declareFields(*q, "id_fact 64-bit integer; api_end_point text(3); err_la_import, fact_c_json long text");
    return q;
}

void openLogRow(Query& q, const Query::Key& key) {
    if (q.isActive()) q.close();
    q.paramByName(QStringLiteral("id_fact")).setRawText(key[0]);
    q.paramByName(QStringLiteral("api_end_point")).setRawText(key[1]);
    q.open();
}

bool hasDocument(const qv::pg::Result& rows) {
    for (int i = 0; i < qv::pg::rowCount(rows); ++i)
        if (qv::pg::valueOf(rows, i, "nr_doc_qem")) return true;
    return false;
}

MoveResult moveJob(Connection& c, const MoveRequest& r) {
    MoveResult out;
    out.key = r.key;
    const QString id = idText(r.key);
    const QString goneLine = QStringLiteral("Factura %1 nu mai este in lista; nu a fost mutata").arg(invoiceName(r.key));
    const auto inQem = [&] {
        out.outcome = MoveOutcome::InQem;
        if (!r.inLoop) out.error = std::make_exception_ptr(qv::AppError("Factura exista in QEM."));
    };
    // One session for the transfer and the reads after it; its server process is known, should a stop
    // need to end it from outside.
    Connection::Hold hold(c);
    const int backendPid = c.backendPid();
    bool moved = false;
    try {
        Param user(QStringLiteral("pemitent"), ParamType::Text);
        user.setAsString(r.user);
        Param idFact(QStringLiteral("pidfact"), ParamType::LargeInt);
        idFact.setRawText(r.key[0]);
        // The channel picks the invoice when both channels use the id; a row without a channel is asked for
        // without one, not for the channel "".
        Param channel(QStringLiteral("papiendpoint"), ParamType::Text);
        channel.setRawText(r.key[1]);
        c.exec("SELECT * FROM o_quorvela_fact_ins($1, $2, $3)", {&user, &idFact, &channel});
        moved = true;
        out.outcome = MoveOutcome::Moved;
        out.lines << QStringLiteral("S-a importat factura cu idFact \"%1\"").arg(id);
        if (r.hadError) writeError(c, r.key, std::nullopt);
    } catch (const std::exception& e) {
        if (moved) {
            // Clearing the old refusal failed: the transfer itself stands, and the clerk is told.
            out.error = std::current_exception();
            try {
                out.rows = readRows(c, r);
            } catch (...) {
            }
            return out;
        }
        const auto* db = dynamic_cast<const DbError*>(&e);
        const std::string state = db ? db->sqlState() : std::string();
        if (state == qv::pg::kStopNotConfirmed) {
            switch (outcomeAfterUnconfirmedStop(c, backendPid, r)) {
            case AfterStop::InQem:
                out.outcome = MoveOutcome::Moved;
                out.lines << QStringLiteral("S-a importat factura cu idFact \"%1\" (oprirea a venit dupa ce QEM a salvat-o)")
                                 .arg(id);
                break;
            case AfterStop::NotMoved:
                out.outcome = MoveOutcome::NotNow;
                out.lines << QStringLiteral("Eroare import idFact \"%1\" - Mutarea a fost oprita de utilizator; factura nu a "
                                            "fost mutata")
                                 .arg(id);
                break;
            case AfterStop::Unknown:
                out.outcome = MoveOutcome::NotNow;
                out.lines << QStringLiteral("Eroare import idFact \"%1\" - Mutarea a fost oprita, dar nu s-a putut verifica "
                                            "daca factura a ajuns in QEM; verificati cu Vezi facturi preluate")
                                 .arg(id);
                return out;
            }
            try {
                Connection fresh(c.settings());
                out.rows = readRows(fresh, r);
            } catch (...) {
            }
            return out;
        }
        // Stopped by the clerk: said in the clerk's words, not the server's.
        const QString message = state == "57014" ? QStringLiteral("Mutarea a fost oprita de utilizator; factura nu a fost mutata")
                                                 : QString::fromUtf8(e.what());
        const QString line = QStringLiteral("Eroare import idFact \"%1\" - %2").arg(id, message);
        if (transferRefusalIsTransient(state)) {
            // Another clerk is moving it right now, or the connection went: nothing about the invoice to
            // remember.
            out.lines << line;
            out.outcome = MoveOutcome::NotNow;
            if (c.isConnected() && !c.stopRequested()) {
                try {
                    out.rows = readRows(c, r);
                } catch (...) {
                }
            }
            return out;
        }
        // The invoice is judged on its state now: one that got its document meanwhile (moved by another
        // clerk, or matched by the document of another row just moved) is not refused.
        bool recorded = false;
        try {
            out.rows = readRows(c, r);
            if (hasDocument(out.rows.front())) {
                inQem();
                return out;
            }
            recorded = writeError(c, r.key, message);
        } catch (...) {
            // The error could not be recorded against the row (the server went away, say): the clerk still
            // learns why this invoice did not move before the action stops.
            out.lines << line;
            out.error = std::current_exception();
            return out;
        }
        out.lines << line;
        if (!recorded) {
            out.lines << goneLine;
            out.outcome = MoveOutcome::Gone;
        } else {
            out.outcome = MoveOutcome::Refused;
        }
    }
    // The moved row, and every row the new document now matches, read again.
    try {
        out.rows = readRows(c, r);
    } catch (...) {
        if (!out.error) out.error = std::current_exception();
    }
    return out;
}

}  // namespace qv::import
