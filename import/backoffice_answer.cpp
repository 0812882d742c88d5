/*
 * Turns a back-office call into an HTTP POST and judges the answer that comes back. buildRequest
 * picks the path, basic credentials, headers and a JSON body by operation, and requestUrl adds a
 * scheme when the configured base lacks one. On the way back, throwIfServerError stops on any 5xx.
 * handleAnswer then checks the status code and the top-level "status" member, logging as it goes,
 * and notStoredReason puts a refusal into words. One strict, iterative JSON scanner serves every
 * reader: SummarySink picks out "status" and "message", CompactSink rewrites the text without
 * blanks, and scanJsonTokens hands the same tokens to outside sinks.
 */
#include "import/backoffice_answer.h"

#include <QByteArray>

#include <cstdio>
#include <vector>

#include "platform/error.h"
#include "platform/http/http.h"

namespace qv::backoffice {

// ---------------------------------------------------------------- request

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters per started group of three bytes, padding included: 4 bytes reserve
    // (4+2)/3*4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Goes through unsigned char first, so a byte of 0x80 or above becomes 128..255 rather than a
    // negative value that the shift would spread over the high bits.
    auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes make 24 bits, cut into four 6-bit indexes from the top.
        unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two leftover bytes are padded with zero bits to a whole 6-bit index, and the missing
    // characters are written as '='. For "ab", v = 0x616200 gives indexes 24, 22 and 8, so "YWI=".
    // Empty input gives an empty string.
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        unsigned v = byte(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        unsigned v = byte(i) << 16 | byte(i + 1) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string basicCredentials(const QString& user, const QString& password) {
    // The pair is joined with a colon and encoded as UTF-8 before base64, as HTTP basic
    // authentication expects: "u" and "p" give "u:p", then "dTpw".
    QByteArray utf8 = (user + QLatin1Char(':') + password).toUtf8();
    return base64(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

namespace {

// A scheme is letters, digits, "+", "-", "." after a first letter, then "://". Without this test
// "localhost:8080" would pass for a URL with the scheme "localhost".
bool hasScheme(std::string_view url) {
    std::size_t sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(url[0])) return false;
    for (std::size_t i = 1; i < sep; ++i) {
        char c = url[i];
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

}  // namespace

std::string requestUrl(const QString& baseUrl, std::string_view path) {
    // Trimmed as the clerk's config row may carry stray blanks or line breaks around the URL.
    QByteArray utf8 = baseUrl.trimmed().toUtf8();
    std::string url(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    if (!hasScheme(url)) url.insert(0, "http://");
    if (!url.empty() && url.back() == '/') url.pop_back();
    url += '/';
    url += path;
    return url;
}

std::string formatDate(const QDate& d) {
    char buf[32];
    // Fixed widths padded with zeros: year 987, month 3, day 5 gives "0987-03-05". The buffer
    // leaves room for negative or longer years.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year(), d.month(), d.day());
    return buf;
}

std::string invoicesIdBody(std::int64_t id) {
    // The id is written inside a string after ">,": 42 gives {"invoiceId": ">,42"}.
    return "{\"invoiceId\": \">," + std::to_string(id) + "\"}";
}

std::string invoicesDataBody(const QDate& from, const QDate& to) {
    // Both bounds go in unescaped inside an "invoiceDate" object, which holds because formatDate
    // yields only digits and dashes.
    return "{\"invoiceDate\": {\"from\":\"" + formatDate(from) + "\", \"to\":\"" + formatDate(to) + "\"}}";
}

std::string bookingsBody(const QDate& from, const QDate& to) {
    // Same bounds as invoicesDataBody, but at the top level with no "invoiceDate" wrapper.
    return "{\"from\":\"" + formatDate(from) + "\", \"to\":\"" + formatDate(to) + "\"}";
}

qv::http::Request buildRequest(const Call& call) {
    qv::http::Request r;
    r.method = "POST";
    // Bookings has its own path. Both invoice operations share kInvoicesPath and differ only in
    // the body and the API-SOURCE header below.
    r.url = requestUrl(call.baseUrl, call.operation == Operation::Bookings ? kBookingsPath : kInvoicesPath);
    r.headers.emplace_back("Authorization", "Basic " + basicCredentials(call.user, call.password));
    // Only a call by id names its source, taken from call.apiEndPoint as UTF-8.
    if (call.operation == Operation::InvoicesId) {
        QByteArray source = call.apiEndPoint.toUtf8();
        r.headers.emplace_back("API-SOURCE", std::string(source.constData(), static_cast<std::size_t>(source.size())));
    }
    r.headers.emplace_back("Accept", std::string(kAccept));
    r.headers.emplace_back("Accept-Charset", std::string(kAcceptCharset));
    r.headers.emplace_back("Content-Type", std::string(kContentType));
    // Each operation reads its own inputs: from and to are used only by the two date operations,
    // id only by InvoicesId.
    switch (call.operation) {
    case Operation::InvoicesId: r.body = invoicesIdBody(call.id); break;
    case Operation::InvoicesData: r.body = invoicesDataBody(call.from, call.to); break;
    case Operation::Bookings: r.body = bookingsBody(call.from, call.to); break;
    }
    return r;
}

// ---------------------------------------------------------------- JSON

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::uint32_t hex4(const char* p) {
    return static_cast<std::uint32_t>(hexValue(p[0]) << 12 | hexValue(p[1]) << 8 | hexValue(p[2]) << 4 | hexValue(p[3]));
}

// A string's contents (between the quotes, already validated) with its escapes resolved. A lone
// surrogate has no UTF-8 form; it keeps its escape so that nothing is silently replaced.
// With reescape, the result is ready to go back between quotes in compact form.
void unescapeInto(std::string_view raw, std::string& out, bool reescape) {
    // Copies each run of plain characters whole, then handles one escape. With reescape, a raw '/'
    // also ends a run so that it comes out as "\/".
    std::size_t i = 0;
    while (i < raw.size()) {
        std::size_t j = i;
        while (j < raw.size() && raw[j] != '\\' && !(reescape && (raw[j] == '/'))) ++j;
        out.append(raw.data() + i, j - i);
        if (j >= raw.size()) break;
        if (raw[j] == '/') { out += "\\/"; i = j + 1; continue; }
        // The callers pass only text that scanJson has accepted, so a backslash is always followed
        // by a valid escape letter and, for 'u', by four hex digits.
        char e = raw[j + 1];
        i = j + 2;
        char simple = 0;
        switch (e) {
        case '"': simple = '"'; break;
        case '\\': simple = '\\'; break;
        case '/': simple = '/'; break;
        case 'b': simple = '\b'; break;
        case 'f': simple = '\f'; break;
        case 'n': simple = '\n'; break;
        case 'r': simple = '\r'; break;
        case 't': simple = '\t'; break;
        default: break;
        }
        // Without reescape, the character itself goes out. With reescape, the escape is written
        // back in its short form, so "\/" stays "\/".
        if (simple) {
            if (!reescape) { out += simple; continue; }
            switch (simple) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            }
            continue;
        }
        // \uXXXX
        std::uint32_t u = hex4(raw.data() + i);
        i += 4;
        if (u >= 0xD800 && u <= 0xDBFF && i + 6 <= raw.size() && raw[i] == '\\' && raw[i + 1] == 'u') {
            std::uint32_t low = hex4(raw.data() + i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                qv::http::appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 6;
                continue;
            }
        }
        // An unpaired surrogate is copied back as its own six characters. When a high surrogate is
        // followed by some other escape, that escape is left to the next pass of the loop.
        if (u >= 0xD800 && u <= 0xDFFF) {
            out.append(raw.data() + i - 6, 6);
            continue;
        }
        if (reescape) {
            switch (u) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '/': out += "\\/"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
            }
            // Any other control character written as itself would make the text invalid JSON.
            if (u < 0x20) {
                static constexpr char kHex[] = "0123456789abcdef";
                out += "\\u00";
                out += kHex[u >> 4];
                out += kHex[u & 15];
                continue;
            }
        }
        qv::http::appendUtf8(out, u);
    }
}

// A strict JSON scanner (RFC 8259) that reports tokens to a sink without building anything. Iterative,
// so that deep nesting cannot exhaust the stack. Strings, numbers and literals reach the sink as slices
// of the text: strings without their quotes and with escapes untouched.
template <class Sink>
bool scanJson(std::string_view text, Sink& sink) {
    // The whole text must be one value with only blanks around it. Empty text fails, and so does a
    // second value or any trailing character.
    const char* p = text.data();
    const char* const end = p + text.size();
    // Holds '{' or '[' for each open container, innermost last. Its back decides whether a ','
    // leads to a key or a value, and which closer is allowed.
    std::vector<char> stack;
    auto skipBlanks = [&] {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // On '"': leaves p after the closing quote; out = the contents.
    auto scanString = [&](std::string_view& out) -> bool {
        const char* start = ++p;
        for (;;) {
            while (p < end) {
                unsigned char c = static_cast<unsigned char>(*p);
                // Plain characters are skipped in bulk. A raw control character below 0x20 ends
                // the run and is refused.
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++p;
            }
            if (p >= end) return false;
            if (*p == '"') break;
            if (static_cast<unsigned char>(*p) < 0x20) return false;
            // backslash
            if (p + 1 >= end) return false;
            switch (p[1]) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                p += 2;
                break;
            case 'u':
                if (end - p < 6) return false;
                for (int k = 2; k < 6; ++k)
                    if (hexValue(p[k]) < 0) return false;
                p += 6;
                break;
            default:
                return false;
            }
        }
        out = std::string_view(start, static_cast<std::size_t>(p - start));
        ++p;
        return true;
    };
    auto scanNumber = [&](std::string_view& out) -> bool {
        const char* start = p;
        if (*p == '-') ++p;
        if (p >= end) return false;
        // A leading 0 stands alone, so "01" scans as 0 and the following '1' then fails as
        // trailing text or as a missing comma.
        if (*p == '0') {
            ++p;
        } else if (isDigit(*p)) {
            while (p < end && isDigit(*p)) ++p;
        } else {
            return false;
        }
        // A '.' or an exponent must be followed by a digit: "1." and "1e" fail, "1e+5" passes.
        if (p < end && *p == '.') {
            ++p;
            if (p >= end || !isDigit(*p)) return false;
            while (p < end && isDigit(*p)) ++p;
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p < end && (*p == '+' || *p == '-')) ++p;
            if (p >= end || !isDigit(*p)) return false;
            while (p < end && isDigit(*p)) ++p;
        }
        out = std::string_view(start, static_cast<std::size_t>(p - start));
        return true;
    };
    auto scanWord = [&](std::string_view word) -> bool {
        // Only the exact lower-case word matches, so "True" or "nul" fail.
        if (static_cast<std::size_t>(end - p) < word.size() || std::string_view(p, word.size()) != word) return false;
        p += word.size();
        return true;
    };

    // Value means a value must come next; Key means a quoted key and ':' must; AfterValue means a
    // ',', a closer or, at top level, the end.
    enum class State { Value, Key, AfterValue };
    State state = State::Value;
    for (;;) {
        skipBlanks();
        if (state == State::AfterValue) {
            // With nothing open, the single top-level value is done and only the end of the text
            // may follow.
            if (stack.empty()) return p == end;
            if (p >= end) return false;
            if (*p == ',') {
                ++p;
                // After a comma, the next token is a key inside an object and a value inside an
                // array, so "[1,]" and "{"a":1,}" fail on the closer.
                state = stack.back() == '{' ? State::Key : State::Value;
            } else if (*p == '}' && stack.back() == '{') {
                ++p;
                stack.pop_back();
                sink.endObject();
            } else if (*p == ']' && stack.back() == '[') {
                ++p;
                stack.pop_back();
                sink.endArray();
            } else {
                return false;
            }
            continue;
        }
        if (p >= end) return false;
        if (state == State::Key) {
            std::string_view key;
            if (*p != '"' || !scanString(key)) return false;
            skipBlanks();
            if (p >= end || *p != ':') return false;
            ++p;
            sink.key(key);
            state = State::Value;
            continue;
        }
        // A value.
        std::string_view token;
        switch (*p) {
        case '{':
            ++p;
            sink.beginObject();
            skipBlanks();
            // Empty containers close at once and are never pushed, since the Key state that
            // follows '{' would refuse '}'.
            if (p < end && *p == '}') {
                ++p;
                sink.endObject();
                state = State::AfterValue;
            } else {
                stack.push_back('{');
                state = State::Key;
            }
            continue;
        case '[':
            ++p;
            sink.beginArray();
            skipBlanks();
            if (p < end && *p == ']') {
                ++p;
                sink.endArray();
                state = State::AfterValue;
            } else {
                stack.push_back('[');
                state = State::Value;
            }
            continue;
        case '"':
            if (!scanString(token)) return false;
            sink.string(token);
            break;
        case 't':
            if (!scanWord("true")) return false;
            sink.literal("true");
            break;
        case 'f':
            if (!scanWord("false")) return false;
            sink.literal("false");
            break;
        case 'n':
            if (!scanWord("null")) return false;
            sink.literal("null");
            break;
        default:
            // Only a minus or a digit can start a number, so "+1", ".5" and a bare letter fail
            // here.
            if (*p != '-' && !isDigit(*p)) return false;
            if (!scanNumber(token)) return false;
            sink.number(token);
            break;
        }
        state = State::AfterValue;
    }
}

// Notes the top-level object's first "status" and "message" members.
class SummarySink {
public:
    explicit SummarySink(JsonSummary& s) : s_(s) {}
    // depth_ counts open containers. Members of the top-level object sit at depth 1, and only
    // those are looked at.
    void beginObject() {
        if (depth_ == 0) s_.topIsObject = true;
        // A nested object or array given as the value of a noted key records empty text, so such a
        // "status" later fails textToBool.
        if (depth_ == 1) capture("");
        ++depth_;
    }
    void endObject() { --depth_; }
    void beginArray() {
        if (depth_ == 1) capture("");
        ++depth_;
    }
    void endArray() { --depth_; }
    void key(std::string_view raw) {
        if (depth_ != 1) return;
        std::string_view name = raw;
        std::string decoded;
        if (raw.find('\\') != std::string_view::npos) {
            unescapeInto(raw, decoded, false);
            name = decoded;
        }
        // Every key at depth 1 clears pending_ first, so only the value right after "status" or
        // "message" is captured. A repeat of either key is passed over because the first one
        // already filled its slot.
        pending_ = nullptr;
        if (name == "status" && !s_.status) pending_ = &s_.status;
        else if (name == "message" && !s_.message) pending_ = &s_.message;
    }
    void string(std::string_view raw) {
        if (depth_ != 1 || !pending_) return;
        std::string text;
        // Strings are stored unescaped; numbers and literals keep their raw text, such as 1.0 or
        // true.
        unescapeInto(raw, text, false);
        capture(std::move(text));
    }
    void number(std::string_view raw) { if (depth_ == 1) capture(std::string(raw)); }
    void literal(std::string_view word) { if (depth_ == 1) capture(std::string(word)); }

private:
    // Clears pending_ after each value at depth 1, whether it was noted or not.
    void capture(std::string text) {
        if (pending_) *pending_ = std::move(text);
        pending_ = nullptr;
    }
    JsonSummary& s_;
    int depth_ = 0;
    std::optional<std::string>* pending_ = nullptr;
};

class CompactSink {
public:
    // Writes every token back with no blanks: { "a" : [ 1, 2 ] } becomes {"a":[1,2]}. needComma_
    // says whether a completed value comes before, and a key clears it so that its value follows
    // ':' directly.
    explicit CompactSink(std::string& out) : out_(out) {}
    void beginObject() { comma(); out_ += '{'; needComma_ = false; }
    void endObject() { out_ += '}'; needComma_ = true; }
    void beginArray() { comma(); out_ += '['; needComma_ = false; }
    void endArray() { out_ += ']'; needComma_ = true; }
    void key(std::string_view raw) {
        comma();
        quoted(raw);
        out_ += ':';
        needComma_ = false;
    }
    void string(std::string_view raw) { comma(); quoted(raw); needComma_ = true; }
    void number(std::string_view raw) { comma(); out_ += raw; needComma_ = true; }
    void literal(std::string_view word) { comma(); out_ += word; needComma_ = true; }

private:
    void comma() { if (needComma_) out_ += ','; }
    void quoted(std::string_view raw) {
        out_ += '"';
        unescapeInto(raw, out_, true);
        out_ += '"';
    }
    std::string& out_;
    bool needComma_ = false;
};

// Looser than JSON: blanks around the number, a leading '+', and "5." or ".5" all pass, but at
// least one mantissa digit is needed. isZero is true when every mantissa digit is 0, whatever the
// sign or exponent, so "-0.00" and "0e7" are zero.
bool isNumberText(std::string_view s, bool& isZero) {
    std::size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (i < s.size() && blank(s[i])) ++i;
    std::size_t last = s.size();
    while (last > i && blank(s[last - 1])) --last;
    if (i < last && (s[i] == '+' || s[i] == '-')) ++i;
    bool digits = false;
    isZero = true;
    for (; i < last && s[i] >= '0' && s[i] <= '9'; ++i) { digits = true; if (s[i] != '0') isZero = false; }
    if (i < last && s[i] == '.') {
        ++i;
        for (; i < last && s[i] >= '0' && s[i] <= '9'; ++i) { digits = true; if (s[i] != '0') isZero = false; }
    }
    if (!digits) return false;
    if (i < last && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < last && (s[i] == '+' || s[i] == '-')) ++i;
        bool expDigits = false;
        for (; i < last && s[i] >= '0' && s[i] <= '9'; ++i) expDigits = true;
        if (!expDigits) return false;
    }
    // Anything left after the number, as in "1x" or "1 2", fails.
    return i == last;
}

// ASCII-only case folding; bytes outside A-Z compare as they are.
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

QString fromUtf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// On text the scanner refuses, whatever the sink noted before the failure is wiped, so an invalid
// body never yields a status or a message.
JsonSummary summarizeJson(std::string_view text) {
    JsonSummary summary;
    SummarySink sink(summary);
    summary.valid = scanJson(text, sink);
    if (!summary.valid) {
        summary.topIsObject = false;
        summary.status.reset();
        summary.message.reset();
    }
    return summary;
}

std::string compactJson(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    CompactSink sink(out);
    // The scanner's verdict is not used, and on refused text the output stops where scanning
    // stopped. handleAnswer calls this only after summarizeJson has accepted the same body.
    scanJson(text, sink);
    return out;
}

// A number is true unless it is zero: "2" and "-1" are true, "0.0" is false. Otherwise only true
// or false, in any case, pass. Anything else, including null and the empty text a nested value
// leaves, throws AppError.
bool textToBool(const std::string& text) {
    bool zero = false;
    if (isNumberText(text, zero)) return !zero;
    if (equalsNoCase(text, "true")) return true;
    if (equalsNoCase(text, "false")) return false;
    // A control character is shown as its JSON escape: a NUL would end the message there.
    std::string shown;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x20) {
            shown += c;
        } else {
            static constexpr char kHex[] = "0123456789abcdef";
            shown += "\\u00";
            shown += kHex[(c >> 4) & 15];
            shown += kHex[c & 15];
        }
    }
    throw AppError("'" + shown + "' is not a valid boolean value");
}

// ---------------------------------------------------------------- answer

std::string answerText(int statusCode, std::string body, std::string_view charset) {
    using qv::http::BadBytes;
    // The status code alone picks the policy: only a 200 body is decoded with BadBytes::Refuse,
    // and every other code gets BadBytes::Replace.
    return qv::http::decodeBody(std::move(body), charset, statusCode == 200 ? BadBytes::Refuse : BadBytes::Replace);
}

void throwIfServerError(int statusCode, const std::string& reasonPhrase, const std::string& statusLine) {
    // Codes below 500, 4xx included, are left to the caller. For 5xx the status line as received
    // is preferred. Without it, 503 with "Service Unavailable" becomes "HTTP/1.1 503 Service
    // Unavailable", and with no reason just "HTTP/1.1 503".
    if (statusCode < 500) return;
    if (!statusLine.empty()) throw AppError(statusLine);
    throw AppError("HTTP/1.1 " + std::to_string(statusCode) + (reasonPhrase.empty() ? "" : " " + reasonPhrase));
}

bool handleAnswer(Operation operation, const Answer& answer, const LogSink& log) {
    // A 5xx throws before anything is logged. Any other code that is not 200, such as 404 or 302,
    // is logged with its body and returns false.
    throwIfServerError(answer.statusCode, answer.reasonPhrase, answer.statusLine);
    const QString code = QString::number(answer.statusCode);
    const QString reason = fromUtf8(answer.reasonPhrase);
    if (answer.statusCode != 200) {
        log(QStringLiteral("StatusCode = ") + code);
        log(QStringLiteral("StatusText = ") + reason);
        log(QStringLiteral("Content =") + fromUtf8(answer.body));
        return false;
    }
    // Both date operations log the whole answer; a call by id logs nothing at this point.
    const bool byDate = operation != Operation::InvoicesId;
    if (byDate) {
        log(QStringLiteral("StatusCode = ") + code);
        log(QStringLiteral("StatusText = ") + reason);
        log(QStringLiteral("Content ="));
        log(fromUtf8(answer.body));
    }

    const JsonSummary json = summarizeJson(answer.body);
    // Invalid JSON and a top-level value other than an object both throw, unlike a missing
    // "status", which returns false.
    if (!json.valid) throw AppError("Eroare la parsare Json");
    if (!json.topIsObject) throw AppError("Invalid class typecast");
    if (!json.status) {
        log(QStringLiteral("Raspunsul nu are membrul \"status\"; nu s-a salvat nimic"));
        return false;
    }
    // textToBool throws on a status such as "yes" or null, which ends the call here.
    const bool ok = textToBool(*json.status);
    if (byDate) log(QStringLiteral("vStatus = ") + fromUtf8(*json.status));
    // A true status returns true for both invoice operations, while Bookings returns false either
    // way.
    if (ok) return operation != Operation::Bookings;

    // On a false status, a call by id logs the whole body in compact form. The date operations log
    // only the "message" member, or a note that it is missing.
    if (operation == Operation::InvoicesId)
        log(QStringLiteral("vErrMessage = ") + fromUtf8(compactJson(answer.body)));
    else if (json.message)
        log(QStringLiteral("vErrMessage = ") + fromUtf8(*json.message));
    else
        log(QStringLiteral("Raspunsul nu are membrul \"message\""));
    return false;
}

// Parses the body again, and reads "message" only from a valid top-level object and only when it
// is non-empty. A 404 "Not Found" with message "x" gives "HTTP 404 Not Found: x". A 200 with
// status false and no message gives "status false (fara mesaj)".
QString notStoredReason(const Answer& answer) {
    const JsonSummary json = summarizeJson(answer.body);
    // The back office's own words, when it gave any, say more than the status does.
    QString message;
    if (json.valid && json.topIsObject && json.message && !json.message->empty()) message = fromUtf8(*json.message);
    if (answer.statusCode != 200) {
        QString s = QStringLiteral("HTTP %1").arg(answer.statusCode);
        if (!answer.reasonPhrase.empty()) s += QLatin1Char(' ') + fromUtf8(answer.reasonPhrase);
        return message.isEmpty() ? s : s + QStringLiteral(": ") + message;
    }
    // A 200 whose body is invalid JSON also lands here, since summarizeJson clears status for it.
    if (!json.status) return QStringLiteral("raspunsul nu are membrul \"status\"");
    const QString s = QStringLiteral("status %1").arg(fromUtf8(*json.status));
    return message.isEmpty() ? s + QStringLiteral(" (fara mesaj)") : s + QStringLiteral(": ") + message;
}

// ---------------------------------------------------------------- tokens for other readers

bool scanJsonTokens(std::string_view text, JsonTokenSink& sink) { return scanJson(text, sink); }

}  // namespace qv::backoffice
