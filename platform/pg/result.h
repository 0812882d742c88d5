// What a statement gives back: its rows as libpq holds them, and the error the server reported.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

struct pg_conn;
struct pg_result;

namespace qv::pg {

// An error the server reported, with its SQLSTATE (empty when the connection itself failed), so that a
// caller can tell a refusal that says something about the data from one that only says "try again".
class DbError : public AppError {
public:
    DbError(const std::string& message, std::string sqlState) : AppError(message), sqlState_(std::move(sqlState)) {}
    const std::string& sqlState() const { return sqlState_; }

private:
    std::string sqlState_;
};

// SQLSTATEs of our own, for outcomes the server cannot name. A stop the server never confirmed: the
// statement may still have run to its end, so a caller must find out what happened instead of saying
// "stopped" (57014 is kept for a stop the server confirmed, or one that ended a statement still being sent).
inline constexpr const char* kStopNotConfirmed = "QVC01";

// Owns a libpq result.
struct ResultDeleter { void operator()(pg_result* r) const; };
using Result = std::unique_ptr<pg_result, ResultDeleter>;

// Reading a statement's rows without libpq: how many, and a column's text by name (nullopt for null or a
// column the result does not have).
int rowCount(const Result& r);
std::optional<std::string_view> valueOf(const Result& r, int row, const char* column);

}  // namespace qv::pg
