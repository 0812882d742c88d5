// The two connections as the program defines them and the sign-in's datasets on them, for the data module
// and for the unattended runs, which sign in with no data module and no window.
#pragma once

#include <QObject>

#include "platform/pg/pg.h"

namespace qv::data {

struct SignInSet {
    qv::pg::Connection* conQemMob = nullptr;   // the directory database
    qv::pg::Connection* conQem = nullptr;      // the company's QEM database, re-pointed by each sign-in
    qv::pg::Query* dsEmitent = nullptr;
    qv::pg::Query* dsAplicatieMob = nullptr;
    qv::pg::Query* dsAplicatieMobEmitent = nullptr;
    qv::pg::Query* dsEu = nullptr;
};

// Made as children of `parent`, with the deployment's directory host and TLS floor.
SignInSet makeSignInSet(QObject* parent);
// The sign-in's datasets on the set's QEM connection, for a set whose connections were made elsewhere.
void addSignInQueries(SignInSet& s, QObject* parent);

// The company's row of the directory (":pNumeFirma"), on the directory connection.
qv::pg::Query* makeQemMobilQuery(qv::pg::Connection* conQemMob, QObject* parent);

}  // namespace qv::data
