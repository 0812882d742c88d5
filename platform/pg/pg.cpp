/*
 * Wraps libpq for the program. A Connection opens a session step by step, sends each statement
 * with bound parameters and waits for the answer in short slices, calling a wait hook between them
 * so windows stay alive; a statement can also be cancelled. A Query runs its SQL through the
 * Connection, checks declared fields against the result's column types, and serves values from
 * layers: pending edits, then an overlay of posted or re-read values, then the libpq result, with
 * a hashed index for finding rows by key. post() writes edits with an UPDATE that is committed
 * only when it changes exactly one row; StoredProc binds and executes through the same Connection.
 */
#include "platform/pg/pg.h"

#include "platform/wait/wait.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/select.h>
#endif

namespace qv::pg {

// Frees the libpq result when the Result that owns it lets go.
void ResultDeleter::operator()(pg_result* r) const { PQclear(r); }

// A null Result counts as zero rows.
int rowCount(const Result& r) { return r ? PQntuples(r.get()) : 0; }

// Looks the column up by name on each call; a missing column, a row out of range and an SQL NULL
// all give nullopt, so NULL and an empty string stay apart. The view points into the result's
// memory and is only valid while r holds it.
std::optional<std::string_view> valueOf(const Result& r, int row, const char* column) {
    const int c = r ? PQfnumber(r.get(), column) : -1;
    if (c < 0 || row < 0 || row >= PQntuples(r.get()) || PQgetisnull(r.get(), row, c)) return std::nullopt;
    return std::string_view(PQgetvalue(r.get(), row, c), size_t(PQgetlength(r.get(), row, c)));
}

namespace {

// Types of bound parameters: text goes as "unknown" so that the server infers it from the context (a
// varchar column, lower(), a function argument), the way a hand-typed literal would be.
Oid paramOid(ParamType t) {
    switch (t) {
    case ParamType::Text: return 0;
    case ParamType::Integer: return 23;
    case ParamType::LargeInt: return 20;
    case ParamType::Float: return 701;
    case ParamType::Boolean: return 16;
    case ParamType::Date: return 1082;
    case ParamType::DateTime: return 1114;
    case ParamType::Oid: return 26;
    }
    // Reached only for a value outside the enum, which then goes as text.
    return 0;
}

// Groups the server's type ids into the field kinds a Query declares; fetch() compares these with
// each declared field, and an id not listed gives nullopt, which fetch() reports as Unknown with
// the id.
std::optional<FieldType> familyOf(Oid oid) {
    switch (oid) {
    case 1043: case 1042: case 19: case 18: return FieldType::String;
    case 25: case 114: case 3802: case 142: return FieldType::Memo;
    case 21: case 23: return FieldType::Integer;
    case 20: return FieldType::LargeInt;
    case 700: case 701: case 1700: return FieldType::Float;
    case 16: return FieldType::Boolean;
    case 1082: return FieldType::Date;
    case 1114: case 1184: return FieldType::DateTime;
    default: return std::nullopt;
    }
}

// Strips trailing newlines, carriage returns and spaces, which libpq's messages end with.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// The message a user can act on: the server's primary text when there is one, else libpq's own.
std::string errorText(PGconn* conn, const PGresult* r) {
    if (r) {
        // Tried first because it is the bare message, without the severity prefix and extra lines
        // of the full text.
        if (const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY)) return primary;
        std::string m = trimmed(PQresultErrorMessage(r));
        if (!m.empty()) return m;
    }
    return trimmed(conn ? PQerrorMessage(conn) : "no connection to the server");
}

// An empty string when there is no result or it carries no SQLSTATE, as when sending failed before
// the server answered.
std::string sqlStateOf(const PGresult* r) {
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    return state ? state : "";
}

// Bytes from 0x80 up count as identifier characters, so a UTF-8 encoded letter in a name is taken
// byte by byte as part of it.
bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (unsigned char)c >= 0x80; }
bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }

}  // namespace

// Turns ":name" placeholders into "$n" in one pass; literals, quoted identifiers, comments,
// dollar-quoted bodies and "::" casts are copied unchanged so no colon in them is read as a
// parameter.
ParsedSql parseNamedParams(const std::string& in) {
    ParsedSql out;
    std::string& s = out.sql;
    s.reserve(in.size() + 8);
    const size_t n = in.size();
    size_t i = 0;
    auto copyUntil = [&](size_t end) {
        s.append(in, i, end - i);
        i = end;
    };
    while (i < n) {
        char c = in[i];
        if (c == '\'') {
            // A string literal; E'' strings also take backslash escapes.
            bool escapes = i > 0 && (in[i - 1] == 'E' || in[i - 1] == 'e');
            size_t j = i + 1;
            while (j < n) {
                if (escapes && in[j] == '\\' && j + 1 < n) { j += 2; continue; }
                if (in[j] == '\'') {
                    // Two quotes in a row are an escaped quote, so the literal goes on.
                    if (j + 1 < n && in[j + 1] == '\'') { j += 2; continue; }
                    break;
                }
                ++j;
            }
            // An unterminated literal takes the rest of the input; the min keeps the end at n.
            copyUntil(std::min(n, j + 1));
        } else if (c == '"') {
            size_t j = in.find('"', i + 1);
            copyUntil(j == std::string::npos ? n : j + 1);
        } else if (c == '-' && i + 1 < n && in[i + 1] == '-') {
            size_t j = in.find('\n', i);
            copyUntil(j == std::string::npos ? n : j);
        } else if (c == '/' && i + 1 < n && in[i + 1] == '*') {
            int depth = 0;
            size_t j = i;
            while (j < n) {
                if (in[j] == '/' && j + 1 < n && in[j + 1] == '*') { ++depth; j += 2; continue; }
                if (in[j] == '*' && j + 1 < n && in[j + 1] == '/') { j += 2; if (--depth == 0) break; continue; }
                ++j;
            }
            copyUntil(std::min(n, j));
        } else if (c == '$' && i + 1 < n && (in[i + 1] == '$' || isIdentStart(in[i + 1])) &&
                   !(i > 0 && isIdentChar(in[i - 1]))) {
            // Dollar quoting: $tag$ ... $tag$
            size_t j = i + 1;
            while (j < n && in[j] != '$' && isIdentChar(in[j])) ++j;
            if (j < n && in[j] == '$') {
                std::string tag = in.substr(i, j - i + 1);
                size_t end = in.find(tag, j + 1);
                // The body runs to the next identical tag, e.g. from "$f$" to the next "$f$"; with
                // no closing tag the rest of the input is copied.
                copyUntil(end == std::string::npos ? n : end + tag.size());
            } else {
                copyUntil(j);
            }
        } else if (c == ':' && i + 1 < n && in[i + 1] == ':') {
            // Both colons of a cast are copied together, so "x::text" never yields a parameter
            // named "text".
            copyUntil(i + 2);
        } else if (c == ':' && i + 1 < n && isIdentStart(in[i + 1]) && !(i > 0 && in[i - 1] == ':')) {
            size_t j = i + 1;
            while (j < n && isIdentChar(in[j])) ++j;
            QString name = QString::fromUtf8(in.data() + i + 1, int(j - i - 1));
            auto it = std::find(out.paramNames.begin(), out.paramNames.end(), name);
            // An existing name reuses its number: ":a, :b, :a" gives "$1, $2, $1".
            size_t idx = it - out.paramNames.begin();
            if (it == out.paramNames.end()) out.paramNames.push_back(name);
            s += '$';
            s += std::to_string(idx + 1);
            i = j;
        } else {
            s += c;
            ++i;
        }
    }
    return out;
}

// ---------------------------------------------------------------- Connection

Connection::Connection(const QString& name, QObject* parent) : QObject(parent) { setObjectName(name); }

// Finishes the session directly instead of calling close(), so no connectedChanged is emitted
// while the object is destroyed.
Connection::~Connection() {
    if (conn_) PQfinish(conn_);
}

// A different target closes the connection first; the value it already has changes nothing.
template <class T>
void Connection::retarget(T& field, const T& v) {
    // Setting the value already held leaves an open session and its prepared statements alone.
    if (v == field) return;
    // Closing also forgets the prepared statement names, which belonged to the old session.
    close();
    field = v;
}

void Connection::setServer(const QString& v) { retarget(server_, v); }
void Connection::setPort(int v) { retarget(port_, v); }
void Connection::setDatabase(const QString& v) { retarget(database_, v); }
void Connection::setUsername(const QString& v) { retarget(username_, v); }
void Connection::setPassword(const QString& v) { retarget(password_, v); }

void Connection::setSslMode(SslMode m) {
    if (m == sslMode_) return;
    // Unlike the server or port setters, which close quietly, a change here while open is refused
    // with an error.
    if (isConnected()) throw AppError(objectName() + ": cannot change the SSL mode of an open connection");
    sslMode_ = m;
}

void Connection::setTlsFloor(const TlsFloor& f) {
    if (f == tlsFloor_) return;
    if (isConnected()) throw AppError(objectName() + ": cannot change the TLS floor of an open connection");
    tlsFloor_ = f;
}

void Connection::setDisconnectedMode(bool on) {
    disconnectedMode_ = on;
    // With no holds the session ends now; otherwise the last release() ends it.
    if (on && holds_ == 0) close();
}

bool Connection::isConnected() const { return conn_ != nullptr; }

// False while closed, as well as for a plain-text session.
bool Connection::usesSsl() const { return conn_ && PQsslInUse(conn_); }

namespace {

// One connection attempt: the connection, or nullptr and libpq's reason. It is made step by step, so that
// the wait hook runs meanwhile (the windows repaint while a server takes its time), and given up after the
// connect time-out, which libpq leaves to whoever drives the steps.
PGconn* attempt(const std::vector<std::pair<std::string, std::string>>& params, std::string& error, int timeoutSeconds,
                const std::function<void()>& hook) {
    // Parallel key and value arrays, each ended by a null entry as PQconnectStartParams needs; the
    // pointers stay valid because params outlives the attempt.
    std::vector<const char*> k, v;
    for (const auto& [key, value] : params) {
        k.push_back(key.c_str());
        v.push_back(value.c_str());
    }
    k.push_back(nullptr);
    v.push_back(nullptr);
    // The final 0 makes libpq take dbname literally rather than parse it as a connection string.
    PGconn* c = PQconnectStartParams(k.data(), v.data(), 0);
    if (!c) {
        error = "out of memory";
        return nullptr;
    }
    // A time-out of zero or less still gives up after an hour.
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds > 0 ? timeoutSeconds : 3600);
    // Polling starts as if the last step asked to write, which is how libpq expects the first
    // PQconnectPoll to be reached.
    PostgresPollingStatusType step = PGRES_POLLING_WRITING;
    while (PQstatus(c) != CONNECTION_BAD && step != PGRES_POLLING_OK && step != PGRES_POLLING_FAILED) {
        if (step == PGRES_POLLING_READING || step == PGRES_POLLING_WRITING) {
            fd_set set;
            FD_ZERO(&set);
            const int sock = PQsocket(c);
            FD_SET(sock, &set);
            timeval slice{0, 50 * 1000};
            // Waits up to 50 ms for the socket to become readable or writable, whichever the last
            // step asked for.
            const int n = select(sock + 1, step == PGRES_POLLING_READING ? &set : nullptr,
                                 step == PGRES_POLLING_WRITING ? &set : nullptr, nullptr, &slice);
            // Only a slice that passes with nothing ready runs the hook and checks the deadline; a
            // ready socket or a select error goes straight on to the next poll step.
            if (n == 0) {
                if (hook) {
                    // The hook runs inside a wait scope; exec and execPrepared check
                    // qv::wait::inside() and refuse statements while it holds.
                    const qv::wait::Scope inWait;
                    hook();
                }
                if (std::chrono::steady_clock::now() > giveUpAt) {
                    // Host and port are read before PQfinish frees the connection they belong to.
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
    // Read before PQfinish, which frees the connection holding the message.
    error = trimmed(PQerrorMessage(c));
    PQfinish(c);
    return nullptr;
}

// libpq's words for a server that answered the TLS request with "no": the one refusal after which a
// connection may go on in plain text, since nothing but that request has been sent. (libpq's own
// "prefer" also retries in plain text after a failed handshake or certificate check, and after an
// authentication error over TLS, sending the password again where anyone on the way can read it.)
bool serverHasNoTls(const std::string& error) {
    // Matched on libpq's message text, so only that exact refusal allows a plain-text retry.
    return error.find("server does not support SSL") != std::string::npos;
}

// libpq's texts for a handshake or certificate failure all name one or the other.
bool isTlsFailure(const std::string& error) {
    // Broad on purpose: any message naming SSL or a certificate counts, which also includes the
    // no-TLS refusal, so connectWithFloor checks that one first.
    return error.find("SSL") != std::string::npos || error.find("certificate") != std::string::npos;
}

}  // namespace

// Everything libpq is told for one attempt; only the SSL mode differs between the attempts of one open.
Connection::ConnParams Connection::connParams(const char* sslmode) const {
    // An empty server, user or password and a port of zero are left out so libpq falls back to its
    // defaults; dbname always goes, even when empty.
    ConnParams p;
    if (!server_.isEmpty()) p.emplace_back("host", server_.toStdString());
    if (port_ > 0) p.emplace_back("port", std::to_string(port_));
    p.emplace_back("dbname", database_.toStdString());
    if (!username_.isEmpty()) p.emplace_back("user", username_.toStdString());
    if (!password_.isEmpty()) p.emplace_back("password", password_.toStdString());
    p.emplace_back("sslmode", sslmode);
    if (tlsFloor_.verified && !tlsFloor_.rootCert.isEmpty())
        p.emplace_back("sslrootcert", tlsFloor_.rootCert.toStdString());
    p.emplace_back("connect_timeout", std::to_string(connectTimeout_));
    p.emplace_back("client_encoding", "UTF8");
    p.emplace_back("application_name", "wQuorvela");
    // A server that vanished without closing the connection is noticed by the system within about half a
    // minute, instead of never; sent data left unacknowledged as long ends the connection too.
    p.emplace_back("keepalives", "1");
    // With these numbers a dead peer is noticed after 10 s of silence plus 3 unanswered probes 5 s
    // apart, about 25 s.
    p.emplace_back("keepalives_idle", "10");
    p.emplace_back("keepalives_interval", "5");
    p.emplace_back("keepalives_count", "3");
    // In milliseconds: data sent and not acknowledged within 30 s ends the connection.
    p.emplace_back("tcp_user_timeout", "30000");
    // No statement of the program waits for long behind another session's lock: it fails and says so.
    p.emplace_back("options", "-c lock_timeout=10s");
    return p;
}

// verify-full checks the certificate during the handshake, before the start-up message: a refusal here
// has sent neither the user name nor the password.
PGconn* Connection::connectWithFloor() {
    std::string error;
    // The only mode tried under a floor: there is no plain-text retry and no weaker TLS mode.
    if (PGconn* c = attempt(connParams("verify-full"), error, connectTimeout_, waitHook_)) return c;
    if (serverHasNoTls(error))
        throw AppError(tr("Refused: this installation accepts only verified TLS (sslmode=verify-full) and the "
                          "server offers no TLS; nothing of the sign-in was sent to it.\n%1")
                           .arg(QString::fromStdString(error)));
    if (isTlsFailure(error))
        throw AppError(tr("Refused: this installation accepts only verified TLS (sslmode=verify-full) and the "
                          "server did not pass the check; nothing of the sign-in was sent to it.\n%1")
                           .arg(QString::fromStdString(error)));
    // Any other failure, such as a refused password or an unreachable host, goes up with libpq's
    // own text.
    throw AppError(error);
}

// Both modes first insist on TLS, so that a failed handshake or certificate check ends the attempt.
PGconn* Connection::connectWithMode() {
    std::string error;
    // "require" first, so a TLS handshake that fails ends the open instead of falling back.
    if (PGconn* c = attempt(connParams("require"), error, connectTimeout_, waitHook_)) return c;
    // Only the server's plain "no" to TLS may lead to a plain-text attempt; every other failure is
    // thrown.
    if (!serverHasNoTls(error)) throw AppError(error);
    // Require mode never falls back to plain text.
    if (sslMode_ == SslMode::Require) throw AppError("SSL connection is not allowed");
    // The second attempt sends everything again without TLS; its error, if any, replaces the
    // first.
    if (PGconn* c = attempt(connParams("disable"), error, connectTimeout_, waitHook_)) return c;
    throw AppError(error);
}

void Connection::open() {
    if (conn_) return;
    // Both paths throw on failure, so conn_ stays null and connectedChanged is only emitted for a
    // session that did open.
    conn_ = tlsFloor_.verified ? connectWithFloor() : connectWithMode();
    emit connectedChanged(true);
}

void Connection::close() {
    if (!conn_) return;
    PQfinish(conn_);
    conn_ = nullptr;
    // Prepared statements live in the server session, so their names are dropped with it.
    prepared_.clear();
    emit connectedChanged(false);
}

void Connection::acquire() {
    open();
    // Counted only after open() succeeds, so a failed open leaves the count unchanged.
    ++holds_;
}

void Connection::release() {
    // In disconnected mode the last release ends the session; otherwise it stays open for the next
    // statement.
    if (--holds_ == 0 && disconnectedMode_) close();
}

void Connection::dropIfBroken() {
    // A session libpq marks as bad is closed so the next acquire() opens a new one.
    if (conn_ && PQstatus(conn_) == CONNECTION_BAD) close();
}

// Scoped use of the connection: opens it if needed and keeps it open until the Hold is destroyed,
// even when a statement throws.
Connection::Hold::Hold(Connection& c) : c_(c) { c_.acquire(); }
Connection::Hold::~Hold() { c_.release(); }

void Connection::failSend() {
    // Read before dropIfBroken, which may close the connection that holds the message; the
    // SQLSTATE is empty because no server answer came.
    std::string msg = trimmed(PQerrorMessage(conn_));
    dropIfBroken();
    throw DbError(msg, "");
}

std::chrono::milliseconds Connection::waited() const {
    // Zero while no statement is waiting.
    if (!waitingSince_) return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *waitingSince_);
}

bool Connection::cancel() {
    // False when nothing is running; after the first call, later calls send nothing more but still
    // return true, and the grace still counts from the first.
    if (!conn_ || !waitingSince_) return false;
    if (!cancelledAt_) {
        // PQcancel waits for the server to close its end: one that stopped answering would hold the window,
        // so the request goes from a thread of its own. A refusal shows as the statement going on, which the
        // grace below ends.
        if (PGcancel* c = PQgetCancel(conn_)) {
            // The thread owns the cancel object and frees it; the error text is ignored, since a
            // refused cancel shows as the statement going on.
            std::thread([c] {
                char err[256];
                PQcancel(c, err, int(sizeof err));
                PQfreeCancel(c);
            }).detach();
        }
        cancelledAt_ = std::chrono::steady_clock::now();
    }
    return true;
}

// Collects results until libpq returns null and keeps only the last one; earlier results are freed
// by reset. The clock and cancel mark are set here and cleared by EndWait on every way out,
// including a throw.
Result Connection::receive() {
    Result last;
    waitingSince_ = std::chrono::steady_clock::now();
    cancelledAt_.reset();
    struct EndWait {
        Connection* c;
        ~EndWait() {
            c->waitingSince_.reset();
            c->cancelledAt_.reset();
        }
    } endWait{this};
    for (;;) {
        // While libpq is not busy, PQgetResult does not block, so results are taken until the null
        // that ends the statement.
        while (!PQisBusy(conn_)) {
            PGresult* r = PQgetResult(conn_);
            if (!r) return last;
            last.reset(r);
        }
        // Wait a little for the server, then let the program look after its windows.
        const int sock = PQsocket(conn_);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(sock, &readable);
        timeval slice{0, 50 * 1000};
        const int n = select(sock + 1, &readable, nullptr, nullptr, &slice);
        // Data arrived: libpq reads it, and the loop checks again whether a result is complete.
        if (n > 0) {
            // A broken connection shows in the next PQgetResult as an error result.
            PQconsumeInput(conn_);
            continue;
        }
        // A select error other than an interrupt lets libpq read from the socket so that a failure
        // is recorded on the connection; after it the loop goes on as after an idle slice.
        if (n < 0 && errno != EINTR) PQconsumeInput(conn_);
        // Reached only after a slice with no data or a failed select, at most every 50 ms.
        if (waitHook_) {
            const qv::wait::Scope inWait;
            waitHook_();
        }
        // Stopped by the clerk, and the server did not end the statement: it is not waited for any longer.
        if (cancelledAt_ && std::chrono::steady_clock::now() - *cancelledAt_ > cancelGrace_) {
            // Closing is the only way to stop waiting for a statement the server keeps running;
            // the error carries a fixed SQLSTATE so callers can tell it from other failures.
            close();
            throw DbError(tr("The statement was stopped; the database server did not confirm it in %1 s, so the "
                             "connection to it was closed.")
                              .arg(std::chrono::duration_cast<std::chrono::seconds>(cancelGrace_).count())
                              .toStdString(),
                          "57014");
        }
    }
}

// Called from inside a wait, a statement would go out on a connection that may be waiting for its own: it is
// refused, and whoever asked is told why.
static void refuseInsideWait() {
    // Checked before any Hold, so a refused call neither opens nor counts on the connection.
    if (qv::wait::inside())
        throw DbError(Connection::tr("Another database operation is under way; try again when it has ended.").toStdString(),
                      "");
}

// Runs one statement with bound parameters and returns its result, throwing DbError for any status
// other than command or rows. The Hold opens the connection if needed; each Param gives its type
// id and its text, a null value going as SQL NULL. The pointers point into the callers' Params,
// which must outlive the call.
Result Connection::exec(const std::string& sql, const std::vector<const Param*>& params) {
    refuseInsideWait();
    Hold hold(*this);
    std::vector<Oid> types;
    std::vector<const char*> values;
    for (const Param* p : params) {
        types.push_back(paramOid(p->type()));
        values.push_back(p->rawText() ? p->rawText()->c_str() : nullptr);
    }
    if (!PQsendQueryParams(conn_, sql.c_str(), int(params.size()), types.data(), values.data(), nullptr, nullptr, 0))
        failSend();
    Result r = receive();
    // No result at all is treated as a fatal error.
    ExecStatusType st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        // Message and SQLSTATE are read before dropIfBroken may close the connection they come
        // from.
        std::string msg = errorText(conn_, r.get());
        std::string state = sqlStateOf(r.get());
        dropIfBroken();
        throw DbError(msg, std::move(state));
    }
    return r;
}

// Like exec, but each SQL text is prepared once per session and then run by name. The parameter
// types are fixed at preparation, so later calls with the same SQL use the types of the first
// call.
Result Connection::execPrepared(const std::string& sql, const std::vector<const Param*>& params) {
    refuseInsideWait();
    Hold hold(*this);
    std::vector<Oid> types;
    std::vector<const char*> values;
    for (const Param* p : params) {
        types.push_back(paramOid(p->type()));
        values.push_back(p->rawText() ? p->rawText()->c_str() : nullptr);
    }
    auto fail = [this](const PGresult* r) {
        std::string msg = errorText(conn_, r);
        std::string state = sqlStateOf(r);
        dropIfBroken();
        throw DbError(msg, std::move(state));
    };
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
        // Names count up with the map: the first text prepared is "qv_1", the second "qv_2";
        // close() empties the map, so a new session starts again at "qv_1".
        const std::string name = "qv_" + std::to_string(prepared_.size() + 1);
        if (!PQsendPrepare(conn_, name.c_str(), sql.c_str(), int(params.size()), types.data())) failSend();
        Result r = receive();
        if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) fail(r.get());
        // Recorded only after the server confirmed the preparation, so a failed one is tried again
        // next time.
        it = prepared_.emplace(sql, name).first;
    }
    if (!PQsendQueryPrepared(conn_, it->second.c_str(), int(params.size()), values.data(), nullptr, nullptr, 0))
        failSend();
    Result r = receive();
    ExecStatusType st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) fail(r.get());
    return r;
}

// ---------------------------------------------------------------- fields

QString fieldTypeName(FieldType t) {
    // Names used in fetch()'s type mismatch messages.
    switch (t) {
    case FieldType::String: return QStringLiteral("WideString");
    case FieldType::Memo: return QStringLiteral("WideMemo");
    case FieldType::Integer: return QStringLiteral("Integer");
    case FieldType::LargeInt: return QStringLiteral("LargeInt");
    case FieldType::Float: return QStringLiteral("Float");
    case FieldType::Boolean: return QStringLiteral("Boolean");
    case FieldType::Date: return QStringLiteral("Date");
    case FieldType::DateTime: return QStringLiteral("DateTime");
    }
    return {};
}

// No current record (a closed or empty dataset) reads as NULL.
bool FieldRef::isNull() const { return q_.cur_ < 0 || q_.isNull(q_.cur_, col_); }

// Without a current record the view is empty.
std::string_view FieldRef::raw() const { return q_.cur_ < 0 ? std::string_view() : q_.rawValue(q_.cur_, col_); }

QString FieldRef::asString() const {
    std::string_view v = raw();
    return QString::fromUtf8(v.data(), qsizetype(v.size()));
}

// Parsed from a copy because the view is not null-terminated; NULL and text that is not a number
// give 0, and "42" gives 42.
std::int64_t FieldRef::asInt64() const {
    if (isNull()) return 0;
    std::string v(raw());
    return std::strtoll(v.c_str(), nullptr, 10);
}

// Read as 64 bits, then narrowed to int.
int FieldRef::asInteger() const { return int(asInt64()); }

double FieldRef::asFloat() const {
    if (isNull()) return 0;
    std::string v(raw());
    return std::strtod(v.c_str(), nullptr);
}

bool FieldRef::asBoolean() const {
    std::string_view v = raw();
    // The server sends booleans as "t" or "f"; "T" and "1" are also taken as true, and NULL or an
    // empty value as false.
    return !v.empty() && (v[0] == 't' || v[0] == 'T' || v[0] == '1');
}

QDate FieldRef::asDate() const {
    if (isNull()) return {};
    // The first ten characters are the date part, so a timestamp value also gives its date.
    return QDate::fromString(asString().left(10), Qt::ISODate);
}

QDateTime FieldRef::asDateTime() const {
    if (isNull()) return {};
    QString s = asString();
    // A ten-character value is a date alone and becomes midnight of that day.
    if (s.size() == 10) return QDateTime(QDate::fromString(s, Qt::ISODate), QTime(0, 0));
    // The server writes a space between date and time, where the ISO parser expects "T".
    s.replace(QLatin1Char(' '), QLatin1Char('T'));
    return QDateTime::fromString(s, Qt::ISODateWithMs);
}

// Declares fields from a text list: groups split by ";", each ending in a kind and optionally "
// req". For "id, qty integer req; name text(40)" the first group ends in " req" (required), then "
// integer", so id and qty become required Integer fields; the second matches no kind word, "
// text(" is found at 4, and mid(10, 13 - 4 - 7) reads "40", so name is a String of size 40.
void declareFields(Query& q, const char* list) {
    const QStringList groups = QString::fromUtf8(list).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString g : groups) {
        g = g.trimmed();
        if (g.isEmpty()) continue;
        bool required = false;
        if (g.endsWith(QLatin1String(" req"))) {
            required = true;
            g.chop(4);
        }
        struct Kind { const char* word; FieldType type; };
        // " 64-bit integer" must come before " integer", which it also ends with; the first match
        // wins.
        static const Kind kinds[] = {{" 64-bit integer", FieldType::LargeInt}, {" long text", FieldType::Memo},
                                     {" integer", FieldType::Integer},        {" float", FieldType::Float},
                                     {" bool", FieldType::Boolean},           {" datetime", FieldType::DateTime},
                                     {" date", FieldType::Date}};
        FieldType type = FieldType::String;
        int size = 0;
        bool matched = false;
        for (const Kind& k : kinds) {
            if (g.endsWith(QLatin1String(k.word))) {
                type = k.type;
                g.chop(qsizetype(std::strlen(k.word)));
                matched = true;
                break;
            }
        }
        if (!matched) {
            const qsizetype at = g.lastIndexOf(QLatin1String(" text("));
            // A group with no kind word and no "text(n)" ending is rejected with the group's text.
            if (at < 0 || !g.endsWith(QLatin1Char(')'))) throw AppError(QStringLiteral("Bad field list: ") + g);
            size = g.mid(at + 6, g.size() - at - 7).toInt();
            g.truncate(at);
        }
        // Every comma-separated name in a group gets the same type, size and required flag.
        for (const QString& name : g.split(QLatin1Char(','))) q.declareField(name.trimmed(), type, size, required);
    }
}

// ---------------------------------------------------------------- Query

Query::Query(const QString& name, Connection* connection, QObject* parent)
    : QObject(parent), conn_(connection) {
    setObjectName(name);
}

Query::~Query() = default;

// Every Query error goes up as an AppError prefixed with the query's object name.
void Query::fail(const QString& message) const { throw AppError(objectName() + QStringLiteral(": ") + message); }

// New SQL closes the dataset and drops the table information post() uses. Parameters are rebuilt
// in "$n" order with their declared types, and a value already set on a name that is still present
// carries over.
void Query::setSql(const QStringList& lines) {
    if (isActive()) close();
    tableInfo_.reset();
    sqlLines_ = lines;
    parsed_ = parseNamedParams(lines.join(QLatin1Char('\n')).toStdString());
    std::vector<Param> old = std::move(params_);
    params_.clear();
    for (const QString& n : parsed_.paramNames) {
        auto t = paramTypes_.find(n);
        Param p(n, t == paramTypes_.end() ? ParamType::Text : t->second);
        for (const Param& o : old)
            if (o.name() == n) p.setRawText(o.rawText());
        params_.push_back(std::move(p));
    }
}

void Query::declareParam(const QString& name, ParamType type) {
    // Stored by name so it applies to SQL set later too; an existing parameter of that name is
    // replaced, which clears any value it held.
    paramTypes_[name] = type;
    for (Param& p : params_)
        if (p.name() == name) p = Param(name, type);
}

// Returns the parameter by reference, so values can be set on it; an unknown name fails.
Param& Query::paramByName(const QString& name) {
    for (Param& p : params_)
        if (p.name() == name) return p;
    fail(QStringLiteral("Parameter '%1' not found").arg(name));
}

void Query::declareField(const QString& name, FieldType type, int size, bool required) {
    FieldDef f;
    f.name = name;
    f.type = type;
    f.size = size;
    f.required = required;
    // Appended without a check: a name declared twice keeps both entries, and fieldIndex finds the
    // first.
    fields_.push_back(f);
}

int Query::fieldIndex(const QString& name) const {
    // A linear search by exact name, giving -1 when the field is not declared.
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].name == name) return int(i);
    return -1;
}

void Query::setMaster(Query* master, const QStringList& masterFields) {
    // Only one master link at a time: the earlier connection is cut before a new one is made.
    if (masterConn_) disconnect(masterConn_);
    master_ = master;
    masterFields_ = masterFields;
    if (master_) {
        masterConn_ = connect(master_, &Query::currentChanged, this, [this] {
            if (!isActive()) return;
            // An edit in progress is dropped, not posted, when the master moves.
            state_ = State::Browse;
            pending_.clear();
            // Reached from whatever moved the master (a click in a grid): an error must not unwind through
            // that. A detail that could not follow is closed rather than left showing another record's rows;
            // whoever uses it next opens it again and meets the error there.
            try {
                fetch(std::nullopt);
            } catch (const std::exception&) {
                close();
            }
        });
    }
}

// Each master field name is also the name of a parameter of this query; the master's current value
// goes as raw text, and no current master record or a missing master field gives NULL. paramByName
// fails if the SQL has no such parameter.
void Query::applyMaster() {
    if (!master_) return;
    for (const QString& f : masterFields_) {
        int col = master_->fieldIndex(f);
        Param& p = paramByName(f);
        if (col < 0 || master_->recNo() < 0 || master_->isNull(master_->recNo(), col))
            p.clear();
        else
            p.setRawText(std::string(master_->rawValue(master_->recNo(), col)));
    }
}

std::vector<const Param*> Query::boundParams() const {
    std::vector<const Param*> out;
    // Pointers in params_ order, which is the "$n" order the parser assigned.
    for (const Param& p : params_) out.push_back(&p);
    return out;
}

void Query::setKeyFields(const QStringList& names) {
    keyFields_ = names;
    // The index was built for other columns, so it is rebuilt at the next look-up.
    keyIndexBuilt_ = false;
}

Query::Key Query::keyOf(int row) const {
    Key key;
    // A row out of range gives an empty key.
    if (row < 0 || row >= rows_) return key;
    for (const QString& name : keyFields_) {
        const int col = fieldIndex(name);
        // A key field that is not declared counts as NULL, the same as in rowKeyHash and
        // keyEquals, so all three agree.
        if (col < 0 || isNull(row, col))
            key.emplace_back(std::nullopt);
        else
            key.emplace_back(std::string(rawValue(row, col)));
    }
    return key;
}

namespace {
// FNV-1a over the key's values, each preceded by a null/length marker so that ("ab","c") and ("a","bc")
// differ.
struct KeyHasher {
    // The standard FNV-1a 64-bit offset basis; the multiplier below is the matching prime.
    std::uint64_t h = 1469598103934665603ull;
    void bytes(const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    void value(bool null, std::string_view v) {
        // A NULL's marker is all ones, a length no real value has, so NULL and an empty string
        // hash apart.
        const std::uint64_t len = null ? ~0ull : v.size();
        bytes(&len, sizeof len);
        bytes(v.data(), v.size());
    }
};
}  // namespace

// Must give the same hash as rowKeyHash for a row holding this key; both feed KeyHasher::value in
// key field order with the same NULL handling.
std::uint64_t Query::keyHash(const Key& key) const {
    KeyHasher h;
    for (const auto& v : key) h.value(!v, v ? std::string_view(*v) : std::string_view());
    return h.h;
}

std::uint64_t Query::rowKeyHash(int row) const {
    KeyHasher h;
    for (const QString& name : keyFields_) {
        const int col = fieldIndex(name);
        const bool null = col < 0 || isNull(row, col);
        h.value(null, null ? std::string_view() : rawValue(row, col));
    }
    return h.h;
}

bool Query::keyEquals(int row, const Key& key) const {
    // A key of the wrong length never matches, which also covers keys taken before setKeyFields
    // changed.
    if (key.size() != size_t(keyFields_.size())) return false;
    for (size_t i = 0; i < key.size(); ++i) {
        const int col = fieldIndex(keyFields_[qsizetype(i)]);
        const bool null = col < 0 || isNull(row, col);
        if (null != !key[i]) return false;
        // Compared against rawValue, so pending edits on the row being edited and overlay values
        // count, not just the result as read.
        if (!null && rawValue(row, col) != *key[i]) return false;
    }
    return true;
}

// Chains every row into hash buckets so rowsOfKey walks only the rows sharing a bucket.
void Query::buildKeyIndex() const {
    // Buckets of rows chained through keyNext_: a few bytes a row, where a map would take ten times that
    // beside a list of 200,000 rows.
    size_t buckets = 1;
    while (buckets < size_t(rows_)) buckets <<= 1;
    // The bucket count is a power of two at least as large as the row count, so a mask replaces a
    // modulo: 5 rows give 8 buckets and the mask 7; no rows give a single bucket.
    keyBuckets_.assign(buckets, -1);
    keyNext_.assign(size_t(rows_), -1);
    // Built from the last row up, so that each chain runs in row order.
    for (int r = rows_ - 1; r >= 0; --r) {
        // The new row goes in front of the chain; since rows are added from the last one up, each
        // chain ends up in ascending row order.
        int& head = keyBuckets_[size_t(rowKeyHash(r) & (buckets - 1))];
        keyNext_[size_t(r)] = head;
        head = r;
    }
    keyIndexBuilt_ = true;
}

std::vector<int> Query::rowsOfKey(const Key& key) const {
    std::vector<int> rows;
    if (keyFields_.isEmpty() || rows_ == 0) return rows;
    if (!keyIndexBuilt_) buildKeyIndex();
    // Different keys can share a bucket, so every row on the chain is compared in full; the rows
    // come out in row order.
    for (int r = keyBuckets_[size_t(keyHash(key) & (keyBuckets_.size() - 1))]; r >= 0; r = keyNext_[size_t(r)])
        if (keyEquals(r, key)) rows.push_back(r);
    return rows;
}

// Runs the SQL and installs the new rows, moving to the row holding keepKey if given, else to the
// first row or to -1 when there are none. Any failure throws before the state changes.
void Query::fetch(std::optional<Key> keepKey) {
    applyMaster();
    Result r = conn_->exec(parsed_.sql, boundParams());
    // A statement that returns no row set, such as an UPDATE, is rejected.
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) fail(QStringLiteral("the statement returned no rows"));
    // Check the declared fields against what came back before replacing anything: a failed refresh keeps
    // the rows the user was looking at.
    std::vector<int> cols(fields_.size(), -1);
    const int nf = PQnfields(r.get());
    for (size_t i = 0; i < fields_.size(); ++i) {
        std::string want = fields_[i].name.toStdString();
        for (int c = 0; c < nf; ++c)
            if (want == PQfname(r.get(), c)) { cols[i] = c; break; }
        if (cols[i] < 0) fail(QStringLiteral("Field '%1' not found").arg(fields_[i].name));
        Oid oid = PQftype(r.get(), cols[i]);
        std::optional<FieldType> fam = familyOf(oid);
        if (!fam || *fam != fields_[i].type)
            fail(QStringLiteral("Type mismatch for field '%1', expecting: %2 actual: %3")
                     .arg(fields_[i].name, fieldTypeName(fields_[i].type),
                          fam ? fieldTypeName(*fam) : QStringLiteral("Unknown(%1)").arg(oid)));
    }
    // The checks have passed, so the old result, overlay, edits and index give way only now.
    result_ = std::move(r);
    resultCol_ = std::move(cols);
    rows_ = PQntuples(result_.get());
    overlay_.clear();
    pending_.clear();
    keyIndexBuilt_ = false;
    keyBuckets_.clear();
    keyNext_.clear();
    // Built with the rows, so that the first look-up by key after a read costs what the others cost.
    if (!keyFields_.isEmpty()) buildKeyIndex();
    state_ = State::Browse;
    eof_ = false;
    int row = rows_ > 0 ? 0 : -1;
    if (keepKey && rows_ > 0) {
        const std::vector<int> found = rowsOfKey(*keepKey);
        // Several rows may share a key; the first in row order becomes current.
        if (!found.empty()) row = found.front();
    }
    cur_ = row;
    emit opened();
    emit currentChanged(cur_);
}

void Query::open() {
    // An open dataset keeps its rows; refresh() reads them again.
    if (isActive()) return;
    fetch(std::nullopt);
}

void Query::close() {
    if (!isActive()) return;
    // Each piece of state fetch() set is reset, so reading values after close sees no current
    // record.
    result_.reset();
    rows_ = 0;
    cur_ = -1;
    eof_ = false;
    keyIndexBuilt_ = false;
    keyBuckets_.clear();
    keyNext_.clear();
    overlay_.clear();
    pending_.clear();
    state_ = State::Inactive;
    emit closed();
    emit currentChanged(-1);
}

void Query::refresh() {
    if (!isActive()) fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
    // A pending edit is written first so the re-read does not throw it away.
    if (state_ == State::Edit) post();
    std::optional<Key> key;
    // The current record is found again by key after the read; without key fields the first row
    // becomes current.
    if (!keyFields_.isEmpty() && cur_ >= 0) key = keyOf(cur_);
    fetch(key);
}

void Query::setKeyRecordSql(const QStringList& lines) {
    // Optional SQL used by refreshKeys() to read records by key; its ":name" parameters may be key
    // field names or the query's own parameters.
    keyRecordSql_ = parseNamedParams(lines.join(QLatin1Char('\n')).toStdString());
}

void Query::setRecNo(int row) {
    // Only -1 through rows_ - 1 are taken; any other row is ignored.
    if (row < -1 || row >= rows_) return;
    // Asked from inside a wait (a screen reader selecting a row while a transfer waits, say): the record moves
    // once the wait is over, to the same invoice even if the rows were read again meanwhile.
    if (qv::wait::inside()) {
        if (row == cur_) return;
        if (row < 0 || keyFields_.isEmpty()) {
            // The row count may have changed by the time the wait ends, so the row is checked
            // again before moving.
            qv::wait::whenIdle(this, [this, row] { if (row < rows_) setRecNo(row); });
            return;
        }
        // The key is taken now, while the row still means the record that was asked for, and
        // looked up again after the wait.
        qv::wait::whenIdle(this, [this, key = keyOf(row)] {
            const std::vector<int> rows = rowsOfKey(key);
            if (!rows.empty()) setRecNo(rows.front());
        });
        return;
    }
    // Cleared even when the row does not change.
    eof_ = false;
    if (row == cur_) return;
    // Moving off a record writes its pending edit first.
    if (state_ == State::Edit) post();
    cur_ = row;
    emit currentChanged(cur_);
}

bool Query::isNull(int row, int col) const {
    // Layers in order: the edit pending on the current row, then the overlay of posted or re-read
    // values, then the result as read.
    if (row == cur_ && state_ == State::Edit) {
        auto p = pending_.find(col);
        if (p != pending_.end()) return !p->second.has_value();
    }
    if (const auto* o = overlay_.find(row, col)) return !o->has_value();
    // The dataset column is mapped to its result column through resultCol_.
    return PQgetisnull(result_.get(), row, resultCol_[col]);
}

std::string_view Query::rawValue(int row, int col) const {
    if (row == cur_ && state_ == State::Edit) {
        auto p = pending_.find(col);
        if (p != pending_.end()) return p->second ? std::string_view(*p->second) : std::string_view();
    }
    if (const auto* o = overlay_.find(row, col)) return *o ? std::string_view(**o) : std::string_view();
    int c = resultCol_[col];
    // A value from the result, as the server sent it in text form.
    return std::string_view(PQgetvalue(result_.get(), row, c), size_t(PQgetlength(result_.get(), row, c)));
}

FieldRef Query::fieldByName(const QString& name) const {
    int col = fieldIndex(name);
    if (col < 0) fail(QStringLiteral("Field '%1' not found").arg(name));
    return FieldRef(*this, col);
}

void Query::edit() {
    if (!isActive()) fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
    if (readOnly_) fail(QStringLiteral("Cannot modify a read-only dataset"));
    if (cur_ < 0) fail(QStringLiteral("Cannot edit an empty dataset"));
    // Already editing: pending values are kept.
    if (state_ == State::Edit) return;
    pending_.clear();
    state_ = State::Edit;
}

void Query::setFieldValue(const QString& name, const QString& value) {
    int col = fieldIndex(name);
    if (col < 0) fail(QStringLiteral("Field '%1' not found").arg(name));
    if (state_ != State::Edit) fail(QStringLiteral("Dataset not in edit or insert mode"));
    // Held as text until post(); reads of the current row see it at once through rawValue.
    pending_[col] = value.toStdString();
}

void Query::setFieldNull(const QString& name) {
    int col = fieldIndex(name);
    if (col < 0) fail(QStringLiteral("Field '%1' not found").arg(name));
    if (state_ != State::Edit) fail(QStringLiteral("Dataset not in edit or insert mode"));
    // An explicit NULL, kept apart from a column that was not changed.
    pending_[col] = std::nullopt;
}

void Query::cancel() {
    pending_.clear();
    if (state_ == State::Edit) state_ = State::Browse;
    // Emitted even when nothing was pending, so views show the record as it is stored.
    emit rowsChanged(cur_, cur_);
}

namespace {
// Doubles each double quote and wraps the name in quotes: a"b becomes "a""b".
std::string quoteIdent(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}
}  // namespace

// Where the current record came from: the table behind the edited columns, the columns of its first
// unique index (when the result carries all of them) and the table's name for each result column.
void Query::loadTableInfo(unsigned tableOid) {
    // Replaced wholly on each call, so data from another table never mixes in.
    tableInfo_ = TableInfo{};
    tableInfo_->oid = tableOid;
    Param oid(QStringLiteral("oid"), ParamType::Oid);
    oid.setAsOid(tableOid);
    Result name = conn_->exec("select quote_ident(n.nspname) || '.' || quote_ident(c.relname) from pg_class c "
                              "join pg_namespace n on n.oid = c.relnamespace where c.oid = $1::oid",
                              {&oid});
    // Exactly one catalog row must describe the table.
    if (PQntuples(name.get()) != 1) fail(QStringLiteral("Cannot find the table to update"));
    tableInfo_->name = PQgetvalue(name.get(), 0, 0);
    Result cols = conn_->exec("select attnum, attname from pg_attribute where attrelid = $1::oid and attnum > 0 and "
                              "not attisdropped",
                              {&oid});
    std::map<int, std::string> attName;
    for (int i = 0; i < PQntuples(cols.get()); ++i)
        attName[std::atoi(PQgetvalue(cols.get(), i, 0))] = PQgetvalue(cols.get(), i, 1);
    // Dataset column -> table column name, for the columns that come straight from that table.
    tableInfo_->columnName.assign(fields_.size(), std::string());
    for (size_t f = 0; f < fields_.size(); ++f) {
        int rc = resultCol_[f];
        // Only columns the result takes directly from this table get a name; computed columns and
        // columns of other tables keep an empty one and cannot be written.
        if (PQftable(result_.get(), rc) == tableOid) {
            auto it = attName.find(PQftablecol(result_.get(), rc));
            if (it != attName.end()) tableInfo_->columnName[f] = it->second;
        }
    }
    // The first unique index with neither a predicate nor expressions, the primary key preferred,
    // the one with the lowest id among the rest.
    Result idx = conn_->exec("select array_to_string(indkey, ' ') from pg_index where indrelid = $1::oid and "
                             "indisunique and indpred is null and indexprs is null "
                             "order by indisprimary desc, indexrelid limit 1",
                             {&oid});
    if (PQntuples(idx.get()) == 1) {
        std::vector<int> keyCols;
        std::string keys = PQgetvalue(idx.get(), 0, 0);
        size_t pos = 0;
        bool all = true;
        // The index columns come as numbers separated by spaces: "1 3" gives 1, then 3.
        while (pos < keys.size()) {
            size_t sp = keys.find(' ', pos);
            int att = std::atoi(keys.substr(pos, sp - pos).c_str());
            pos = sp == std::string::npos ? keys.size() : sp + 1;
            auto name = attName.find(att);
            int found = -1;
            // When several dataset fields map to one table column, the last one is used.
            for (size_t f = 0; name != attName.end() && f < fields_.size(); ++f)
                if (tableInfo_->columnName[f] == name->second) found = int(f);
            if (found < 0) { all = false; break; }
            keyCols.push_back(found);
        }
        // The index is used only when the dataset carries every one of its columns; otherwise
        // post() compares all the table's columns it holds.
        if (all && !keyCols.empty()) tableInfo_->keyFields = keyCols;
    }
}

void Query::post() {
    if (state_ != State::Edit) return;
    // Editing with nothing changed returns to browsing without a statement.
    if (pending_.empty()) {
        state_ = State::Browse;
        return;
    }
    // The table comes from the first pending column; a pending column from another table then has
    // no name here and fails below.
    unsigned tableOid = PQftable(result_.get(), resultCol_[pending_.begin()->first]);
    if (tableOid == InvalidOid) fail(QStringLiteral("Field '%1' cannot be modified").arg(fields_[pending_.begin()->first].name));
    // Catalog information is read once per table and reused until the SQL changes.
    if (!tableInfo_ || tableInfo_->oid != tableOid) loadTableInfo(tableOid);

    std::vector<Param> values;
    values.reserve(pending_.size() + fields_.size());
    std::string sql = "UPDATE " + tableInfo_->name + " SET ";
    bool firstSet = true;
    for (const auto& [col, value] : pending_) {
        const std::string& column = tableInfo_->columnName[col];
        if (column.empty()) fail(QStringLiteral("Field '%1' cannot be modified").arg(fields_[col].name));
        Param p(fields_[col].name, ParamType::Text);
        p.setRawText(value);
        values.push_back(std::move(p));
        // Values are numbered in order, the WHERE values going on from the SET ones: SET "qty" =
        // $1, "note" = $2 WHERE "id" = $3.
        sql += (firstSet ? "" : ", ") + quoteIdent(column) + " = $" + std::to_string(values.size());
        firstSet = false;
    }
    // The record as it was read: by the unique index when there is one, else by every column of the
    // table that the dataset carries.
    std::vector<int> where = tableInfo_->keyFields;
    if (where.empty())
        for (size_t f = 0; f < fields_.size(); ++f)
            if (!tableInfo_->columnName[f].empty()) where.push_back(int(f));
    sql += " WHERE ";
    bool firstWhere = true;
    for (int col : where) {
        sql += firstWhere ? "" : " AND ";
        firstWhere = false;
        const std::string& column = quoteIdent(tableInfo_->columnName[col]);
        const std::optional<std::string>* replaced = overlay_.find(cur_, col);
        // The old value comes from the overlay when an earlier post or re-read changed this cell,
        // else from the result; pending values are never used to find the row.
        bool null = replaced ? !replaced->has_value() : PQgetisnull(result_.get(), cur_, resultCol_[col]);
        if (null) {
            sql += column + " IS NULL";
            continue;
        }
        // The old value: overlay first (an earlier post), then the result.
        std::string old;
        if (replaced)
            old = **replaced;
        else
            old.assign(PQgetvalue(result_.get(), cur_, resultCol_[col]), PQgetlength(result_.get(), cur_, resultCol_[col]));
        Param p(fields_[col].name, ParamType::Text);
        p.setRawText(old);
        values.push_back(std::move(p));
        sql += column + " = $" + std::to_string(values.size());
    }
    std::vector<const Param*> bound;
    for (const Param& p : values) bound.push_back(&p);
    // An UPDATE that would touch other than exactly one row is undone, not just reported: the message alone
    // would leave several rows (or a row someone else changed) overwritten.
    Connection::Hold hold(*conn_);
    conn_->exec("BEGIN");
    int changed = 0;
    try {
        Result r = conn_->exec(sql, bound);
        const char* tuples = PQcmdTuples(r.get());
        // A missing or empty count counts as zero changed rows.
        changed = tuples && *tuples ? std::atoi(tuples) : 0;
        conn_->exec(changed == 1 ? "COMMIT" : "ROLLBACK");
    } catch (...) {
        if (conn_->isConnected()) {
            // The rollback is only tried on a session still open, and its own failure is ignored
            // so the first error is the one thrown.
            try { conn_->exec("ROLLBACK"); } catch (...) {}
        }
        throw;
    }
    // Zero or several rows: the change was rolled back and the edit stays pending, the record
    // still in edit.
    if (changed != 1) throw AppError(QStringLiteral("Update failed. Found %1 records").arg(changed));
    for (auto& [col, value] : pending_) {
        // The written values go to the overlay, so the row shows them without a re-read.
        overlay_.set(rows_, int(fields_.size()), cur_, col, value);
        // A changed key value leaves the index pointing at old hashes, so it is rebuilt at the
        // next look-up.
        if (keyFields_.contains(fields_[size_t(col)].name)) keyIndexBuilt_ = false;
    }
    pending_.clear();
    state_ = State::Browse;
    emit rowsChanged(cur_, cur_);
}

bool Query::refreshCurrentKey() {
    // Without keys or a current record, an active dataset is read whole and false reports that no
    // in-place update was made.
    if (!isActive() || keyFields_.isEmpty() || cur_ < 0) {
        if (isActive()) refresh();
        return false;
    }
    return refreshKeys({keyOf(cur_)});
}

// Reads only the records of the given keys and puts them in place of their rows, returning true;
// when it cannot, it reads the whole dataset and returns false. A pending edit is posted first.
bool Query::refreshKeys(const std::vector<Key>& keys) {
    if (!isActive()) return false;
    if (state_ == State::Edit) post();
    bool keysDeclared = !keyFields_.isEmpty();
    // Every key field must be a declared field, or the whole dataset is read instead.
    for (const QString& name : keyFields_) keysDeclared = keysDeclared && fieldIndex(name) >= 0;
    if (!keysDeclared) {
        refresh();
        return false;
    }
    applyMaster();
    std::vector<Param> keyParams;
    // Key values go as text, like hand-typed literals, and the server infers their types.
    for (const QString& name : keyFields_) keyParams.emplace_back(name, ParamType::Text);
    std::vector<const Param*> bound;
    std::string sql;
    if (keyRecordSql_) {
        sql = keyRecordSql_->sql;
        for (const QString& name : keyRecordSql_->paramNames) {
            // A parameter named after a key field takes that key's value; any other takes the
            // query's own parameter of that name.
            const qsizetype k = keyFields_.indexOf(name);
            if (k >= 0) {
                bound.push_back(&keyParams[size_t(k)]);
                continue;
            }
            const Param* p = nullptr;
            for (const Param& own : params_)
                if (own.name() == name) p = &own;
            if (!p) fail(QStringLiteral("Parameter '%1' not found").arg(name));
            bound.push_back(p);
        }
    } else {
        std::string own = parsed_.sql;
        // Trailing semicolons and blanks are removed so the SQL can stand as a subquery.
        while (!own.empty() && (own.back() == ';' || own.back() == ' ' || own.back() == '\n' || own.back() == '\r'))
            own.pop_back();
        bound = boundParams();
        sql = "select * from (\n" + own + "\n) as q where ";
        for (size_t k = 0; k < keyParams.size(); ++k) {
            bound.push_back(&keyParams[k]);
            // "is not distinct from" matches a NULL key value to NULL, which "=" would not.
            sql += (k ? " and q." : "q.") + quoteIdent(keyFields_[qsizetype(k)].toStdString()) +
                   " is not distinct from $" + std::to_string(bound.size());
        }
    }

    // Each read may bring back records of other keys too (records that change with this one); every key
    // in it is put in place, as long as the dataset holds as many records of it.
    std::vector<int> resultCol(fields_.size(), -1);
    std::vector<int> keyResultCol(keyParams.size(), -1);
    struct Replaced {
        int row;
        std::shared_ptr<pg_result> r;
        int at;
    };
    std::vector<Replaced> replaced;
    for (const Key& key : keys) {
        if (key.size() != keyParams.size()) continue;
        for (size_t k = 0; k < key.size(); ++k) keyParams[k].setRawText(key[k]);
        // The SQL text is the same for every key, so it is prepared once per session; the shared
        // pointer lets every Replaced entry from one read keep that result alive.
        std::shared_ptr<pg_result> r(conn_->execPrepared(sql, bound).release(), ResultDeleter());
        for (size_t f = 0; f < fields_.size(); ++f) {
            // Quoted so that the name must match exactly, case included; a declared field missing
            // from the read falls back to a whole read.
            resultCol[f] = PQfnumber(r.get(), ("\"" + fields_[f].name.toStdString() + "\"").c_str());
            if (resultCol[f] < 0) {
                refresh();
                return false;
            }
        }
        for (size_t k = 0; k < keyParams.size(); ++k) keyResultCol[k] = resultCol[size_t(fieldIndex(keyFields_[qsizetype(k)]))];
        std::map<Key, std::vector<int>> byKey;   // result rows of each key, in result order
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            Key k;
            for (int c : keyResultCol)
                k.push_back(PQgetisnull(r.get(), i, c) ? std::nullopt
                                                       : std::optional<std::string>(std::string(
                                                             PQgetvalue(r.get(), i, c), size_t(PQgetlength(r.get(), i, c)))));
            byKey[k].push_back(i);
        }
        // An empty entry for the asked key, so a record that is gone fails the count check below
        // and the whole dataset is read.
        if (!byKey.count(key)) byKey[key];   // the asked key gone from the server is a change too
        for (const auto& [k, found] : byKey) {
            const std::vector<int> rows = rowsOfKey(k);
            // Records appeared or went (a second matching document, an invoice this list never read): only a
            // whole read puts them in place.
            if (rows.size() != found.size()) {
                refresh();
                return false;
            }
            // Result rows and dataset rows of one key are paired in order: the first result row
            // replaces the first dataset row of the key.
            for (size_t i = 0; i < rows.size(); ++i) replaced.push_back({rows[i], r, found[i]});
        }
    }
    // Values are written only after every key has been read and checked, so a fallback to a whole
    // read leaves no key half replaced.
    for (const Replaced& rep : replaced) {
        for (size_t f = 0; f < fields_.size(); ++f) {
            const int c = PQfnumber(rep.r.get(), ("\"" + fields_[f].name.toStdString() + "\"").c_str());
            std::optional<std::string> v;
            if (!PQgetisnull(rep.r.get(), rep.at, c))
                v = std::string(PQgetvalue(rep.r.get(), rep.at, c), size_t(PQgetlength(rep.r.get(), rep.at, c)));
            overlay_.set(rows_, int(fields_.size()), rep.row, int(f), std::move(v));
        }
    }
    // Signals go out only once all rows hold their new values.
    for (const Replaced& rep : replaced) emit rowsChanged(rep.row, rep.row);
    return true;
}

// ---------------------------------------------------------------- StoredProc

StoredProc::StoredProc(const QString& name, Connection* connection, QObject* parent)
    : QObject(parent), conn_(connection) {
    setObjectName(name);
}

void StoredProc::setSql(const QString& sql) {
    parsed_ = parseNamedParams(sql.toStdString());
    params_.clear();
    // Every parameter starts as text with no value; declareParam changes a type afterwards.
    for (const QString& n : parsed_.paramNames) params_.emplace_back(n, ParamType::Text);
}

void StoredProc::declareParam(const QString& name, ParamType type) {
    for (Param& p : params_)
        if (p.name() == name) p = Param(name, type);
}

Param& StoredProc::paramByName(const QString& name) {
    for (Param& p : params_)
        if (p.name() == name) return p;
    // An unknown name throws, prefixed with the object's name.
    throw AppError(objectName() + QStringLiteral(": Parameter '%1' not found").arg(name));
}

Result StoredProc::execute() {
    std::vector<const Param*> bound;
    for (const Param& p : params_) bound.push_back(&p);
    // Parameters go in the "$n" order the parser gave them; exec throws on failure, so a returned
    // result succeeded.
    return conn_->exec(parsed_.sql, bound);
}

}  // namespace qv::pg
