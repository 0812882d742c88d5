/*
 * Rewrites SQL written with ":name" placeholders into the server's "$n" form in one left-to-right
 * pass over the text. Regions where a colon never marks a parameter are copied through whole:
 * string literals, quoted identifiers, line and block comments, dollar-quoted bodies and "::"
 * casts. Only colons in plain SQL text become numbered parameters.
 */
#include "platform/pg/params.h"

#include <algorithm>

#include "platform/pg/internal.h"

namespace qv::pg {

using detail::isIdentChar;
using detail::isIdentStart;

ParsedSql parseNamedParams(const std::string& in) {
    ParsedSql out;
    std::string& s = out.sql;
    s.reserve(in.size() + 8);
    const size_t n = in.size();
    size_t i = 0;
    // Appends in[i, end) to the output and moves i to end; every branch that skips a whole region
    // goes through it, so i only moves forward.
    auto copyUntil = [&](size_t end) {
        s.append(in, i, end - i);
        i = end;
    };
    while (i < n) {
        char c = in[i];
        if (c == '\'') {
            // A string literal; E'' strings also take backslash escapes.
            bool escapes = i > 0 && (in[i - 1] == 'E' || in[i - 1] == 'e');
            size_t j = i + 1;
            while (j < n) {
                if (escapes && in[j] == '\\' && j + 1 < n) { j += 2; continue; }
                if (in[j] == '\'') {
                    // A doubled quote is an escaped quote inside the literal, so 'it''s' stays one
                    // literal instead of ending after "it".
                    if (j + 1 < n && in[j + 1] == '\'') { j += 2; continue; }
                    break;
                }
                ++j;
            }
            // An unterminated literal runs to the end of the input; the min keeps j + 1 from
            // passing n.
            copyUntil(std::min(n, j + 1));
        } else if (c == '"') {
            size_t j = in.find('"', i + 1);
            copyUntil(j == std::string::npos ? n : j + 1);
        } else if (c == '-' && i + 1 < n && in[i + 1] == '-') {
            size_t j = in.find('\n', i);
            copyUntil(j == std::string::npos ? n : j);
        } else if (c == '/' && i + 1 < n && in[i + 1] == '*') {
            int depth = 0;
            size_t j = i;
            while (j < n) {
                if (in[j] == '/' && j + 1 < n && in[j + 1] == '*') { ++depth; j += 2; continue; }
                if (in[j] == '*' && j + 1 < n && in[j + 1] == '/') { j += 2; if (--depth == 0) break; continue; }
                ++j;
            }
            copyUntil(std::min(n, j));
        } else if (c == '$' && i + 1 < n && (in[i + 1] == '$' || isIdentStart(in[i + 1])) &&
                   !(i > 0 && isIdentChar(in[i - 1]))) {
            // Dollar quoting: $tag$ ... $tag$
            size_t j = i + 1;
            while (j < n && in[j] != '$' && isIdentChar(in[j])) ++j;
            if (j < n && in[j] == '$') {
                std::string tag = in.substr(i, j - i + 1);
                size_t end = in.find(tag, j + 1);
                copyUntil(end == std::string::npos ? n : end + tag.size());
            } else {
                // No closing "$" after the tag, so this is not dollar quoting: "$abc" is copied as
                // it stands and scanning goes on after it.
                copyUntil(j);
            }
        } else if (c == ':' && i + 1 < n && in[i + 1] == ':') {
            copyUntil(i + 2);
        } else if (c == ':' && i + 1 < n && isIdentStart(in[i + 1]) && !(i > 0 && in[i - 1] == ':')) {
            size_t j = i + 1;
            while (j < n && isIdentChar(in[j])) ++j;
            QString name = QString::fromUtf8(in.data() + i + 1, int(j - i - 1));
            auto it = std::find(out.paramNames.begin(), out.paramNames.end(), name);
            // A name seen before keeps its first index, so ":a, :b, :a" becomes "$1, $2, $1" with
            // paramNames {a, b}.
            size_t idx = it - out.paramNames.begin();
            if (it == out.paramNames.end()) out.paramNames.push_back(name);
            s += '$';
            s += std::to_string(idx + 1);
            i = j;
        } else {
            s += c;
            ++i;
        }
    }
    return out;
}

}  // namespace qv::pg
