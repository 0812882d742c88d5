// The program's windows run their statements on the database worker and say they are done by leaving busy:
// after a click that starts something, a test waits for the whole program to be idle (the worker has handed
// back everything asked of it; the import window and the sign-in dialog are not busy).
#pragma once

#include <QTest>

#include <QtGlobal>

#include <chrono>

#include "data/u_dmCon.h"
#include "import/u_fQuorvelaImportFactCI.h"
#include "signin/u_frmLogin.h"

namespace qvtest {

inline bool programBusy() {
    return (dmCon && dmCon->worker->pending() > 0) || (fQuorvelaImportFactCI && fQuorvelaImportFactCI->isBusy()) ||
           (frmLogin && frmLogin->isSigningIn());
}

inline void waitProgramIdle(std::chrono::milliseconds upTo = std::chrono::minutes(3)) {
    const auto giveUpAt = std::chrono::steady_clock::now() + upTo;
    while (programBusy()) {
        if (std::chrono::steady_clock::now() > giveUpAt) {
            // Used by Qt Test and GoogleTest programs alike: a program that never comes back is a failure
            // either way, and the message says which wait it was.
            qFatal("the program stayed busy for %lld ms", static_cast<long long>(upTo.count()));
        }
        QTest::qWait(5);
    }
}

inline void clickAndWait(QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton);
    waitProgramIdle();
}

}  // namespace qvtest
