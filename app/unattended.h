// The runs without a window, for the system's scheduler and the administrator's monitoring: they sign in
// as the remembered company and user with the password kept in the credential store, and need no display.
#pragma once

namespace qv::app {

// Exit codes of both runs, after sysexits(3), so that a scheduler can tell "try again later" from "needs a
// person": the systemd unit counts kTryLater as no failure.
enum UnattendedExit {
    kDone = 0,
    kChannelFailed = 1,   // a channel failed or was not fetched (the other was still fetched)
    kTryLater = 75,       // EX_TEMPFAIL: another fetch running, the database or the keyring not reachable
                          // now, the run asked to end (SIGTERM, SIGINT)
    kNeedsPerson = 78,    // EX_CONFIG: not turned on, a password or right that no longer passes, no company
                          // remembered, no config_quorvela row, the database refusing the connection
};

// wquorvela --preia: the fetch run, its lines on standard output (errors on standard error) and in the
// unattended log file. SIGTERM and SIGINT are honoured from its first line. A QCoreApplication must
// exist; its event loop runs while the credential store is asked, and only then.
int runUnattendedFetch();

// wquorvela --stare: "De mutat: N · Refuzate: N · In QEM: N" on standard output, or with `json` the
// counts as one JSON object; the reason it could not sign in on standard error. A QCoreApplication must
// exist.
int runStatus(bool json = false);

}  // namespace qv::app
