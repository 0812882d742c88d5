// Rules of the transfer into QEM that need no window: plain functions with their own tests.
#pragma once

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

}  // namespace qv::import
