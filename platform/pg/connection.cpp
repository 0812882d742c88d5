#include "platform/pg/connection.h"

#include <libpq-fe.h>

#include <cerrno>
#include <condition_variable>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/select.h>
#endif

#include "platform/pg/internal.h"

namespace qv::pg {

using detail::errorText;
using detail::paramOid;
using detail::sqlStateOf;
using detail::trimmed;

namespace {

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits up to `slice` for the socket to be readable (and writable, when asked); the outcome of select().
int waitSocket(int sock, bool forWrite, std::chrono::milliseconds slice) {
    fd_set readable, writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_SET(sock, &readable);
    if (forWrite) FD_SET(sock, &writable);
    timeval tv{0, int(slice.count()) * 1000};
    return select(sock + 1, &readable, forWrite ? &writable : nullptr, nullptr, &tv);
}

constexpr std::chrono::milliseconds kSlice{50};

// libpq's words for a server that answered the TLS request with "no": the one refusal after which a
// connection may go on in plain text, since nothing but that request has been sent. (libpq's own
// "prefer" also retries in plain text after a failed handshake or certificate check, and after an
// authentication error over TLS, sending the password again where anyone on the way can read it.)
bool serverHasNoTls(const std::string& error) { return error.find("server does not support SSL") != std::string::npos; }

// libpq's texts for a handshake or certificate failure all name one or the other.
bool isTlsFailure(const std::string& error) {
    return error.find("SSL") != std::string::npos || error.find("certificate") != std::string::npos;
}

}  // namespace

// A cancel request on its way to the server, on a thread of its own: PQcancel waits for the server to
// close its end, which a server that stopped answering may never do.
struct Connection::CancelRequest {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;

    static std::shared_ptr<CancelRequest> send(std::shared_ptr<pg_cancel> handle) {
        auto req = std::make_shared<CancelRequest>();
        std::thread([req, handle] {
            char err[256];
            PQcancel(handle.get(), err, int(sizeof err));
            std::lock_guard lock(req->m);
            req->done = true;
            req->cv.notify_all();
        }).detach();
        return req;
    }
    bool waitDone(std::chrono::milliseconds up_to) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, up_to, [this] { return done; });
    }
};

Connection::Connection(const QString& name, QObject* parent) : QObject(parent) {
    setObjectName(name);
    s_.name = name;
}

Connection::Connection(const ConnectionSettings& settings, QObject* parent) : QObject(parent), s_(settings) {
    setObjectName(settings.name);
}

Connection::~Connection() { close(); }

ConnectionSettings Connection::settings() const {
    ConnectionSettings s = s_;
    s.name = objectName();
    return s;
}

// A different target closes the connection first; the value it already has changes nothing.
template <class T>
void Connection::retarget(T& field, const T& v) {
    if (v == field) return;
    close();
    field = v;
}

void Connection::setServer(const QString& v) { retarget(s_.server, v); }
void Connection::setPort(int v) { retarget(s_.port, v); }
void Connection::setDatabase(const QString& v) { retarget(s_.database, v); }
void Connection::setUsername(const QString& v) { retarget(s_.username, v); }
void Connection::setPassword(const QString& v) { retarget(s_.password, v); }

void Connection::setSslMode(SslMode m) {
    if (m == s_.sslMode) return;
    if (isConnected()) throw AppError(objectName() + ": cannot change the SSL mode of an open connection");
    s_.sslMode = m;
}

void Connection::setTlsFloor(const TlsFloor& f) {
    if (f == s_.tlsFloor) return;
    if (isConnected()) throw AppError(objectName() + ": cannot change the TLS floor of an open connection");
    s_.tlsFloor = f;
}

void Connection::setDisconnectedMode(bool on) {
    disconnectedMode_ = on;
    if (on && holds_ == 0) close();
}

bool Connection::isConnected() const { return conn_ != nullptr; }

bool Connection::usesSsl() const { return conn_ && PQsslInUse(conn_); }

int Connection::backendPid() const { return conn_ ? PQbackendPID(conn_) : 0; }

// One connection attempt: the connection, or nullptr and libpq's reason. It is made step by step, so that a
// stop ends it and the connect time-out (which libpq leaves to whoever drives the steps) gives it up.
PGconn* Connection::attempt(const ConnParams& params, std::string& error) {
    std::vector<const char*> k, v;
    for (const auto& [key, value] : params) {
        k.push_back(key.c_str());
        v.push_back(value.c_str());
    }
    k.push_back(nullptr);
    v.push_back(nullptr);
    PGconn* c = PQconnectStartParams(k.data(), v.data(), 0);
    if (!c) {
        error = "out of memory";
        return nullptr;
    }
    const int timeoutSeconds = s_.connectTimeout;
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds > 0 ? timeoutSeconds : 3600);
    PostgresPollingStatusType step = PGRES_POLLING_WRITING;
    while (PQstatus(c) != CONNECTION_BAD && step != PGRES_POLLING_OK && step != PGRES_POLLING_FAILED) {
        if (step == PGRES_POLLING_READING || step == PGRES_POLLING_WRITING) {
            fd_set set;
            FD_ZERO(&set);
            const int sock = PQsocket(c);
            FD_SET(sock, &set);
            timeval slice{0, int(kSlice.count()) * 1000};
            const int n = select(sock + 1, step == PGRES_POLLING_READING ? &set : nullptr,
                                 step == PGRES_POLLING_WRITING ? &set : nullptr, nullptr, &slice);
            if (stop_) {
                PQfinish(c);
                throw DbError(tr("Stopped before the connection to the database was made.").toStdString(), "57014");
            }
            if (n == 0) {
                if (std::chrono::steady_clock::now() > giveUpAt) {
                    const std::string where = std::string(PQhost(c) ? PQhost(c) : "") + ":" + (PQport(c) ? PQport(c) : "");
                    PQfinish(c);
                    error = "Serverul bazei de date (" + where + ") nu a raspuns in " + std::to_string(timeoutSeconds) +
                            " s la conectare";
                    return nullptr;
                }
                continue;
            }
        }
        step = PQconnectPoll(c);
    }
    if (PQstatus(c) == CONNECTION_OK) return c;
    error = trimmed(PQerrorMessage(c));
    PQfinish(c);
    return nullptr;
}

// Everything libpq is told for one attempt; only the SSL mode differs between the attempts of one open.
Connection::ConnParams Connection::connParams(const char* sslmode) const {
    ConnParams p;
    if (!s_.server.isEmpty()) p.emplace_back("host", s_.server.toStdString());
    if (s_.port > 0) p.emplace_back("port", std::to_string(s_.port));
    p.emplace_back("dbname", s_.database.toStdString());
    if (!s_.username.isEmpty()) p.emplace_back("user", s_.username.toStdString());
    if (!s_.password.isEmpty()) p.emplace_back("password", s_.password.toStdString());
    p.emplace_back("sslmode", sslmode);
    if (s_.tlsFloor.verified && !s_.tlsFloor.rootCert.isEmpty())
        p.emplace_back("sslrootcert", s_.tlsFloor.rootCert.toStdString());
    p.emplace_back("connect_timeout", std::to_string(s_.connectTimeout));
    p.emplace_back("client_encoding", "UTF8");
    p.emplace_back("application_name", "wQuorvela");
    // A server that vanished without closing the connection is noticed by the system within about half a
    // minute, instead of never; sent data left unacknowledged as long ends the connection too.
    p.emplace_back("keepalives", "1");
    p.emplace_back("keepalives_idle", "10");
    p.emplace_back("keepalives_interval", "5");
    p.emplace_back("keepalives_count", "3");
    p.emplace_back("tcp_user_timeout", "30000");
    // No statement of the program waits for long behind another session's lock: it fails and says so. Dates
    // come back as year-month-day whatever the server's or the role's DateStyle, since the program reads
    // them so.
    p.emplace_back("options", "-c lock_timeout=10s -c DateStyle=ISO,YMD");
    return p;
}

// verify-full checks the certificate during the handshake, before the start-up message: a refusal here
// has sent neither the user name nor the password.
PGconn* Connection::connectWithFloor() {
    std::string error;
    if (PGconn* c = attempt(connParams("verify-full"), error)) return c;
    if (serverHasNoTls(error))
        throw AppError(tr("Refused: this installation accepts only verified TLS (sslmode=verify-full) and the "
                          "server offers no TLS; nothing of the sign-in was sent to it.\n%1")
                           .arg(QString::fromStdString(error)));
    if (isTlsFailure(error))
        throw AppError(tr("Refused: this installation accepts only verified TLS (sslmode=verify-full) and the "
                          "server did not pass the check; nothing of the sign-in was sent to it.\n%1")
                           .arg(QString::fromStdString(error)));
    throw AppError(error);
}

// Both modes first insist on TLS, so that a failed handshake or certificate check ends the attempt.
PGconn* Connection::connectWithMode() {
    std::string error;
    if (PGconn* c = attempt(connParams("require"), error)) return c;
    if (!serverHasNoTls(error)) throw AppError(error);
    if (s_.sslMode == SslMode::Require) throw AppError("SSL connection is not allowed");
    if (PGconn* c = attempt(connParams("disable"), error)) return c;
    throw AppError(error);
}

void Connection::open() {
    if (conn_) return;
    PGconn* c = s_.tlsFloor.verified ? connectWithFloor() : connectWithMode();
    // Sending never blocks: a large statement to a server that reads slowly is sent piece by piece, and a
    // stop can end it between two pieces.
    PQsetnonblocking(c, 1);
    {
        std::lock_guard lock(cancelMutex_);
        conn_ = c;
        cancelHandle_ = std::shared_ptr<pg_cancel>(PQgetCancel(c), [](pg_cancel* h) {
            if (h) PQfreeCancel(h);
        });
    }
    emit connectedChanged(true);
}

void Connection::close() {
    if (!conn_) return;
    {
        std::lock_guard lock(cancelMutex_);
        PQfinish(conn_);
        conn_ = nullptr;
        // A cancel request still on its way keeps its own reference to the handle.
        cancelHandle_.reset();
        cancelRequest_.reset();
        inFlight_ = false;
    }
    prepared_.clear();
    emit connectedChanged(false);
}

void Connection::acquire() {
    open();
    ++holds_;
}

void Connection::release() {
    if (--holds_ == 0 && disconnectedMode_) close();
}

void Connection::dropIfBroken() {
    if (conn_ && PQstatus(conn_) == CONNECTION_BAD) close();
}

Connection::Hold::Hold(Connection& c) : c_(c) { c_.acquire(); }
Connection::Hold::~Hold() { c_.release(); }

void Connection::failSend() {
    std::string msg = trimmed(PQerrorMessage(conn_));
    {
        std::lock_guard lock(cancelMutex_);
        inFlight_ = false;
    }
    waitingSinceMs_ = 0;
    dropIfBroken();
    throw DbError(msg, "");
}

void Connection::stoppedWhileSending() {
    // Part of the statement is still in our buffer, so the server never had all of it and ran nothing; a
    // connection in the middle of a message cannot carry another, so it goes.
    close();
    waitingSinceMs_ = 0;
    throw DbError(tr("Stopped by the user before the statement reached the database; nothing of it was run.")
                      .toStdString(),
                  "57014");
}

std::chrono::milliseconds Connection::waited() const {
    const long long since = waitingSinceMs_;
    return std::chrono::milliseconds(since ? nowMs() - since : 0);
}

void Connection::cancel() {
    stop_ = true;
    std::lock_guard lock(cancelMutex_);
    if (!inFlight_ || cancelRequest_ || !cancelHandle_) return;
    cancelRequest_ = CancelRequest::send(cancelHandle_);
}

void Connection::clearStop() { stop_ = false; }

// The statement was handed to libpq (`ok`: it took it): it is now sent, piece by piece as the server reads.
void Connection::send(bool ok) {
    if (!ok) failSend();
    for (;;) {
        const int left = PQflush(conn_);
        if (left == 0) break;
        if (left < 0) failSend();
        if (stop_) stoppedWhileSending();
        // The server may answer (a notice, an error) while we still send: reading it keeps both ends going.
        const int n = waitSocket(PQsocket(conn_), true, kSlice);
        if (n > 0 && !PQconsumeInput(conn_)) failSend();
    }
    std::lock_guard lock(cancelMutex_);
    inFlight_ = true;
    // A stop asked for while the statement was being sent reaches the server now that it runs there.
    if (stop_ && !cancelRequest_ && cancelHandle_) cancelRequest_ = CancelRequest::send(cancelHandle_);
}

// After the statement's last result: a cancel request still on its way must not find the next statement
// running, so it is waited for; one that does not end within the grace takes the connection with it.
void Connection::settleCancel() {
    std::shared_ptr<CancelRequest> req;
    {
        std::lock_guard lock(cancelMutex_);
        inFlight_ = false;
        req = std::move(cancelRequest_);
    }
    waitingSinceMs_ = 0;
    if (req && !req->waitDone(s_.cancelGrace)) close();
}

Result Connection::receive() {
    Result last;
    const auto sentAt = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> stopSeenAt;
    for (;;) {
        while (!PQisBusy(conn_)) {
            PGresult* r = PQgetResult(conn_);
            if (!r) {
                settleCancel();
                return last;
            }
            last.reset(r);
        }
        const int n = waitSocket(PQsocket(conn_), false, kSlice);
        // A broken connection shows in the next PQgetResult as an error result.
        if (n > 0 || (n < 0 && errno != EINTR)) PQconsumeInput(conn_);
        if (!stop_) continue;
        if (!stopSeenAt) stopSeenAt = std::chrono::steady_clock::now();
        // Stopped, and the server did not end the statement: it is not waited for any longer, and nobody can
        // say whether it committed.
        if (std::chrono::steady_clock::now() - *stopSeenAt > s_.cancelGrace) {
            (void)sentAt;
            close();
            waitingSinceMs_ = 0;
            throw DbError(tr("The statement was stopped; the database server did not confirm it in %1 s, so the "
                             "connection to it was closed.")
                              .arg(std::chrono::duration_cast<std::chrono::seconds>(s_.cancelGrace).count())
                              .toStdString(),
                          kStopNotConfirmed);
        }
    }
}

namespace {

// The parameters as libpq takes them: their types and their texts (a null pointer for SQL NULL), pointing into
// the parameters themselves, which outlive the call.
struct Wire {
    explicit Wire(const std::vector<const Param*>& params) {
        for (const Param* p : params) {
            types.push_back(paramOid(p->type()));
            values.push_back(p->rawText() ? p->rawText()->c_str() : nullptr);
        }
    }
    std::vector<Oid> types;
    std::vector<const char*> values;
};

}  // namespace

Result Connection::exec(const std::string& sql, const std::vector<const Param*>& params) {
    if (stop_) throw DbError(tr("Stopped by the user.").toStdString(), "57014");
    Hold hold(*this);
    const Wire wire(params);
    waitingSinceMs_ = nowMs();
    send(PQsendQueryParams(conn_, sql.c_str(), int(params.size()), wire.types.data(), wire.values.data(), nullptr, nullptr, 0));
    Result r = receive();
    ExecStatusType st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        std::string msg = errorText(conn_, r.get());
        std::string state = sqlStateOf(r.get());
        dropIfBroken();
        throw DbError(msg, std::move(state));
    }
    return r;
}

Result Connection::execPrepared(const std::string& sql, const std::vector<const Param*>& params) {
    if (stop_) throw DbError(tr("Stopped by the user.").toStdString(), "57014");
    Hold hold(*this);
    const Wire wire(params);
    auto fail = [this](const PGresult* r) {
        std::string msg = errorText(conn_, r);
        std::string state = sqlStateOf(r);
        dropIfBroken();
        throw DbError(msg, std::move(state));
    };
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
        const std::string name = "qv_" + std::to_string(prepared_.size() + 1);
        waitingSinceMs_ = nowMs();
        send(PQsendPrepare(conn_, name.c_str(), sql.c_str(), int(params.size()), wire.types.data()));
        Result r = receive();
        if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) fail(r.get());
        it = prepared_.emplace(sql, name).first;
    }
    waitingSinceMs_ = nowMs();
    send(PQsendQueryPrepared(conn_, it->second.c_str(), int(params.size()), wire.values.data(), nullptr, nullptr, 0));
    Result r = receive();
    ExecStatusType st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) fail(r.get());
    return r;
}

}  // namespace qv::pg
