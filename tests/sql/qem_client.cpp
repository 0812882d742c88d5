/*
 * Wraps one libpq connection for tests. rows, value and number send a statement with text
 * parameters and wait for it; send starts one without waiting, and finish must then be called to
 * read its outcome. Every path passes its result to collect, which turns tuples into rows of
 * optional strings and frees and drains every pending result. On failure it throws DbError
 * carrying the server's primary message and SQLSTATE.
 */
#include "qem_client.h"

namespace qvsql {
namespace {

std::vector<const char*> pointers(const std::vector<Value>& params) {
    std::vector<const char*> out;
    out.reserve(params.size());
    // A null Value becomes a null pointer, which libpq sends as SQL null. The pointers point into
    // params, so params must outlive the call that uses them.
    for (const auto& p : params) out.push_back(p ? p->c_str() : nullptr);
    return out;
}

}  // namespace

Client::Client(const std::string& conninfo) : c_(PQconnectdb(conninfo.c_str())) {
    if (PQstatus(c_) != CONNECTION_OK) {
        // The message is copied before PQfinish frees the connection that owns it.
        std::string msg = PQerrorMessage(c_);
        PQfinish(c_);
        throw std::runtime_error("connection failed: " + msg);
    }
}

Client::~Client() { PQfinish(c_); }

std::vector<Row> Client::rows(const std::string& sql, const std::vector<Value>& params) {
    auto values = pointers(params);
    PGresult* r = PQexecParams(c_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0);
    return collect(r);
}

Value Client::value(const std::string& sql, const std::vector<Value>& params) {
    auto result = rows(sql, params);
    // No row, or a row with no column, gives nullopt, the same as an SQL null.
    if (result.empty() || result.front().empty()) return std::nullopt;
    return result.front().front();
}

long long Client::number(const std::string& sql, const std::vector<Value>& params) {
    Value v = value(sql, params);
    if (!v) throw std::runtime_error("no number from: " + sql);
    return std::stoll(*v);
}

void Client::script(const std::string& sql) { collect(PQexec(c_, sql.c_str())); }

void Client::send(const std::string& sql, const std::vector<Value>& params) {
    auto values = pointers(params);
    if (!PQsendQueryParams(c_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr,
                           0))
        throw std::runtime_error(PQerrorMessage(c_));
}

std::vector<Row> Client::finish() {
    PGresult* r = PQgetResult(c_);
    return collect(r);
}

int Client::backendPid() const { return PQbackendPID(c_); }

std::vector<Row> Client::collect(PGresult* r) {
    const ExecStatusType st = PQresultStatus(r);
    std::vector<Row> out;
    std::string error, state;
    if (st == PGRES_TUPLES_OK) {
        for (int i = 0; i < PQntuples(r); ++i) {
            Row row;
            for (int j = 0; j < PQnfields(r); ++j)
                row.push_back(PQgetisnull(r, i, j) ? Value{} : Value{PQgetvalue(r, i, j)});
            out.push_back(std::move(row));
        }
    } else if (st != PGRES_COMMAND_OK) {
        const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
        // With no primary field on the result, the connection's message is used, and then a fixed
        // text if that is empty too.
        error = primary ? primary : PQerrorMessage(c_);
        if (error.empty()) error = "statement failed";
        const char* sqlState = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        state = sqlState ? sqlState : "";
    }
    PQclear(r);
    while ((r = PQgetResult(c_)) != nullptr) PQclear(r);
    // Thrown only after every result is cleared, so none is leaked.
    if (!error.empty()) throw DbError(error, state);
    return out;
}

}  // namespace qvsql
