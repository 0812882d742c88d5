#include "import/fetch_run.h"

#include "data/deployment.h"
#include "import/backoffice_answer.h"
#include "import/backoffice_client.h"
#include "platform/http/http.h"
#include "platform/pg/pg.h"

#include <memory>

namespace qv::import {

using qv::pg::Connection;
using qv::pg::Param;
using qv::pg::ParamType;

namespace {

// The key of the fetch's advisory lock: "Quorvela" in ASCII, so that it is recognisable in pg_locks and
// unlikely to meet another application's key in the same database.
constexpr const char* kLockKey = "5868080275010594401";   // 0x51756F7276656C61

std::optional<QString> textOf(const qv::pg::Result& r, const char* column) {
    const auto v = qv::pg::valueOf(r, 0, column);
    if (!v) return std::nullopt;
    return QString::fromUtf8(v->data(), qsizetype(v->size()));
}

// The session-level lock of one company's fetch, held for the life of the object. The connection must stay
// open as long (the caller holds it).
class FetchLock {
public:
    FetchLock(Connection& con, std::chrono::milliseconds wait) : con_(con) {
        // lock_timeout bounds the wait for another run inside the server, where the wait costs nothing;
        // the session's own setting is put back whatever happens.
        const std::string previous =
            std::string(qv::pg::valueOf(con_.exec("select current_setting('lock_timeout') as v"), 0, "v").value_or("0"));
        Param ms(QStringLiteral("ms"), ParamType::Text);
        ms.setAsString(QString::number(std::max<qint64>(1, wait.count())));
        con_.exec("select set_config('lock_timeout', $1, false)", {&ms});
        try {
            con_.exec(std::string("select pg_advisory_lock(") + kLockKey + ")");
            held_ = true;
        } catch (const qv::pg::DbError& e) {
            if (e.sqlState() != "55P03") {   // lock_not_available: the other run still holds it
                restore(previous);
                throw;
            }
        }
        restore(previous);
    }
    ~FetchLock() {
        if (!held_) return;
        try {
            con_.exec(std::string("select pg_advisory_unlock(") + kLockKey + ")");
        } catch (...) {
            // The connection is gone, and the lock with it.
        }
    }
    FetchLock(const FetchLock&) = delete;
    FetchLock& operator=(const FetchLock&) = delete;
    bool held() const { return held_; }

private:
    void restore(const std::string& previous) {
        Param p(QStringLiteral("v"), ParamType::Text);
        p.setRawText(previous);
        con_.exec("select set_config('lock_timeout', $1, false)", {&p});
    }
    Connection& con_;
    bool held_ = false;
};

// The log sink of the client for the length of the run, put back afterwards (the window's client writes
// to the window's log between runs).
class SinkSwap {
public:
    SinkSwap(qv::backoffice::Client& c, const qv::backoffice::LogSink& sink) : c_(c), saved_(c.logSink()) {
        c_.setLog(sink);
    }
    ~SinkSwap() { c_.setLog(saved_); }

private:
    qv::backoffice::Client& c_;
    qv::backoffice::LogSink saved_;
};

ChannelResult fetchChannel(Connection& con, qv::backoffice::Client& client, const ConfigRow& config,
                           const QString& channel, const qv::backoffice::LogSink& log) {
    ChannelResult r;
    r.channel = channel;
    log(QStringLiteral("Incepe preluarea facturilor %1...").arg(channel));
    Param endPoint(QStringLiteral("pApiEndPoint"), ParamType::Text);
    endPoint.setAsString(channel);
    const qv::pg::Result max = con.exec(
        "select max(id_fact) as id_fact_max\nfrom log_quorvela\nwhere api_end_point = $1", {&endPoint});
    // The full 64-bit id: cut to 32 bits, an id past 2147483647 would ask for the wrong invoices.
    const auto maxText = qv::pg::valueOf(max, 0, "id_fact_max");
    const qint64 startId = maxText ? QByteArray(maxText->data(), qsizetype(maxText->size())).toLongLong() : 0;
    r.asked = true;
    try {
        const qv::backoffice::CallOutcome outcome =
            client.getInvoicesId(startId, config.baseUrl, config.user, config.password, channel);
        r.refusals = outcome.refusals;
        r.notFetched = outcome.notStored;
        log(QStringLiteral("Sfarsit preluare facturi %1").arg(channel));
    } catch (const qv::http::Stopped&) {
        log(QStringLiteral("Preluarea facturilor %1 a fost oprita de utilizator; nu s-a salvat nimic din "
                           "raspunsul ei").arg(channel));
        r.stopped = true;
        return r;
    } catch (const std::exception& e) {
        // Opreste while the answer was being stored: the statement was stopped whole, nothing of it is kept.
        const auto* db = dynamic_cast<const qv::pg::DbError*>(&e);
        if (db && db->sqlState() == "57014" && client.stopRequested()) {
            log(QStringLiteral("Preluarea facturilor %1 a fost oprita de utilizator; nu s-a salvat nimic din "
                               "raspunsul ei").arg(channel));
            r.stopped = true;
            return r;
        }
        r.failure = QString::fromUtf8(e.what());
        log(QStringLiteral("Eroare preluare %1 = %2").arg(channel, r.failure));
        return r;
    }
    // What this run added: the run holds the company's fetch lock, so every newer id of the channel is its own.
    Param after(QStringLiteral("after"), ParamType::LargeInt);
    after.setAsInt64(startId);
    const qv::pg::Result count = con.exec(
        "select count(*) as n from log_quorvela where api_end_point = $1 and id_fact > $2", {&endPoint, &after});
    r.stored = textOf(count, "n").value_or(QStringLiteral("0")).toLongLong();
    return r;
}

}  // namespace

FetchOutcome fetchOutcomeOf(const FetchResult& result) {
    FetchOutcome outcome;
    for (const char* name : {"B2B", "B2C"}) {
        ChannelFetch c;
        c.channel = QString::fromLatin1(name);
        c.result = ChannelFetch::Result::NotAsked;
        for (const ChannelResult& r : result.channels) {
            if (r.channel != c.channel) continue;
            c.stored = int(r.stored);
            c.notStored = r.refusals;
            c.error = r.failure.isEmpty() ? r.notFetched : r.failure;
            c.result = r.stopped                 ? ChannelFetch::Result::Stopped
                       : !r.failure.isEmpty()    ? ChannelFetch::Result::Failed
                       : !r.notFetched.isEmpty() ? ChannelFetch::Result::NotFetched
                       : r.asked                ? ChannelFetch::Result::Done
                                                : ChannelFetch::Result::NotAsked;
        }
        outcome.channels.push_back(c);
    }
    return outcome;
}

bool FetchResult::failed() const {
    if (busy) return true;
    for (const ChannelResult& c : channels)
        if (!c.failure.isEmpty() || !c.notFetched.isEmpty()) return true;
    return false;
}

bool FetchResult::stopped() const {
    for (const ChannelResult& c : channels)
        if (c.stopped) return true;
    return false;
}

std::optional<ConfigRow> readConfigRow(Connection& conQem) {
    const qv::pg::Result r =
        conQem.exec("select base_url_quorvela, user_quorvela, pass_quorvela from config_quorvela limit 1");
    if (qv::pg::rowCount(r) == 0) return std::nullopt;
    ConfigRow row;
    row.baseUrl = textOf(r, "base_url_quorvela").value_or(QString());
    row.user = textOf(r, "user_quorvela").value_or(QString());
    row.password = textOf(r, "pass_quorvela").value_or(QString());
    return row;
}

FetchResult runFetch(Connection& conQem, const ConfigRow& config, const qv::backoffice::LogSink& log,
                     const FetchOptions& options) {
    qv::backoffice::Client* client = options.client;
    std::unique_ptr<qv::backoffice::Client> own;
    if (!client) {
        own = std::make_unique<qv::backoffice::Client>(&conQem);
        client = own.get();
    }
    SinkSwap sink(*client, log);
    // One session for the whole run: the lock lives as long as it.
    Connection::Hold hold(conQem);
    FetchResult result;
    FetchLock lock(conQem, options.lockWait);
    if (!lock.held()) {
        result.busy = true;
        log(QString::fromUtf8(kFetchBusy));
        return result;
    }

    // The credentials go with every call: where they would travel in clear, the log says so first.
    const std::string url = qv::backoffice::requestUrl(config.baseUrl, qv::backoffice::kInvoicesPath);
    if (QString::fromStdString(url).startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)) {
        const bool refuse = options.refusePlainHttp.value_or(qv::deployment::settings().tlsFloor.verified);
        if (refuse) {
            log(QStringLiteral("Preluarea refuzata: ") + QString::fromUtf8(kPlainHttpRefused));
            for (const char* code : {"B2B", "B2C"}) {
                ChannelResult r;
                r.channel = QString::fromLatin1(code);
                r.failure = QString::fromUtf8(kPlainHttpRefused);
                result.channels.push_back(r);
            }
            return result;
        }
        if (options.warnPlainHttp) log(QString::fromUtf8(kPlainHttpWarning));
    }

    auto channel = [&](const QString& code) {
        if (options.channelStarted) options.channelStarted(code);
        result.channels.push_back(fetchChannel(conQem, *client, config, code, log));
    };
    channel(QStringLiteral("B2B"));
    if (result.channels.back().stopped) return result;
    log(QStringLiteral("----------------------------------"));
    if (client->stopRequested()) {
        log(QStringLiteral("Preluarea a fost oprita de utilizator inainte de facturile B2C"));
        ChannelResult notRun;
        notRun.channel = QStringLiteral("B2C");
        notRun.stopped = true;
        result.channels.push_back(notRun);
        return result;
    }
    channel(QStringLiteral("B2C"));
    return result;
}

}  // namespace qv::import
