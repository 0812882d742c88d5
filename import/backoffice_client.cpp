/*
 * Runs one back-office call from start to end. Each public get method packs its arguments into a
 * Call and hands it to run. run builds the request, adds the client's timeouts, deadline and stop
 * flag, performs it, and lets handleAnswer decide what is logged and whether the body is kept. A
 * kept body goes to store, which passes it to o_quorvela_log_ins and turns each row it returns
 * into a logged refusal. A server error throws before anything is stored.
 */
#include "import/backoffice_client.h"

#include "platform/http/http.h"
#include "platform/pg/pg.h"

namespace qv::backoffice {

Client::Client(qv::pg::Connection* conQem, QObject* parent) : QObject(parent), conQem_(conQem) {
    setObjectName(QStringLiteral("backofficeClient"));
    // Parented to the client, so it lives as long as the client does; its two parameters are
    // declared once here and filled on each store.
    o_quorvela_log_ins = new qv::pg::StoredProc(QStringLiteral("o_quorvela_log_ins"), conQem, this);
    o_quorvela_log_ins->setSql(QStringLiteral("SELECT * FROM o_quorvela_log_ins(:pjson, :papiendpoint)"));
    o_quorvela_log_ins->declareParam(QStringLiteral("pjson"), qv::pg::ParamType::Text);
    o_quorvela_log_ins->declareParam(QStringLiteral("papiendpoint"), qv::pg::ParamType::Text);
}

void Client::setConnection(qv::pg::Connection* conQem) {
    conQem_ = conQem;
    // The stored procedure holds its own connection, so both are switched together; otherwise
    // answers would still go to the old connection.
    o_quorvela_log_ins->setConnection(conQem);
}

CallOutcome Client::getInvoicesId(qint64 pId, const QString& pBaseUrl, const QString& pUser,
                                  const QString& pPassword, const QString& pApiEndPoint) {
    Call call;
    call.operation = Operation::InvoicesId;
    call.id = pId;
    call.baseUrl = pBaseUrl;
    call.user = pUser;
    call.password = pPassword;
    call.apiEndPoint = pApiEndPoint;
    return run(call);
}

CallOutcome Client::getInvoicesData(QDate pDataIncep, QDate pDataSf, const QString& pBaseUrl, const QString& pUser,
                                    const QString& pPassword, const QString& pApiEndPoint) {
    Call call;
    call.operation = Operation::InvoicesData;
    call.from = pDataIncep;
    call.to = pDataSf;
    call.baseUrl = pBaseUrl;
    call.user = pUser;
    call.password = pPassword;
    call.apiEndPoint = pApiEndPoint;
    return run(call);
}

void Client::getBookings(QDate pDataIncep, QDate pDataSf, const QString& pBaseUrl, const QString& pUser,
                         const QString& pPassword) {
    Call call;
    call.operation = Operation::Bookings;
    call.from = pDataIncep;
    call.to = pDataSf;
    call.baseUrl = pBaseUrl;
    call.user = pUser;
    call.password = pPassword;
    // The outcome is dropped: run writes no notStored reason for Bookings.
    run(call);
}

CallOutcome Client::run(const Call& call) {
    // A stop asked for earlier ends the call before any request is built, and stays in force until
    // clearStop.
    if (stop_) throw qv::http::Stopped("Cererea catre server a fost oprita");
    qv::http::Request request = buildRequest(call);
    request.connectTimeout = connectTimeout_;
    request.readTimeout = readTimeout_;
    request.deadline = deadline_;
    // The request gets the live atomic flag, so a requestStop from another thread reaches a call
    // already under way.
    request.stop = &stop_;
    // Emitted on the thread the call runs on; a window's receiver gets it queued.
    request.progress = [this](std::uint64_t bytes) { emit received(quint64(bytes)); };
    qv::http::Response response = qv::http::perform(request);
    // Checked before the body is decoded: a status of 500 or above throws with its status line,
    // whatever the body holds.
    throwIfServerError(response.statusCode, response.reasonPhrase, response.statusLine);

    std::string text =
        answerText(response.statusCode, std::move(response.body), qv::http::charsetOf(response.contentType));
    // answer.body views text, so text is moved into store only after handleAnswer has read it;
    // notStoredReason runs only on the branch where text was not moved.
    Answer answer{response.statusCode, response.reasonPhrase, response.statusLine, text};
    const bool keep = handleAnswer(call.operation, answer, [this](const QString& line) { log(line); });
    CallOutcome outcome;
    if (keep) {
        outcome.refusals = store(std::move(text), call.apiEndPoint);
        outcome.stored = true;
    } else if (call.operation != Operation::Bookings) {
        outcome.notStored = notStoredReason(answer);
    }
    return outcome;
}

QStringList Client::store(std::string body, const QString& apiEndPoint) {
    qv::pg::Param& pjson = o_quorvela_log_ins->paramByName(QStringLiteral("pjson"));
    pjson.setRawText(std::move(body));
    o_quorvela_log_ins->paramByName(QStringLiteral("papiendpoint")).setAsString(apiEndPoint);
    // An answer can be hundreds of megabytes: it must not stay in the parameter after the call.
    struct Release {
        qv::pg::Param& p;
        ~Release() { p.clear(); }
    } release{pjson};
    // The invoices it could not store come back one per row, each saying which one and why.
    const qv::pg::Result refused = o_quorvela_log_ins->execute();
    QStringList reasons;
    for (int i = 0; i < qv::pg::rowCount(refused); ++i) {
        // A row with no motiv value still counts as a refusal, with empty text.
        const std::string_view why = qv::pg::valueOf(refused, i, "motiv").value_or(std::string_view());
        reasons << QString::fromUtf8(why.data(), qsizetype(why.size()));
        log(reasons.back());
    }
    return reasons;
}

}  // namespace qv::backoffice
