/*
 * Frees libpq results and reads their row count or a named column's text, treating an absent
 * result as empty.
 */
#include "platform/pg/result.h"

#include <libpq-fe.h>

namespace qv::pg {

void ResultDeleter::operator()(pg_result* r) const { PQclear(r); }

int rowCount(const Result& r) { return r ? PQntuples(r.get()) : 0; }

std::optional<std::string_view> valueOf(const Result& r, int row, const char* column) {
    const int c = r ? PQfnumber(r.get(), column) : -1;
    // A missing column, an out-of-range row and SQL null all give nullopt; c < 0 also stops a null
    // result before PQntuples is reached.
    if (c < 0 || row < 0 || row >= PQntuples(r.get()) || PQgetisnull(r.get(), row, c)) return std::nullopt;
    return std::string_view(PQgetvalue(r.get(), row, c), size_t(PQgetlength(r.get(), row, c)));
}

}  // namespace qv::pg
