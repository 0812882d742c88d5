// The sign-in's checks without a window: the company found in the directory, the QEM connection pointed at
// it, the user and password checked in emitent, the program's rights in aplicatie_mob and
// aplicatie_mob_emitent, then the company's eu row. The sign-in dialog runs it with what was typed; the
// unattended runs with the remembered company and user and the password kept in the credential store.
#pragma once

#include <QString>

#include <exception>

#include "data/signin_set.h"

namespace qv::signin {

// What a sign-in learns, as far as it got.
struct SignInFields {
    bool checked = false;   // company, password and rights passed: the fields below up to euPL are set
    QString user, userPass, dataBase, userRol, euPL;
    bool euRead = false;    // the eu row was read too: jasIP and jasProtocol are set
    QString jasIP, jasProtocol;
};

// Throws AppError with the clerk's message ("Companie inexistenta", "User, Password eronate",
// "Aplicatia X nu este disponibila", "... pentru user-ul Y") or the database's text. `out` is filled as
// far as the sequence got, also when it throws. The one-shot queries are closed again either way;
// dsAplicatieMobEmitent and dsEu stay open.
void signIn(const qv::data::SignInSet& set, qv::pg::Query& dsQemMobil, const QString& company, const QString& user,
            const QString& password, const QString& applicationName, SignInFields& out);

// The sign-in as one job of the database worker: connections and datasets of its own, made from the
// settings of the window's definitions, so nothing a window holds is touched on the worker's thread.
// `directory` is the connection the worker gave the job (to the directory database).
struct SignInAttempt {
    SignInFields fields;              // as far as it got
    qv::pg::ConnectionSettings qem;   // the QEM connection as the sign-in re-pointed it
    std::exception_ptr error;         // what ended it; empty when it passed
    bool directoryOverTls = false;    // the directory was reached over TLS
};
SignInAttempt signInJob(qv::pg::Connection& directory, const qv::pg::ConnectionSettings& qem, const QString& company,
                        const QString& user, const QString& password, const QString& applicationName);

}  // namespace qv::signin
