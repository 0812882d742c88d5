// Rules of the import window that need no window: plain functions with their own tests.
#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>
#include <string_view>

namespace qv::import {

// A refusal that says nothing about the invoice, only that now is a bad moment (another clerk's transfer
// holds it, the server chose this transfer to break a deadlock): it is logged, never stored against the
// invoice as its error.
inline bool transferRefusalIsTransient(std::string_view sqlState) {
    return sqlState == "55P03"      // lock_not_available: waited too long for another transfer
           || sqlState == "40P01"   // deadlock_detected
           || sqlState == "40001";  // serialization_failure
}

// How much of an answer has arrived, the way a clerk reads it: "850 KB", "12,4 MB".
inline QString sizeText(std::uint64_t bytes) {
    const QLocale ro(QLocale::Romanian, QLocale::Romania);
    if (bytes < 1024 * 1024) return ro.toString(qulonglong((bytes + 1023) / 1024)) + QStringLiteral(" KB");
    return ro.toString(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

}  // namespace qv::import
