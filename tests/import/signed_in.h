// The program as a sign-in leaves it, without going through the dialog: its QEM connection pointed at a
// test database and the signed-in user set. For the import window's tests, after the real start-up.
#pragma once

#include <QString>

#include "data/u_dmCon.h"
#include "platform/pg/pg.h"
#include "testdb.h"

namespace qvtest {

inline void signedInTo(const TempDb& db, const QString& user = QStringLiteral("contabil")) {
    dmCon->conQem->setServer(QString::fromStdString(db.server().host));
    dmCon->conQem->setPort(db.server().port);
    dmCon->conQem->setDatabase(QString::fromStdString(db.name()));
    dmCon->conQem->setSslMode(qv::pg::SslMode::Prefer);
    dmCon->glUser = user;
}

}  // namespace qvtest
