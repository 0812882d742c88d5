// Helpers the data layer's files share; not for the rest of the program.
#pragma once

#include <libpq-fe.h>

#include <optional>
#include <string>

#include "platform/pg/params.h"
#include "platform/pg/query.h"

namespace qv::pg::detail {

// Types of bound parameters: text goes as "unknown" so that the server infers it from the context (a
// varchar column, lower(), a function argument), the way a hand-typed literal would be.
inline Oid paramOid(ParamType t) {
    switch (t) {
    case ParamType::Text: return 0;
    case ParamType::Integer: return 23;
    case ParamType::LargeInt: return 20;
    case ParamType::Float: return 701;
    case ParamType::Boolean: return 16;
    case ParamType::Date: return 1082;
    case ParamType::DateTime: return 1114;
    case ParamType::Oid: return 26;
    }
    return 0;
}

inline std::optional<FieldType> familyOf(Oid oid) {
    switch (oid) {
    case 1043: case 1042: case 19: case 18: return FieldType::String;
    case 25: case 114: case 3802: case 142: return FieldType::Memo;
    case 21: case 23: return FieldType::Integer;
    case 20: return FieldType::LargeInt;
    case 700: case 701: case 1700: return FieldType::Float;
    case 16: return FieldType::Boolean;
    case 1082: return FieldType::Date;
    case 1114: case 1184: return FieldType::DateTime;
    default: return std::nullopt;
    }
}

inline std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// The message a user can act on: the server's primary text when there is one, else libpq's own.
inline std::string errorText(PGconn* conn, const PGresult* r) {
    if (r) {
        if (const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY)) return primary;
        std::string m = trimmed(PQresultErrorMessage(r));
        if (!m.empty()) return m;
    }
    return trimmed(conn ? PQerrorMessage(conn) : "no connection to the server");
}

inline std::string sqlStateOf(const PGresult* r) {
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    return state ? state : "";
}

inline bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (unsigned char)c >= 0x80; }
inline bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }

}  // namespace qv::pg::detail
