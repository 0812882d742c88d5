// One connection to a PostgreSQL server over libpq, used by one thread at a time (the worker's, see
// worker.h). Its statements are plain synchronous calls; only the stop may come from another thread.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/pg/params.h"
#include "platform/pg/result.h"

struct pg_cancel;

namespace qv::pg {

enum class SslMode { Prefer, Require };

// The least a deployment accepts on a connection, whatever SSL mode the program sets. With `verified`,
// the connection is made only over TLS whose certificate chains to the root certificate and names the
// server (libpq's verify-full); a server that cannot meet that is refused before anything of the sign-in
// reaches it.
struct TlsFloor {
    bool verified = false;
    QString rootCert;   // empty: libpq's own (PGSSLROOTCERT, else root.crt in the user's postgresql folder)
    bool operator==(const TlsFloor&) const = default;
};

// Where and how to connect: a plain value, copied when an action starts, so that a worker connects to what
// the window meant even if a sign-in re-points the window's definition meanwhile. An empty server or port 0
// leaves it to libpq's conventions (PGHOST / PGPORT, service file), an empty password to PGPASSWORD /
// ~/.pgpass.
struct ConnectionSettings {
    QString name;   // the component's name, for messages ("conQem")
    QString server, database, username, password;
    int port = 0;
    SslMode sslMode = SslMode::Require;
    TlsFloor tlsFloor;
    int connectTimeout = 15;
    std::chrono::milliseconds cancelGrace{std::chrono::seconds(5)};
    bool operator==(const ConnectionSettings&) const = default;
};

class Connection : public QObject {
    Q_OBJECT
public:
    explicit Connection(const QString& name, QObject* parent = nullptr);
    explicit Connection(const ConnectionSettings& settings, QObject* parent = nullptr);
    ~Connection() override;

    // Definition. Setting a different server, port or database closes the connection first; setting the
    // value it already has does nothing.
    void setServer(const QString& v);
    QString server() const { return s_.server; }
    void setPort(int v);
    int port() const { return s_.port; }
    void setDatabase(const QString& v);
    QString database() const { return s_.database; }
    void setUsername(const QString& v);
    QString username() const { return s_.username; }
    void setPassword(const QString& v);
    // Changing the SSL mode of an open connection is an error; setting the same mode does nothing.
    // Neither mode speaks in plain text to a server whose TLS handshake or certificate check failed (libpq
    // checks the certificate when a root certificate is there): Require then fails, and Prefer goes on
    // without TLS only with a server that answers that it has none.
    void setSslMode(SslMode m);
    SslMode sslMode() const { return s_.sslMode; }
    // The floor under the SSL mode; the same rules as for the mode.
    void setTlsFloor(const TlsFloor& f);
    const TlsFloor& tlsFloor() const { return s_.tlsFloor; }
    void setConnectTimeout(int seconds) { s_.connectTimeout = seconds; }
    int connectTimeout() const { return s_.connectTimeout; }
    // How long a stop asked for may take to be confirmed by the server (see cancel()).
    void setCancelGrace(std::chrono::milliseconds grace) { s_.cancelGrace = grace; }
    // The whole definition, for a connection of the same target made on another thread.
    ConnectionSettings settings() const;

    // Disconnected mode: connected for each operation that needs it and closed again as soon as none
    // holds it. Open datasets keep their rows.
    void setDisconnectedMode(bool on);
    bool disconnectedMode() const { return disconnectedMode_; }

    void open();   // connect now (throws AppError with libpq's text)
    void close();
    bool isConnected() const;
    bool usesSsl() const;     // the open connection is encrypted
    int backendPid() const;   // the server process of the open connection (0 when closed)

    // Keeps the connection open for the length of an operation (in disconnected mode it connects on the
    // first hold and disconnects when the last one ends).
    class Hold {
    public:
        explicit Hold(Connection& c);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
    private:
        Connection& c_;
    };

    // Runs one statement with bound parameters (text format), waiting for it to be sent and answered.
    // Throws DbError carrying the server's primary message (or libpq's text for connection failures). Each
    // statement commits on its own. A statement is never cut by a timer of ours: a server that is gone is
    // found by TCP keepalives and the TCP user time-out, a slow one is waited for, and a stop (cancel())
    // ends it.
    Result exec(const std::string& sql, const std::vector<const Param*>& params = {});
    // The same, through a statement prepared once per connection: for a statement run again and again
    // while the connection is held, whose planning would cost more than its execution.
    Result execPrepared(const std::string& sql, const std::vector<const Param*>& params = {});

    // Asks the statement under way, or the next one, to stop; safe from any thread. Until clearStop() every
    // statement of this connection fails at once. What the statement under way gets:
    // - still being sent: the connection is closed, nothing of it ran, DbError 57014;
    // - running: the server is asked to cancel it; confirmed, DbError 57014 and nothing of it stays;
    //   not confirmed within the grace, the connection is closed and DbError kStopNotConfirmed: it may
    //   have committed all the same, and the caller must look.
    // A cancel request that arrives after its statement ended never reaches another statement: the
    // connection waits for the request's answer (within the grace) before the next statement, or closes.
    void cancel();
    void clearStop();
    bool stopRequested() const { return stop_; }

    // How long the statement under way has waited so far (zero when none waits); from any thread.
    std::chrono::milliseconds waited() const;

signals:
    void connectedChanged(bool connected);

private:
    template <class T>
    void retarget(T& field, const T& v);
    using ConnParams = std::vector<std::pair<std::string, std::string>>;
    ConnParams connParams(const char* sslmode) const;
    struct pg_conn* connectWithFloor();
    struct pg_conn* connectWithMode();
    struct pg_conn* attempt(const ConnParams& params, std::string& error);
    void acquire();
    void release();
    void dropIfBroken();
    void send(bool ok);
    Result receive();
    void settleCancel();
    [[noreturn]] void failSend();
    [[noreturn]] void stoppedWhileSending();

    ConnectionSettings s_;
    bool disconnectedMode_ = false;
    int holds_ = 0;
    struct pg_conn* conn_ = nullptr;
    std::map<std::string, std::string> prepared_;  // SQL -> statement name, for conn_

    // The stop, shared with other threads.
    std::atomic<bool> stop_{false};
    mutable std::mutex cancelMutex_;
    std::shared_ptr<struct pg_cancel> cancelHandle_;   // of conn_, made when it connected
    bool inFlight_ = false;                              // a statement has been sent and not yet answered
    std::atomic<long long> waitingSinceMs_{0};           // steady clock, 0 when none waits
    struct CancelRequest;
    std::shared_ptr<CancelRequest> cancelRequest_;       // the one sent for the statement under way
};

}  // namespace qv::pg
