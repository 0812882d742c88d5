// Deployment settings: what an administrator sets once for an installation rather than what a clerk
// chooses. Read once, on first use; each has a default that works without any setting.
#pragma once

#include <chrono>

namespace qv::deployment {

struct Settings {
    // The longest a whole back-office call may take, however slowly the answer trickles in.
    std::chrono::seconds backofficeDeadline{std::chrono::minutes(5)};
};

// The settings of this installation ("WQUORVELA_BACKOFFICE_DEADLINE" in seconds).
const Settings& settings();

}  // namespace qv::deployment
