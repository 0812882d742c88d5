#include "data/signin_set.h"

#include "data/declared_fields.h"
#include "data/deployment.h"

namespace qv::data {

using namespace qv::pg;

namespace {
Query* makeQuery(const char* name, Connection* con, QObject* parent, const QStringList& sql, const char* fields) {
    auto* q = new Query(QString::fromLatin1(name), con, parent);
    q->setSql(sql);
    declareFields(*q, fields);
    return q;
}
}  // namespace

SignInSet makeSignInSet(QObject* parent) {
    SignInSet s;
    // The directory server and the TLS floor are deployment settings (an empty host leaves it to libpq's
    // PGHOST / service file). The password of "qem" never lives here: libpq takes it from PGPASSWORD or
    // the password file.
    const qv::deployment::Settings& deployment = qv::deployment::settings();
    s.conQemMob = new Connection(QStringLiteral("conQemMob"), parent);
    s.conQemMob->setServer(deployment.directoryHost);
    s.conQemMob->setPort(deployment.directoryPort);
    // libpq reads a service from its environment only; one the settings name is put there unless the
    // environment names its own. Like PGSERVICE, it fills in what the company connection leaves open too.
    if (!deployment.directoryService.isEmpty() && qEnvironmentVariableIsEmpty("PGSERVICE"))
        qputenv("PGSERVICE", deployment.directoryService.toUtf8());
    s.conQemMob->setTlsFloor(deployment.tlsFloor);
    s.conQemMob->setDatabase(QStringLiteral("qem_mob"));
    s.conQemMob->setUsername(QStringLiteral("qem"));
    s.conQemMob->setSslMode(SslMode::Require);
    s.conQemMob->setConnectTimeout(15);

    // Re-pointed at the company's server by each sign-in.
    s.conQem = new Connection(QStringLiteral("conQem"), parent);
    s.conQem->setServer(QStringLiteral("192.168.1.100"));
    s.conQem->setDatabase(QStringLiteral("qem1"));
    s.conQem->setUsername(QStringLiteral("qem"));
    s.conQem->setSslMode(SslMode::Require);
    s.conQem->setConnectTimeout(15);
    s.conQem->setDisconnectedMode(true);
    s.conQem->setTlsFloor(deployment.tlsFloor);

    addSignInQueries(s, parent);
    return s;
}

void addSignInQueries(SignInSet& s, QObject* parent) {
    s.dsEmitent = makeQuery("dsEmitent", s.conQem, parent,
                            {"select *", "from emitent", "where emitent = :pEmitent", "  and operator_parola = :pP", ";"},
                            kEmitentFields);
    s.dsAplicatieMob = makeQuery("dsAplicatieMob", s.conQem, parent,
                                 {"select *", "from aplicatie_mob", "where lower(aplicatie_mob) = lower(:pAplicatieMob)",
                                  "  and activ", ";"},
                                 kAplicatieMobFields);
    s.dsAplicatieMobEmitent =
        makeQuery("dsAplicatieMobEmitent", s.conQem, parent,
                  {"select *", "from aplicatie_mob_emitent", "where emitent = :pEmitent",
                   "  and lower(aplicatie_mob) = lower(:pAplicatieMob)", ";"},
                  kAplicatieMobEmitentFields);
    s.dsEu = makeQuery("dsEu", s.conQem, parent, {"select *", "from eu", ";"}, kEuFields);
}

Query* makeQemMobilQuery(Connection* conQemMob, QObject* parent) {
    return makeQuery("dsQemMobil", conQemMob, parent,
                     {"select *", "from m_firma", "where nume_firma = :pNumeFirma", ";"}, kQemMobilFields);
}

}  // namespace qv::data
