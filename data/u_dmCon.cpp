/*
 * Builds the data module. makeSignInSet makes both connections and the sign-in datasets as
 * children of this object, and their pointers are copied into members. Then the worker and the
 * grid style sheet are made.
 */
#include "data/u_dmCon.h"

#include "data/signin_set.h"

TdmCon* dmCon = nullptr;

TdmCon::TdmCon(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("dmCon"));

    const qv::data::SignInSet set = qv::data::makeSignInSet(this);
    conQemMob = set.conQemMob;
    conQem = set.conQem;
    dsEmitent = set.dsEmitent;
    dsAplicatieMob = set.dsAplicatieMob;
    dsAplicatieMobEmitent = set.dsAplicatieMobEmitent;
    dsEu = set.dsEu;
    worker = new qv::pg::Worker(this);
    worker->setObjectName(QStringLiteral("dbWorker"));

    GridTableViewStyleSheetDevExpress = qv::grid::devExpressStyleSheet();
}
