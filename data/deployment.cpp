#include "data/deployment.h"

#include <QtGlobal>

namespace qv::deployment {

namespace {

Settings load() {
    Settings s;
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("WQUORVELA_BACKOFFICE_DEADLINE", &ok);
    if (ok && seconds > 0) s.backofficeDeadline = std::chrono::seconds(seconds);
    return s;
}

}  // namespace

const Settings& settings() {
    static const Settings s = load();
    return s;
}

}  // namespace qv::deployment
