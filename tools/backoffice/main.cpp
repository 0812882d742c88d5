// backoffice_sim: a stand-in for the Quorvela back office's HTTP API on 127.0.0.1.
//
//   POST /v1/backOffice/invoices   {"invoiceId": ">,N"} with API-SOURCE B2B|B2C: the invoices after N
//                                  {"invoiceDate": {"from":"…", "to":"…"}}: the invoices of those days
//   POST /v1/backOffice/bookings   {"from":"…", "to":"…"}: the bookings that start on those days
//
// The first line on stdout is the URL to use ("http://127.0.0.1:PORT"); SIGTERM or SIGINT stops it.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>
#include <cerrno>
#include <cctype>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include "catalogue.h"

namespace {

// Set once by main after a stop signal; every wait in a content provider polls it, so held or
// trickled answers end and the server can stop.
std::atomic<bool> g_stopping{false};

// All command-line settings; built once in main, then only read by the handlers through a const
// reference.
struct Options {
    // 0 asks for any free port.
    int port = 0;
    std::string user = "quorvela";
    std::string password = "quorvela-demo";
    sim::World world;
    // Lets parseOptions tell, whatever the option order, whether to derive B2C ids from the B2B
    // first id.
    bool b2cFirstIdGiven = false;
    // Most invoices per answer to an invoiceId query; parseOptions requires at least 1.
    std::int64_t pageSize = 500;
    // Misbehaviour on request.
    int failStatus = 0;
    std::string failChannel;   // empty: every request fails with failStatus
    bool notJson = false;
    bool statusFalse = false;
    // Redirect status code; 0 turns redirecting off.
    int redirect = 0;
    bool redirectLoop = false;
    // Delay before each answer; 0 for none.
    int slowMs = 0;
    // Serves half the body, then drops the connection.
    bool closeMidBody = false;
    int trickleMs = 0;        // one byte of the body every this many milliseconds
    bool holdMidBody = false; // half the body, then nothing more, the connection kept open
    // Marks the last invoice of each invoiceId answer.
    bool badId = false;
    bool badUtf8 = false;
    bool echo = false;
    // When set, every authorised request that passes the earlier checks gets exactly this text
    // with status 200.
    std::optional<std::string> body;
    std::string contentType = "application/json; charset=utf-8";
    // Length of the padding member on invoice answers; 0 or less adds none.
    std::int64_t padBytes = 0;
    bool verbose = false;
    std::string failContentType = "text/plain";
};

// Printed to stdout on --help and to stderr after any option error.
const char* kUsage = R"(usage: backoffice_sim [options]
  --port N            port on 127.0.0.1 (0, the default: a free one)
  --user U --password P   Basic credentials (quorvela / quorvela-demo)
  --seed N            world seed (1)
  --b2b-count N --b2c-count N   invoices per channel (120 / 80)
  --first-id N        first B2B id (1001); B2C ids start at first-id + 1000000
  --b2c-first-id N    first B2C id
  --page-size N       invoices per answer to ">,N" (500)
  --refuse-every K    every K-th invoice is one the QEM import must refuse
  --odd KINDS         one more invoice per kind (comma-separated, or "all") of the odd content real back
                      offices send: date-empty date-feb30 date-short date-time date-number date-null
                      no-general number-number buyer-number number-null number-long number-nul
                      buyer-surrogate romanian id-string id-fraction id-negative id-zero id-huge id-missing
                      id-duplicate id-shared (B2C, with the first B2B id) rounding mismatch huge
misbehaviour:
  --fail-status CODE  answer every request with this status
  --not-json          answer 200 with an HTML page
  --status-false      answer 200 with "status": false
  --redirect CODE     redirect every request once, to /moved/<path>
  --redirect-loop     with --redirect: redirect to the same path, forever
  --slow MS           wait before answering
  --close-mid-body    close the connection halfway through the body
  --trickle MS        send the body one byte every MS milliseconds
  --hold-mid-body     send half the body, then keep the connection open without sending more
  --bad-id            the last invoice of every answer has an id that is no integer
  --bad-utf8          put a byte that is not UTF-8 into the answer
  --echo              answer with what was received (method, path, headers, body)
  --body TEXT         answer 200 with exactly this body
  --content-type T    Content-Type of the answers (application/json; charset=utf-8)
  --pad-bytes N       add a member "padding" of N characters to invoice answers
  --verbose           log each request to stderr
  --fail-content-type T   Content-Type of the --fail-status answers (text/plain)
  --fail-channel CH   --fail-status only for requests whose API-SOURCE is CH (B2B or B2C)
)";

// Every option error ends the program with exit status 2 after printing the usage.
[[noreturn]] void usageError(const std::string& what) {
    std::cerr << "backoffice_sim: " << what << "\n" << kUsage;
    std::exit(2);
}

// Accepts only text that is wholly a decimal number: empty text or trailing characters stop the
// program, so --seed 12x is refused.
std::int64_t toInt(const std::string& option, const char* text) {
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (!end || *end || end == text) usageError(option + " needs a number, not \"" + text + "\"");
    return v;
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the next argument as this option's value; a value-taking option at the end of
        // the line is an error.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usageError(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") { std::cout << kUsage; std::exit(0); }
        else if (a == "--port") o.port = static_cast<int>(toInt(a, value()));
        else if (a == "--user") o.user = value();
        else if (a == "--password") o.password = value();
        else if (a == "--seed") o.world.seed = static_cast<std::uint64_t>(toInt(a, value()));
        else if (a == "--b2b-count") o.world.b2bCount = toInt(a, value());
        else if (a == "--b2c-count") o.world.b2cCount = toInt(a, value());
        else if (a == "--first-id") o.world.b2bFirstId = toInt(a, value());
        else if (a == "--b2c-first-id") { o.world.b2cFirstId = toInt(a, value()); o.b2cFirstIdGiven = true; }
        else if (a == "--page-size") o.pageSize = toInt(a, value());
        else if (a == "--refuse-every") o.world.refuseEvery = toInt(a, value());
        else if (a == "--odd") {
            // Kinds are appended in order, so repeating --odd adds more and a kind named twice
            // yields two invoices; "all" replaces whatever was gathered before it with every kind.
            const std::string list = value();
            std::size_t at = 0;
            // at <= size lets the kind after the last comma through; a trailing or doubled comma
            // yields an empty kind, which is not in the list and stops the program.
            while (at <= list.size()) {
                const std::size_t comma = std::min(list.find(',', at), list.size());
                const std::string kind = list.substr(at, comma - at);
                if (kind == "all") {
                    o.world.odd = sim::oddKinds();
                } else {
                    const auto& kinds = sim::oddKinds();
                    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
                        usageError("unknown odd invoice \"" + kind + "\" (see --help)");
                    o.world.odd.push_back(kind);
                }
                at = comma + 1;
            }
        }
        else if (a == "--fail-status") o.failStatus = static_cast<int>(toInt(a, value()));
        else if (a == "--not-json") o.notJson = true;
        else if (a == "--status-false") o.statusFalse = true;
        else if (a == "--redirect") o.redirect = static_cast<int>(toInt(a, value()));
        else if (a == "--redirect-loop") o.redirectLoop = true;
        else if (a == "--slow") o.slowMs = static_cast<int>(toInt(a, value()));
        else if (a == "--close-mid-body") o.closeMidBody = true;
        else if (a == "--trickle") o.trickleMs = static_cast<int>(toInt(a, value()));
        else if (a == "--hold-mid-body") o.holdMidBody = true;
        else if (a == "--bad-id") o.badId = true;
        else if (a == "--bad-utf8") o.badUtf8 = true;
        else if (a == "--echo") o.echo = true;
        else if (a == "--body") o.body = value();
        else if (a == "--content-type") o.contentType = value();
        else if (a == "--pad-bytes") o.padBytes = toInt(a, value());
        else if (a == "--verbose") o.verbose = true;
        else if (a == "--fail-content-type") o.failContentType = value();
        else if (a == "--fail-channel") o.failChannel = value();
        else usageError("unknown option " + a);
    }
    // Done after all options are read, so --first-id 5 gives B2C ids from 1000005 wherever it
    // appears.
    if (!o.b2cFirstIdGiven) o.world.b2cFirstId = o.world.b2bFirstId + 1000000;
    if (o.pageSize < 1) usageError("--page-size must be at least 1");
    if (o.world.b2bCount < 0 || o.world.b2cCount < 0) usageError("counts cannot be negative");
    // --redirect-loop alone redirects with 302.
    if (o.redirectLoop && !o.redirect) o.redirect = 302;
    return o;
}

// Error body in the back office's shape, with the message escaped as a JSON string.
std::string statusFalse(const std::string& message) {
    std::string out = "{\"status\": false, \"message\": ";
    sim::appendJsonString(out, message);
    out += '}';
    return out;
}

// Standard base64 with padding, used only to build the expected Authorization header: bits gather
// eight at a time and leave six at a time, and leftover bits are shifted up to a full sextet.
// Example: "ab" gives three characters and one '='.
std::string base64(const std::string& in) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (unsigned char ch : in) {
        bits = bits << 8 | ch;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += kAlphabet[(bits >> count) & 63];
        }
    }
    if (count > 0) out += kAlphabet[(bits << (6 - count)) & 63];
    while (out.size() % 4) out += '=';
    return out;
}

bool checkCredentials(const Options& o, const httplib::Request& req) {
    const std::string expected = "Basic " + base64(o.user + ":" + o.password);
    // The header must equal the expected text exactly, so any other spelling of the scheme or the
    // credentials gets 401.
    return req.get_header_value("Authorization") == expected;
}

// Sleeps in 10 ms steps, so a stop is noticed within about 10 ms and the wait ends early.
void sleepUnlessStopping(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!g_stopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Sends a prepared body, all of it or (when asked) half and then a dropped connection.
void send(const Options& o, httplib::Response& res, int status, std::string body, const std::string& type) {
    // Status is set even when the body is later cut short.
    res.status = status;
    if (o.badUtf8) {
        // Inside the first string value, so the text is still well-formed JSON apart from the byte.
        std::size_t q = body.find("\"message\": \"");
        // Offset 12 is the length of the searched text, so the bytes land just after the opening
        // quote of the message value; a body without a message gets a leading byte instead.
        if (q != std::string::npos) body.insert(q + 12, "Bun\xC3\x28");
        else body.insert(0, "\xFF");
    }
    // Shared because the provider runs after send returns, during the write, and is called
    // repeatedly.
    auto shared = std::make_shared<std::string>(std::move(body));
    // The declared length below stays the full size while at most limit bytes are written.
    const std::size_t limit = o.closeMidBody || o.holdMidBody ? shared->size() / 2 : shared->size();
    const bool hold = o.holdMidBody;
    const int trickle = o.trickleMs;
    res.set_content_provider(
        shared->size(), type,
        [shared, limit, hold, trickle](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (offset >= limit) {
                if (hold) sleepUnlessStopping(24 * 3600 * 1000);   // silent until the simulator stops
                return false;   // drops the connection with the body unfinished
            }
            if (trickle > 0) {
                // Enough to satisfy any "at least one byte per N seconds" rule, never enough to finish.
                sleepUnlessStopping(trickle);
                // One byte per call; a stop ends the answer at once.
                return !g_stopping && sink.write(shared->data() + offset, 1);
            }
            // At most what the library asks for, what remains before limit, and 1 MiB per write.
            const std::size_t n = std::min({length, limit - offset, std::size_t(1) << 20});
            return sink.write(shared->data() + offset, n);
        });
}

void sendJson(const Options& o, httplib::Response& res, int status, std::string body) {
    send(o, res, status, std::move(body), o.contentType);
}

// Accepts ">,N" with N a signed decimal of at most 20 characters that fits a long long. Example:
// ">,1050" gives 1050; ">,-" is refused because strtoll converts nothing.
bool parseAfter(const std::string& text, std::int64_t& after) {
    if (text.size() < 3 || text.compare(0, 2, ">,") != 0) return false;
    const std::string digits = text.substr(2);
    if (digits.empty() || digits.size() > 20) return false;
    // Cleared so that ERANGE below can only come from this call.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(digits.c_str(), &end, 10);
    if (*end || errno == ERANGE) return false;
    // strtoll also accepts leading spaces and a plus sign; checking the first character refuses
    // ">, 5" and ">,+5".
    if (!(std::isdigit(static_cast<unsigned char>(digits[0])) || digits[0] == '-')) return false;
    after = v;
    return true;
}

// Added after the invoices array, before the closing brace the caller writes.
void appendPadding(const Options& o, std::string& out) {
    if (o.padBytes <= 0) return;
    out += ",\n\"padding\": \"";
    out.append(static_cast<std::size_t>(o.padBytes), 'x');
    out += '"';
}

std::string invoicesAnswer(const Options& o, sim::Channel c, std::int64_t from, std::int64_t to) {
    std::string out;
    // About 1100 bytes per invoice plus the padding, so a large answer is not regrown while built.
    out.reserve(static_cast<std::size_t>(to - from) * 1100 + static_cast<std::size_t>(std::max<std::int64_t>(0, o.padBytes)) + 64);
    out += "{\"status\": true, \"message\": \"\", \"invoices\": [";
    for (std::int64_t i = from; i < to; ++i) {
        out += i == from ? "\n" : ",\n";
        // Only the last invoice of the answer is marked; an empty page marks none.
        sim::appendInvoice(out, o.world, c, i, o.badId && i + 1 == to);
    }
    out += "]";
    appendPadding(o, out);
    out += "}";
    return out;
}

// Exact, case-sensitive match; any other text is no channel.
std::optional<sim::Channel> channelOf(const std::string& source) {
    if (source == "B2B") return sim::Channel::B2B;
    if (source == "B2C") return sim::Channel::B2C;
    return std::nullopt;
}

// Both members must be date strings parseDate accepts; a from later than to passes and yields an
// empty list.
bool readRange(const nlohmann::json& j, std::int64_t& from, std::int64_t& to) {
    if (!j.is_object() || !j.contains("from") || !j.contains("to") || !j["from"].is_string() || !j["to"].is_string())
        return false;
    return sim::parseDate(j["from"].get<std::string>(), from) && sim::parseDate(j["to"].get<std::string>(), to);
}

void handleInvoices(const Options& o, const httplib::Request& req, httplib::Response& res, const nlohmann::json& j) {
    // Presence and value are read apart so a missing API-SOURCE is told from an unknown one.
    const bool hasSource = req.has_header("API-SOURCE");
    const std::string source = req.get_header_value("API-SOURCE");
    if (j.contains("invoiceId")) {
        // Channel problems answer 200 with status false in the body.
        if (!hasSource) return sendJson(o, res, 200, statusFalse("Lipseste antetul API-SOURCE (B2B sau B2C)"));
        auto channel = channelOf(source);
        if (!channel)
            return sendJson(o, res, 200, statusFalse("API-SOURCE necunoscut: \"" + source + "\" (se asteapta B2B sau B2C)"));
        std::int64_t after = 0;
        if (!j["invoiceId"].is_string() || !parseAfter(j["invoiceId"].get<std::string>(), after))
            return sendJson(o, res, 200, statusFalse("invoiceId trebuie sa fie de forma \">,N\""));
        const std::int64_t first = sim::firstId(o.world, *channel);
        const std::int64_t count = sim::invoiceCount(o.world, *channel);
        // start is the index after the given id. Example with first id 1001 and 120 invoices:
        // after 1000 gives 0, after 1001 gives 1, after 1120 or more gives 120, an empty page.
        // Paging goes by index, so odd invoices with rewritten ids still come in order.
        std::int64_t start = after < first ? 0 : (after - first >= count ? count : after - first + 1);
        // At most pageSize invoices; the client asks again after the last id it got.
        std::int64_t end = start + std::min(o.pageSize, count - start);
        return sendJson(o, res, 200, invoicesAnswer(o, *channel, start, end));
    }
    if (j.contains("invoiceDate")) {
        std::int64_t from = 0, to = 0;
        // A bad date range is a 400, unlike the channel errors.
        if (!readRange(j["invoiceDate"], from, to))
            return sendJson(o, res, 400, statusFalse("invoiceDate trebuie sa aiba from si to (aaaa-ll-zz)"));
        // The program asks by date without naming a channel: the back office then answers for B2B.
        sim::Channel c = sim::Channel::B2B;
        if (hasSource) {
            auto channel = channelOf(source);
            if (!channel)
                return sendJson(o, res, 200, statusFalse("API-SOURCE necunoscut: \"" + source + "\" (se asteapta B2B sau B2C)"));
            c = *channel;
        }
        std::string out = "{\"status\": true, \"message\": \"\", \"invoices\": [";
        bool any = false;
        const std::int64_t count = sim::invoiceCount(o.world, c);
        // Starts at the first index of the from day, clamped to the count, and stops at the first
        // index past the to day, which holds because invoice days never decrease with the index.
        // Odd invoices are chosen by their index's day even when their date text was changed.
        for (std::int64_t i = std::min(count, sim::firstIndexOnOrAfter(c, from)); i < count && sim::invoiceDay(c, i) <= to;
             ++i) {
            out += any ? ",\n" : "\n";
            any = true;
            sim::appendInvoice(out, o.world, c, i, false);
        }
        out += "]";
        appendPadding(o, out);
        out += "}";
        return sendJson(o, res, 200, std::move(out));
    }
    // Neither member present.
    sendJson(o, res, 400, statusFalse("Cererea trebuie sa contina invoiceId sau invoiceDate"));
}

// One booking per B2C invoice dated within the range, selected exactly as invoices by date are; no
// padding is added here.
void handleBookings(const Options& o, httplib::Response& res, const nlohmann::json& j) {
    std::int64_t from = 0, to = 0;
    if (!readRange(j, from, to)) return sendJson(o, res, 400, statusFalse("Cererea trebuie sa aiba from si to (aaaa-ll-zz)"));
    std::string out = "{\"status\": true, \"message\": \"\", \"bookings\": [";
    const std::int64_t count = sim::invoiceCount(o.world, sim::Channel::B2C);
    bool any = false;
    for (std::int64_t i = std::min(count, sim::firstIndexOnOrAfter(sim::Channel::B2C, from));
         i < count && sim::invoiceDay(sim::Channel::B2C, i) <= to; ++i) {
        out += any ? ",\n" : "\n";
        any = true;
        sim::appendBooking(out, o.world, i);
    }
    out += "]}";
    sendJson(o, res, 200, std::move(out));
}

void echo(const Options& o, const httplib::Request& req, httplib::Response& res) {
    // ordered_json keeps status, message and invoices first, as in a normal answer.
    nlohmann::ordered_json j;
    j["status"] = true;
    j["message"] = "";
    j["invoices"] = nlohmann::json::array();
    j["method"] = req.method;
    j["path"] = req.path;
    nlohmann::json headers = nlohmann::json::array();
    // Headers as [name, value] pairs, so repeated headers all appear.
    for (const auto& [name, value] : req.headers) headers.push_back({name, value});
    j["headers"] = headers;
    j["body"] = req.body;
    // The replace handler turns bytes that are not UTF-8 into replacement characters instead of
    // throwing during dump.
    sendJson(o, res, 200, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}


// The order of checks matters: delay, redirect before authentication, credentials, then the forced
// answers (fail, body, echo, not-json, status-false), and only then method, JSON and routing. A
// forced answer never reaches the routes, and a wrong password is still redirected first.
void serve(const Options& o, const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Request-Method", req.method);
    if (o.slowMs > 0) sleepUnlessStopping(o.slowMs);

    // Without loop mode, only paths not yet under /moved/ are redirected, so a client follows one
    // hop and then gets an answer.
    const bool moved = req.path.rfind("/moved/", 0) == 0;
    if (o.redirect && (o.redirectLoop || !moved)) {
        res.status = o.redirect;
        res.set_header("Location", o.redirectLoop ? req.path : "/moved" + req.path);
        return;
    }
    if (!checkCredentials(o, req)) {
        res.set_header("WWW-Authenticate", "Basic realm=\"Quorvela\"");
        return sendJson(o, res, 401, statusFalse("Utilizator sau parola gresita"));
    }
    // With a fail channel set, requests with another or no API-SOURCE go on normally.
    if (o.failStatus && (o.failChannel.empty() || req.get_header_value("API-SOURCE") == o.failChannel))
        return send(o, res, o.failStatus, "Eroare simulata " + std::to_string(o.failStatus), o.failContentType);
    if (o.body) return sendJson(o, res, 200, *o.body);
    if (o.echo) return echo(o, req, res);
    if (o.notJson)
        return send(o, res, 200, "<html><body><h1>Quorvela</h1><p>Serviciu in mentenanta</p></body></html>",
                    "text/html; charset=utf-8");
    if (o.statusFalse)
        return sendJson(o, res, 200,
                        "{\"status\": false, \"message\": \"Abonamentul API a expirat / contactati suportul\", "
                        "\"code\": 4.10, \"details\": {\"path\": \"" + req.path + "\", \"retryAfter\": 3.0E+1, "
                        "\"hint\": \"linia 1\\nlinia 2\\t\\u0103\"}}");
    // GET is routed here too, so it gets this 405 JSON answer.
    if (req.method != "POST")
        return sendJson(o, res, 405, statusFalse("Metoda " + req.method + " nu este permisa; folositi POST"));

    // Parses without exceptions: a malformed body gives a discarded value.
    nlohmann::json j = nlohmann::json::parse(req.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return sendJson(o, res, 400, statusFalse("Corpul cererii nu este JSON valid"));
    // Removes the six characters of "/moved" and keeps the slash that follows.
    const std::string path = moved ? req.path.substr(6) : req.path;
    if (path == "/v1/backOffice/invoices") return handleInvoices(o, req, res, j);
    // Only the four registered paths reach serve, so every other path here is a bookings path.
    handleBookings(o, res, j);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parseOptions(argc, argv);

#ifndef _WIN32
    // Signals are taken by the main thread alone, with sigwait below, so the server threads never see them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before any thread starts, so every server thread inherits the mask and the signals
    // wait for sigwait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A write to a closed connection then fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif

    httplib::Server server;
    auto handler = [&o](const httplib::Request& req, httplib::Response& res) { serve(o, req, res); };
    for (const char* path : {"/v1/backOffice/invoices", "/v1/backOffice/bookings", "/moved/v1/backOffice/invoices",
                             "/moved/v1/backOffice/bookings"}) {
        // GET is registered beside POST so serve can refuse it with 405.
        server.Post(path, handler);
        server.Get(path, handler);
    }
    // A throwing handler yields a plain-text 500 carrying the exception's message, or "unknown"
    // for a non-standard exception.
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown";
        try { std::rethrow_exception(ep); } catch (const std::exception& e) { what = e.what(); } catch (...) {}
        res.status = 500;
        res.set_content("Eroare interna: " + what, "text/plain");
    });
    if (o.verbose)
        server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            std::cerr << req.method << ' ' << req.path << " -> " << res.status << '\n';
        });
    // Large answers to a slow reader must not be cut by the library's 5 s default.
    server.set_write_timeout(120, 0);

    int port = o.port;
    if (port == 0) {
        // The library picks a free port and returns it; the check treats 0 or less as failure.
        port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0) { std::cerr << "backoffice_sim: cannot bind to 127.0.0.1\n"; return 1; }
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        std::cerr << "backoffice_sim: cannot bind to 127.0.0.1:" << port << '\n';
        return 1;
    }
    std::atomic<bool> listenerEnded{false};
    // listen_after_bind blocks until stop; listenerEnded tells the wait below whether it returned
    // early.
    std::thread listener([&server, &listenerEnded] {
        server.listen_after_bind();
        listenerEnded = true;
    });
    // The URL says "ready": a stop that came before the listener runs would be lost.
    while (!server.is_running() && !listenerEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The listener returned without ever running: the server did not start.
    if (listenerEnded) {
        listener.join();
        std::cerr << "backoffice_sim: the server did not start\n";
        return 1;
    }
    // First line on stdout, flushed at once so a parent reading the pipe sees it without waiting.
    std::printf("http://127.0.0.1:%d\n", port);
    std::fflush(stdout);
#ifndef _WIN32
    int sig = 0;
    // Blocks until SIGINT or SIGTERM arrives.
    sigwait(&stopSignals, &sig);
#else
    static std::atomic<bool> interrupted{false};
    // Handlers only set an atomic flag; the loop below polls it every 50 ms.
    std::signal(SIGINT, [](int) { interrupted = true; });
    std::signal(SIGTERM, [](int) { interrupted = true; });
    while (!interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
#endif
    // Set before stop so held and trickled answers end their waits and the server threads can
    // finish.
    g_stopping = true;
    server.stop();
    // Joined last, after stop makes listen_after_bind return.
    listener.join();
    return 0;
}
