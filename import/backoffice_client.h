// The client of the Quorvela back office without any window: it asks for invoices (after an id, or by
// date) and bookings, writes what came back to a log sink, and stores successful invoice answers through
// o_quorvela_log_ins. The hidden window TfProc_Quorvela holds one; the unattended fetch, which runs with no
// display, makes its own.
#pragma once

#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "import/backoffice_answer.h"

namespace qv::pg {
class Connection;
class StoredProc;
}  // namespace qv::pg

namespace qv::backoffice {

// What one call did beyond its log lines: whether the answer went to o_quorvela_log_ins, and the
// invoices that function would not keep (one reason each, as logged).
struct CallOutcome {
    bool stored = false;
    QStringList refusals;
    // An invoice answer that was no success (a status other than 200, "status": false, no "status"): why,
    // in one line. Empty when stored, and for bookings.
    QString notStored;
};

class Client : public QObject {
    Q_OBJECT
public:
    // conQem: the company's QEM connection, where the answers are stored.
    explicit Client(qv::pg::Connection* conQem, QObject* parent = nullptr);

    qv::pg::Connection* connection() const { return conQem_; }
    // The connection the answers are stored on from now on (a worker's own, for a run on its thread).
    void setConnection(qv::pg::Connection* conQem);

    // Invoices of one channel ("B2B", "B2C") after the given invoice id, which travels as 64 bits.
    CallOutcome getInvoicesId(qint64 pId, const QString& pBaseUrl, const QString& pUser, const QString& pPassword,
                              const QString& pApiEndPoint);
    // Invoices by invoice date; the answer is stored for the given channel.
    CallOutcome getInvoicesData(QDate pDataIncep, QDate pDataSf, const QString& pBaseUrl, const QString& pUser,
                                const QString& pPassword, const QString& pApiEndPoint);
    // Bookings by date: logged, never stored.
    void getBookings(QDate pDataIncep, QDate pDataSf, const QString& pBaseUrl, const QString& pUser,
                     const QString& pPassword);

    // Where log lines go; without a sink they are dropped.
    void setLog(LogSink sink) { log_ = std::move(sink); }
    const LogSink& logSink() const { return log_; }

    // The waits of every later call; 30 s each unless a caller (a test) wants to give up sooner.
    void setTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds read) {
        connectTimeout_ = connect;
        readTimeout_ = read;
    }
    // The longest a whole call may take, however slowly its answer arrives (0: no limit).
    void setDeadline(std::chrono::milliseconds deadline) { deadline_ = deadline; }
    std::chrono::milliseconds connectTimeout() const { return connectTimeout_; }
    std::chrono::milliseconds readTimeout() const { return readTimeout_; }
    std::chrono::milliseconds deadline() const { return deadline_; }

    // Each call waits for the back office where it is made: a window runs the client on the database
    // worker's thread (see qv::pg::Worker). A stop asked for, from any thread, ends the call under way (it throws qv::http::Stopped, nothing of its answer is
    // stored) and every later one until clearStop().
    void requestStop() { stop_ = true; }
    void clearStop() { stop_ = false; }
    bool stopRequested() const { return stop_; }

signals:
    // How much of the answer has arrived, now and then while a call waits.
    void received(quint64 bytes);

private:
    CallOutcome run(const Call& call);
    QStringList store(std::string body, const QString& apiEndPoint);
    void log(const QString& line) const { if (log_) log_(line); }

    qv::pg::Connection* conQem_;
    qv::pg::StoredProc* o_quorvela_log_ins;
    LogSink log_;
    std::chrono::milliseconds connectTimeout_{std::chrono::seconds(30)};
    std::chrono::milliseconds readTimeout_{std::chrono::seconds(30)};
    std::chrono::milliseconds deadline_{0};
    std::atomic<bool> stop_{false};
};

}  // namespace qv::backoffice
