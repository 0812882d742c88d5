// How a request to the back office is built: credentials, URL, bodies and headers, byte for byte.
#include <gtest/gtest.h>

#include <limits>

#include "import/backoffice_answer.h"

using namespace qv::backoffice;

TEST(Request, Base64FollowsRfc4648) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"\xFB\xFF", "+/8="},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base64(in), out) << in;
}

TEST(Request, CredentialsAreBase64OfUtf8UserColonPassword) {
    EXPECT_EQ(basicCredentials(QStringLiteral("quorvela"), QStringLiteral("quorvela-demo")),
              "cXVvcnZlbGE6cXVvcnZlbGEtZGVtbw==");
    EXPECT_EQ(basicCredentials(QString::fromUtf8("u\xC8\x99" "er"), QString::fromUtf8("parol\xC4\x83")),
              "dciZZXI6cGFyb2zEgw==");
    // A long pair must not be wrapped into lines.
    const std::string longOne = basicCredentials(QString(60, QLatin1Char('u')), QString(60, QLatin1Char('p')));
    EXPECT_EQ(longOne.find('\n'), std::string::npos);
    EXPECT_EQ(longOne.size(), 164u);
}

TEST(Request, UrlIsTrimmedGivenASchemeAndJoinedWithOneSlash) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://bo.quorvela.ro", "http://bo.quorvela.ro/v1/backOffice/invoices"},
        {"  https://bo.quorvela.ro/api/ \r\n", "https://bo.quorvela.ro/api/v1/backOffice/invoices"},
        {"bo.quorvela.ro", "http://bo.quorvela.ro/v1/backOffice/invoices"},
        {"127.0.0.1:8080/", "http://127.0.0.1:8080/v1/backOffice/invoices"},   // a port is no scheme
        {"HTTP://Bo.Quorvela.ro", "HTTP://Bo.Quorvela.ro/v1/backOffice/invoices"},
        {"http://h/api//", "http://h/api//v1/backOffice/invoices"},                // only one "/" dropped
        {"", "http://v1/backOffice/invoices"},   // the rule applied as written; fails as an unknown host
    };
    for (const auto& [base, url] : cases) EXPECT_EQ(requestUrl(QString::fromUtf8(base), kInvoicesPath), url) << base;
}

TEST(Request, BodiesAreExactText) {
    EXPECT_EQ(invoicesIdBody(0), "{\"invoiceId\": \">,0\"}");
    EXPECT_EQ(invoicesIdBody(0).size(), 20u);
    EXPECT_EQ(invoicesIdBody(1500), "{\"invoiceId\": \">,1500\"}");
    EXPECT_EQ(invoicesIdBody(-17), "{\"invoiceId\": \">,-17\"}");
    // Past the 32-bit range the id goes out as itself, never wrapped.
    EXPECT_EQ(invoicesIdBody(2147483648LL), "{\"invoiceId\": \">,2147483648\"}");
    EXPECT_EQ(invoicesIdBody(std::numeric_limits<std::int64_t>::max()), "{\"invoiceId\": \">,9223372036854775807\"}");

    EXPECT_EQ(invoicesDataBody(QDate(2025, 7, 1), QDate(2025, 7, 31)),
              "{\"invoiceDate\": {\"from\":\"2025-07-01\", \"to\":\"2025-07-31\"}}");
    EXPECT_EQ(bookingsBody(QDate(2024, 12, 9), QDate(2025, 1, 2)), "{\"from\":\"2024-12-09\", \"to\":\"2025-01-02\"}");
    EXPECT_EQ(formatDate(QDate(999, 3, 5)), "0999-03-05");
}

TEST(Request, EachOperationBuildsItsOwnCompleteRequest) {
    const qv::http::Headers common = {
        {"Accept", "application/json, text/plain; q=0.9, text/html;q=0.8,"},
        {"Accept-Charset", "utf-8, *;q=0.8"},
        {"Content-Type", "application/json"},
    };
    const std::pair<std::string, std::string> auth{"Authorization", "Basic cXVvcnZlbGE6cXVvcnZlbGEtZGVtbw=="};
    struct Case {
        Operation op;
        std::string url;
        qv::http::Headers headers;
        std::string body;
    };
    qv::http::Headers withSource = {auth, {"API-SOURCE", "B2C"}};
    withSource.insert(withSource.end(), common.begin(), common.end());
    qv::http::Headers withoutSource = {auth};
    withoutSource.insert(withoutSource.end(), common.begin(), common.end());
    const Case cases[] = {
        {Operation::InvoicesId, "http://bo:9/v1/backOffice/invoices", withSource, "{\"invoiceId\": \">,42\"}"},
        {Operation::InvoicesData, "http://bo:9/v1/backOffice/invoices", withoutSource,
         "{\"invoiceDate\": {\"from\":\"2025-07-01\", \"to\":\"2025-07-02\"}}"},
        {Operation::Bookings, "http://bo:9/v1/backOffice/bookings", withoutSource,
         "{\"from\":\"2025-07-01\", \"to\":\"2025-07-02\"}"},
    };
    for (const Case& c : cases) {
        Call call;
        call.operation = c.op;
        call.baseUrl = QStringLiteral("bo:9/");
        call.user = QStringLiteral("quorvela");
        call.password = QStringLiteral("quorvela-demo");
        call.apiEndPoint = QStringLiteral("B2C");   // only the id operation may send it
        call.id = 42;
        call.from = QDate(2025, 7, 1);
        call.to = QDate(2025, 7, 2);
        const qv::http::Request r = buildRequest(call);
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.url, c.url);
        EXPECT_EQ(r.headers, c.headers);
        EXPECT_EQ(r.body, c.body);
    }
}
