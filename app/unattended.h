// The runs without a window, for the system's scheduler and the administrator's monitoring: they sign in
// as the remembered company and user with the password kept in the credential store, and need no display.
#pragma once

#include <functional>
#include <memory>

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

// The runs without a window, started from inside the application's one event loop (a QCoreApplication
// must exist and run); `done` gets the exit code, once. The object must outlive the loop.
//   fetch(): wquorvela --preia, its lines on standard output (errors on standard error) and in the
//     unattended log file. SIGTERM and SIGINT are honoured from its first line.
//   status(): wquorvela --stare, "De mutat: N · Refuzate: N · In QEM: N" on standard output, or with `json`
//     the counts as one JSON object; the reason it could not sign in on standard error.
// The credential store is asked through the event loop; the database work after it runs inside the
// store's answer, so nothing else waits on the loop meanwhile.
class HeadlessRun {
public:
    HeadlessRun();
    ~HeadlessRun();
    HeadlessRun(const HeadlessRun&) = delete;
    HeadlessRun& operator=(const HeadlessRun&) = delete;
    void fetch(std::function<void(int)> done);
    void status(bool json, std::function<void(int)> done);

private:
    struct State;
    std::unique_ptr<State> d_;
};

}  // namespace qv::app
