// One synchronous HTTP request over libcurl, and the decoding of an answer's body to UTF-8 text.
// Knows nothing of invoices or of the back office.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "qv_version.h"

namespace qv::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string url;
    std::string method = "POST";
    Headers headers;          // sent exactly as given, in this order
    std::string body;         // bytes; sent only by methods that carry a body
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
    // Ends the transfer once a connection is made and then not a single byte moved, either way, for this
    // long (kept to within about a second). A server that sends slowly but never falls silent this long
    // is waited for; only the deadline bounds it.
    std::chrono::milliseconds readTimeout{std::chrono::seconds(30)};
    // Ends the whole exchange after this long, however slowly the answer keeps coming (0: no such limit).
    std::chrono::milliseconds deadline{0};
    // Looked at while the exchange runs (at least once a second): once it reads true, perform() gives up and
    // throws Stopped. May be set from another thread.
    const std::atomic<bool>* stop = nullptr;
    // Told, now and then, how many bytes of the answer have arrived (on the thread that runs perform()).
    std::function<void(std::uint64_t received)> progress;
};

struct Response {
    int statusCode = 0;
    std::string reasonPhrase;   // may be empty (HTTP/2 has none)
    std::string statusLine;     // "HTTP/1.1 404 Not Found", of the last answer after redirects
    std::string contentType;    // as the server sent it, empty when absent
    std::string body;           // raw bytes, not decoded
};

// The exchange was given up because Request::stop said so.
class Stopped : public AppError {
public:
    using AppError::AppError;
};

// The user agent every request carries.
inline constexpr const char* kUserAgent = "wQuorvela/" QV_VERSION;

// Sends the request and waits for the whole answer. Follows at most 5 redirects; 301, 302 and 303 turn a
// POST into a GET. Any status code is an answer; only transport failures throw, as
// AppError("REST request failed: " + libcurl's text), followed for a time limit by which one it was (the
// silence limit has a text of its own in libcurl's manner); a stop throws Stopped.
Response perform(const Request& request);

// The request's time limits.
enum class TimeLimit { Connect, Silence, Deadline };

// Which limit ended an exchange that libcurl timed out, from how long the whole exchange took: libcurl
// keeps the connect limit and the deadline, the silence limit is perform()'s own.
TimeLimit timedOutBy(const Request& request, std::chrono::milliseconds elapsed);

// The words added to a time-out's text, saying which limit ran out and how long it was.
std::string timeLimitText(const Request& request, TimeLimit limit);

// The charset parameter of a Content-Type value ("" when none), without quotes.
std::string charsetOf(std::string_view contentType);

// What decodeBody does with bytes that are not valid in the charset.
enum class BadBytes {
    Refuse,    // throw AppError: a repaired body would be stored as if the server had sent it
    Replace,   // put U+FFFD in their place, and read a body in an unknown charset as UTF-8: only for showing
};

// The body as UTF-8 text, decoded by the given charset (UTF-8 when empty). A charset is known by its name
// whatever the letter case and "-" or "_" ("utf16le", "UTF_16BE"); a name with a blank, a NUL or another
// control character is unknown. UTF-16 and UTF-32 without a byte order are big-endian unless a
// byte-order mark says otherwise. A leading byte-order mark is dropped, whatever the charset. With
// Refuse, bad bytes and an unknown charset throw AppError with the user's text.
std::string decodeBody(std::string body, std::string_view charset, BadBytes badBytes = BadBytes::Refuse);

// Appends one Unicode code point as UTF-8.
void appendUtf8(std::string& out, std::uint32_t cp);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
// On failure, *badOffset (when given) is the offset of the first byte of the bad sequence.
bool isValidUtf8(std::string_view bytes, std::size_t* badOffset = nullptr);

}  // namespace qv::http
