// The runs without a window, for the system's scheduler and the administrator's monitoring: they sign in
// as the remembered company and user with the password kept in the credential store, and need no display.
#pragma once

namespace qv::app {

// Exit codes of both runs.
enum UnattendedExit { kDone = 0, kChannelFailed = 1, kCouldNotStart = 2 };

// wquorvela --preia: the fetch run, its lines on standard output and in the unattended log file.
// A QCoreApplication must exist.
int runUnattendedFetch();

// wquorvela --stare: "De mutat: N · Refuzate: N · In QEM: N" on standard output; the reason it could not
// sign in on standard error. A QCoreApplication must exist.
int runStatus();

}  // namespace qv::app
