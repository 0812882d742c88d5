// The real program after its start-up, as a sign-in to <host>:<port>/<db> leaves it (offscreen, as user
// "contabil"). Every message the program would show is echoed to stderr and counted in `failures`: a run
// that showed one measured something other than the work, and its driver says so in its exit code.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>

#include <cstdio>
#include <cstdlib>

#include "app/startup.h"
#include "data/u_dmCon.h"
#include "import/u_fQuorvelaImportFactCI.h"
#include "platform/pg/pg.h"
#include "platform/ui/ui.h"

namespace qvbench {

// Call after the application object exists; `failures` must outlive the program's windows.
inline void startSignedIn(const char* host, const char* port, const char* db, int& failures) {
    qv::ui::setMessageSink([&failures](const QString&, const QString& text) {
        ++failures;
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    });
    createApplicationObjects();
    dmCon->conQem->setServer(QString::fromUtf8(host));
    dmCon->conQem->setPort(std::atoi(port));
    dmCon->conQem->setDatabase(QString::fromUtf8(db));
    dmCon->conQem->setSslMode(qv::pg::SslMode::Prefer);
    dmCon->glUser = QStringLiteral("contabil");
}

// The windows run their statements on the database worker: after starting an action, a driver waits here
// (processing events, as the program's own loop would) until everything asked of the worker is handed back.
inline void waitIdle() {
    while (dmCon->worker->pending() > 0 || (fQuorvelaImportFactCI && fQuorvelaImportFactCI->isBusy()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace qvbench
