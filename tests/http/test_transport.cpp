// The HTTP layer against a real server (the back-office simulator): what goes out, what comes back, and
// the text of each kind of transport failure.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/http/http.h"
#include "simulator.h"

using namespace std::chrono_literals;

namespace {

// Every request built by post carries this header value.
const char* kAuth = "Basic cXVvcnZlbGE6cXVvcnZlbGEtZGVtbw==";   // quorvela:quorvela-demo

// The invoices path is appended to url, so post("") yields a request whose url the caller must
// replace, as FailuresCarryTheTransportText does.
qv::http::Request post(const std::string& url, std::string body = "{}") {
    qv::http::Request r;
    r.url = url + "/v1/backOffice/invoices";
    r.headers = {{"Authorization", kAuth}, {"Content-Type", "application/json"}};
    r.body = std::move(body);
    return r;
}

// The echo answer's headers as (name, value) pairs.
std::vector<std::pair<std::string, std::string>> echoedHeaders(const nlohmann::json& echo) {
    std::vector<std::pair<std::string, std::string>> out;
    // The echo gives each header as a [name, value] array, keeping order and repeats, so a header
    // sent twice appears twice here.
    for (const auto& h : echo["headers"]) out.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    return out;
}

// Names are compared ignoring ASCII case, as HTTP header names are case-insensitive. Every
// matching value is returned, so a duplicated header fails the single-element comparisons below.
std::vector<std::string> valuesOf(const std::vector<std::pair<std::string, std::string>>& headers, std::string name) {
    std::vector<std::string> out;
    // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values.
    auto lower = [](std::string s) { for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c))); return s; };
    for (const auto& [n, v] : headers)
        if (lower(n) == lower(name)) out.push_back(v);
    return out;
}

}  // namespace

TEST(Transport, SendsHeadersAndBodyExactlyAsGiven) {
    qvtest::Simulator sim({"--echo"});
    // The body mixes JSON punctuation with raw UTF-8 bytes; the echo must return it byte for byte.
    qv::http::Request r = post(sim.url(), "{\"invoiceId\": \">,0\", \"n\": \"\xC8\x9B\"}");
    r.headers.emplace_back("Accept", "application/json, text/plain; q=0.9, text/html;q=0.8,");
    const qv::http::Response resp = qv::http::perform(r);
    ASSERT_EQ(resp.statusCode, 200) << resp.body;
    const auto echo = nlohmann::json::parse(resp.body);
    EXPECT_EQ(echo["method"], "POST");
    EXPECT_EQ(echo["body"], r.body);
    const auto headers = echoedHeaders(echo);
    // Exactly one Content-Type, the given one, with no charset or second copy added by the
    // transport.
    EXPECT_EQ(valuesOf(headers, "Content-Type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(valuesOf(headers, "Accept"), std::vector<std::string>{"application/json, text/plain; q=0.9, text/html;q=0.8,"});
    EXPECT_EQ(valuesOf(headers, "User-Agent"), std::vector<std::string>{qv::http::kUserAgent});
    // perform adds no Accept-Encoding of its own.
    EXPECT_TRUE(valuesOf(headers, "Accept-Encoding").empty());
}

TEST(Transport, ReportsStatusLineReasonAndContentTypeOfAnyStatus) {
    struct Case { int code; const char* reason; };
    const Case cases[] = {{404, "Not Found"}, {401, "Unauthorized"}, {500, "Internal Server Error"},
                          {503, "Service Unavailable"}};
    for (const Case& c : cases) {
        // A fresh simulator per status keeps each case independent of the previous answer.
        qvtest::Simulator sim({"--fail-status", std::to_string(c.code)});
        const qv::http::Response resp = qv::http::perform(post(sim.url()));
        EXPECT_EQ(resp.statusCode, c.code);
        EXPECT_EQ(resp.reasonPhrase, c.reason);
        // statusLine is the whole first line of the answer, HTTP version included.
        EXPECT_EQ(resp.statusLine, "HTTP/1.1 " + std::to_string(c.code) + " " + c.reason);
        EXPECT_EQ(resp.contentType, "text/plain");
        EXPECT_EQ(resp.body, "Eroare simulata " + std::to_string(c.code));
    }
}

TEST(Transport, FollowsRedirectsTurningPostIntoGetOnlyFor301To303) {
    struct Case { int code; const char* method; };
    // 301 to 303 resend the request as GET without a body; 307 and 308 resend the POST with its
    // body.
    const Case cases[] = {{301, "GET"}, {302, "GET"}, {303, "GET"}, {307, "POST"}, {308, "POST"}};
    for (const Case& c : cases) {
        qvtest::Simulator sim({"--redirect", std::to_string(c.code), "--echo"});
        const qv::http::Response resp = qv::http::perform(post(sim.url(), "{\"x\": 1}"));
        ASSERT_EQ(resp.statusCode, 200) << c.code << ": " << resp.body;
        EXPECT_EQ(resp.statusLine, "HTTP/1.1 200 OK");
        const auto echo = nlohmann::json::parse(resp.body);
        EXPECT_EQ(echo["method"], c.method) << c.code;
        // The simulator's redirect prefixes the path with "/moved", which shows the request
        // reached the new location.
        EXPECT_EQ(echo["path"], "/moved/v1/backOffice/invoices");
        EXPECT_EQ(echo["body"], std::string(c.method) == "POST" ? "{\"x\": 1}" : "") << c.code;
    }
}

TEST(Transport, FailuresCarryTheTransportText) {
    struct Case {
        const char* name;
        std::vector<std::string> options;   // none: no simulator
        std::function<std::string(const std::string& url)> target;
        const char* textPart;
    };
    auto invoices = [](const std::string& url) { return url + "/v1/backOffice/invoices"; };
    const Case cases[] = {
        {"never answers", {"--slow", "60000"}, invoices, "Nothing received for 1000 milliseconds"},
        {"closes mid-body", {"--b2b-count", "50", "--close-mid-body"}, invoices, "transfer closed"},
        {"redirect loop", {"--redirect", "307", "--redirect-loop"}, invoices, "Maximum (5) redirects followed"},
        {"unresolvable name", {}, [](const std::string&) { return std::string("http://no-such-host.invalid/x"); },
         "Could not resolve host: no-such-host.invalid"},
    };
    for (const Case& c : cases) {
        // Left empty when options are empty, so the unresolvable-name case starts no server.
        std::optional<qvtest::Simulator> sim;
        if (!c.options.empty()) sim.emplace(c.options);
        qv::http::Request r = post("");
        r.url = c.target(sim ? sim->url() : "");
        // A 1 s silence limit is what produces "Nothing received for 1000 milliseconds" against a
        // server that waits 60 s.
        r.readTimeout = 1s;
        r.body = "{\"invoiceId\": \">,0\"}";
        r.headers.emplace_back("API-SOURCE", "B2B");
        const auto started = std::chrono::steady_clock::now();
        try {
            qv::http::perform(r);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const qv::AppError& e) {
            const std::string what = e.what();
            // rfind(prefix, 0) == 0 is a starts-with test: every failure must begin with the same
            // prefix.
            EXPECT_EQ(what.rfind("REST request failed: ", 0), 0u) << c.name << ": " << what;
            EXPECT_NE(what.find(c.textPart), std::string::npos) << c.name << ": " << what;
        }
        // Each failure must come well before the simulator's own 60 s wait would end.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 15s) << c.name;
    }
}

TEST(Transport, ClosedPortFailsWithTheConnectText) {
    std::string url;
    {
        // The simulator is destroyed at the end of this block, so its port is closed by the time
        // perform runs against the saved url.
        qvtest::Simulator sim;
        url = sim.url();
    }
    try {
        qv::http::perform(post(url));
        FAIL() << "no error";
    } catch (const qv::AppError& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("REST request failed: Failed to connect to 127.0.0.1 port", 0), 0u) << what;
    }
}

TEST(Transport, CarriesA200MegabyteBody) {
    const std::size_t pad = 200'000'000;
    qvtest::Simulator sim({"--b2b-count", "2", "--pad-bytes", std::to_string(pad)});
    qv::http::Request r = post(sim.url(), "{\"invoiceId\": \">,0\"}");
    r.headers.emplace_back("API-SOURCE", "B2B");
    qv::http::Response resp = qv::http::perform(r);
    ASSERT_EQ(resp.statusCode, 200);
    // The body must exceed the padding, and its last byte must be '}', showing the JSON arrived
    // whole rather than cut off.
    EXPECT_GT(resp.body.size(), pad);
    EXPECT_EQ(resp.body.back(), '}');
    // The body is moved into decodeBody, so no second 200 MB copy is made.
    const std::string text = qv::http::decodeBody(std::move(resp.body), qv::http::charsetOf(resp.contentType));
    EXPECT_EQ(text.rfind("{\"status\": true", 0), 0u);
}

TEST(Transport, EachTimeLimitEndsTheExchangeAndSaysWhichItWas) {
    // A server that trickles a byte every half second never falls silent: only the overall deadline ends
    // it. One that never answers, or sends half and then holds the connection, is ended by the silence
    // limit, about when it runs out.
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::chrono::milliseconds read, deadline;
        std::string limit;
        std::chrono::milliseconds endsAfter;
    };
    // A deadline of 0 ms, as in "never answers", sets no overall limit; only the silence limit can
    // end that case.
    const Case cases[] = {
        {"trickle", {"--trickle", "500"}, 2s, 3s, "raspunsul nu s-a incheiat in limita de 3 s a unui apel", 3s},
        {"never answers", {"--slow", "60000"}, 2s, 0ms, "serverul nu a trimis nimic timp de 2 s", 2s},
        {"half then holds", {"--hold-mid-body", "--b2b-count", "50"}, 2s, 30s, "serverul nu a trimis nimic timp de 2 s",
         2s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qvtest::Simulator sim(c.options);
        qv::http::Request r = post(sim.url(), R"({"invoiceId": ">,0"})");
        r.headers.emplace_back("API-SOURCE", "B2B");
        r.readTimeout = c.read;
        r.deadline = c.deadline;
        const auto started = std::chrono::steady_clock::now();
        try {
            qv::http::perform(r);
            ADD_FAILURE() << "an answer came";
        } catch (const qv::AppError& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind("REST request failed: ", 0), 0u) << text;
            // The limit's text must appear in parentheses inside the transport message.
            EXPECT_NE(text.find("(" + c.limit + ")"), std::string::npos) << text;
        }
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_GE(took, c.endsAfter);
        // The upper bound of 3 s past the limit shows the exchange ended close to the limit rather
        // than at some later one.
        EXPECT_LT(took, c.endsAfter + 3s);
    }
}

TEST(Transport, AServerThatSendsSlowlyButNeverFallsSilentIsWaitedFor) {
    // A byte every 1.5 s is under one byte a second on average (an average-speed floor over 3 s gives up
    // after about 7 s), yet no wait comes near the 3 s silence limit: the whole answer arrives after 9 s.
    qvtest::Simulator sim({"--trickle", "1500", "--body", "[1,23]"});
    qv::http::Request r = post(sim.url());
    r.readTimeout = 3s;
    const auto started = std::chrono::steady_clock::now();
    const qv::http::Response resp = qv::http::perform(r);
    EXPECT_EQ(resp.statusCode, 200);
    EXPECT_EQ(resp.body, "[1,23]");
    // Six bytes at 1.5 s each; 8 s leaves a margin below the full 9 s.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 8s);
}

// timedOutBy picks the limit from elapsed time alone. In the cases here, Deadline is chosen only
// when a nonzero deadline has been reached; otherwise the time-out counts as Connect.
TEST(Transport, ATimeOutIsTheConnectLimitUnlessTheDeadlineHadPassed) {
    qv::http::Request r;
    r.connectTimeout = 30s;
    r.readTimeout = 30s;
    r.deadline = 300s;
    struct Case {
        std::chrono::milliseconds deadline, elapsed;
        qv::http::TimeLimit limit;
        const char* text;
    };
    const Case cases[] = {
        {300s, 30s, qv::http::TimeLimit::Connect, "nu s-a putut face legatura cu serverul in 30 s"},
        {300s, 300s, qv::http::TimeLimit::Deadline, "raspunsul nu s-a incheiat in limita de 300 s a unui apel"},
        // A deadline shorter than the connect limit ends a connection attempt as the deadline.
        {10s, 10s, qv::http::TimeLimit::Deadline, "raspunsul nu s-a incheiat in limita de 10 s a unui apel"},
        {0ms, 900s, qv::http::TimeLimit::Connect, "nu s-a putut face legatura cu serverul in 30 s"},
    };
    for (const Case& c : cases) {
        r.deadline = c.deadline;
        const qv::http::TimeLimit limit = qv::http::timedOutBy(r, c.elapsed);
        EXPECT_EQ(limit, c.limit) << c.text;
        EXPECT_EQ(qv::http::timeLimitText(r, limit), c.text);
    }
    // Both limits are 30 s here, so this checks only the wording of the silence text.
    EXPECT_EQ(qv::http::timeLimitText(r, qv::http::TimeLimit::Silence), "serverul nu a trimis nimic timp de 30 s");
}

TEST(Transport, AStopFromAnotherThreadEndsTheExchangeSoon) {
    qvtest::Simulator sim({"--trickle", "500"});
    qv::http::Request r = post(sim.url(), R"({"invoiceId": ">,0"})");
    r.headers.emplace_back("API-SOURCE", "B2B");
    // stop is atomic because the stopper thread writes it while perform reads it through r.stop.
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> seen{0};
    r.stop = &stop;
    // progress receives the number of body bytes received so far.
    r.progress = [&](std::uint64_t n) { seen = n; };
    std::thread stopper([&] {
        std::this_thread::sleep_for(1500ms);
        stop = true;
    });
    const auto started = std::chrono::steady_clock::now();
    // A stop surfaces as qv::http::Stopped. The trickle would otherwise keep the exchange going.
    EXPECT_THROW(qv::http::perform(r), qv::http::Stopped);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_GT(seen.load(), 0u);   // the trickle was being counted
}

TEST(Transport, AHugeBodyStoppedMidwayEndsWithoutReadingTheRest) {
    // 300 MB on its way: a stop once 8 MB are in ends the transfer there.
    qvtest::Simulator sim({"--b2b-count", "1", "--pad-bytes", "300000000"});
    qv::http::Request r = post(sim.url(), R"({"invoiceId": ">,0"})");
    r.headers.emplace_back("API-SOURCE", "B2B");
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> seen{0};
    r.stop = &stop;
    // progress sets stop from within the transfer once more than 8,000,000 bytes are in.
    r.progress = [&](std::uint64_t n) {
        seen = n;
        if (n > 8000000) stop = true;
    };
    EXPECT_THROW(qv::http::perform(r), qv::http::Stopped);
    EXPECT_GT(seen.load(), 8000000u);
    // A count below 300,000,000 shows the transfer ended without reading the rest.
    EXPECT_LT(seen.load(), 300000000u);
}
