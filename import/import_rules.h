// Rules of the import window that need no window: plain functions with their own tests.
#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>
#include <string_view>

namespace qv::import {

// A refusal that says nothing about the invoice, only that now is a bad moment (another clerk's transfer
// holds it, the server chose this transfer to break a deadlock, the connection went or the clerk stopped the
// statement) or a bad session (one whose isolation would let the transfer miss another clerk's document): it is logged, never stored against the invoice as its error. An empty state is a failure that
// never reached the server's judgement (no connection, a connection lost on the way).
inline bool transferRefusalIsTransient(std::string_view sqlState) {
    return sqlState.empty()
           || sqlState == "55P03"                 // lock_not_available: waited too long for another transfer
           || sqlState == "40P01"                 // deadlock_detected
           || sqlState == "40001"                 // serialization_failure
           || sqlState == "QV001"                 // the session's isolation is not READ COMMITTED
           || sqlState == "57014"                 // query_canceled: stopped by the clerk
           || sqlState.substr(0, 2) == "08"       // connection_exception
           || sqlState.substr(0, 4) == "57P0";    // the server shutting down or ending this session
}

// How much of an answer has arrived, the way a clerk reads it: "850 KB", "12,4 MB".
inline QString sizeText(std::uint64_t bytes) {
    const QLocale ro(QLocale::Romanian, QLocale::Romania);
    if (bytes < 1024 * 1024) return ro.toString(qulonglong((bytes + 1023) / 1024)) + QStringLiteral(" KB");
    return ro.toString(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

}  // namespace qv::import
