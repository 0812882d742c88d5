// The hidden window that talks to the Quorvela back office: it asks for invoices (after an id, or by
// date) and bookings, writes what came back to the import log, and stores successful invoice answers
// through o_quorvela_log_ins. Never shown; created once at start-up. The work itself is done by the
// window-less client it holds (qv::backoffice::Client), which the unattended fetch uses alone.
#pragma once

#include <QDate>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>

#include "import/backoffice_client.h"

namespace qv::pg {
class Connection;
}  // namespace qv::pg

class TfProc_Quorvela : public QWidget {
    Q_OBJECT
public:
    // conQem: the company's QEM connection (dmCon's conQem), where the answers are stored.
    explicit TfProc_Quorvela(qv::pg::Connection* conQem, QWidget* parent = nullptr);

    qv::backoffice::Client* client() const { return client_; }

    // Invoices of one channel ("B2B", "B2C") after the given invoice id. The id travels as 64 bits, so
    // ids past the 32-bit range are asked for as themselves.
    qv::backoffice::CallOutcome getInvoicesId(qint64 pId, const QString& pBaseUrl, const QString& pUser,
                                              const QString& pPassword, const QString& pApiEndPoint) {
        return client_->getInvoicesId(pId, pBaseUrl, pUser, pPassword, pApiEndPoint);
    }
    // Invoices by invoice date; the answer is stored for the given channel.
    qv::backoffice::CallOutcome getInvoicesData(QDate pDataIncep, QDate pDataSf, const QString& pBaseUrl,
                                                const QString& pUser, const QString& pPassword,
                                                const QString& pApiEndPoint) {
        return client_->getInvoicesData(pDataIncep, pDataSf, pBaseUrl, pUser, pPassword, pApiEndPoint);
    }
    // Bookings by date: logged, never stored.
    void getBookings(QDate pDataIncep, QDate pDataSf, const QString& pBaseUrl, const QString& pUser,
                     const QString& pPassword) {
        client_->getBookings(pDataIncep, pDataSf, pBaseUrl, pUser, pPassword);
    }

    // Where log lines go (the import window's log box); without a sink they are dropped.
    void setLog(std::function<void(const QString&)> sink) { client_->setLog(std::move(sink)); }

    // The waits of every later call; 30 s each unless a caller (a test) wants to give up sooner.
    void setTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds read) {
        client_->setTimeouts(connect, read);
    }
    // The longest a whole call may take, however slowly its answer arrives (0: no limit).
    void setDeadline(std::chrono::milliseconds deadline) { client_->setDeadline(deadline); }

    // Each call waits for the back office on a thread of its own, the window answering meanwhile. A stop
    // asked for ends the call under way (it throws qv::http::Stopped, nothing of its answer is stored) and
    // every later one until clearStop().
    void requestStop() { client_->requestStop(); }
    void clearStop() { client_->clearStop(); }
    bool stopRequested() const { return client_->stopRequested(); }

signals:
    // How much of the answer has arrived, now and then while a call waits.
    void received(quint64 bytes);

private:
    qv::backoffice::Client* client_;
};

extern TfProc_Quorvela* fProc_Quorvela;
