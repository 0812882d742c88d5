// o_quorvela_log_ins: one answer of the back office into log_quorvela, each invoice once, with the date,
// number and buyer read as it is stored; an invoice that cannot be stored is named, the others are kept.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "qem_client.h"
#include "testdb.h"

namespace {

using qvsql::Client;
using qvsql::DbError;
using qvsql::Row;
using qvsql::Value;

std::string answer(const std::vector<std::string>& invoices) {
    std::string out = R"({"status": true, "message": "", "invoices": [)";
    for (std::size_t i = 0; i < invoices.size(); ++i) out += (i ? ", " : "") + invoices[i];
    return out + "]}";
}

// An invoice as the back office writes it; idJson is the text that follows "invoiceId": .
std::string invoice(const std::string& idJson, const std::string& buyer = "Alfa Turism SRL") {
    std::string number = "QVB-";
    for (char ch : idJson)
        if (ch != '"') number += ch;
    return R"({"invoiceId": )" + idJson +
           R"(, "header": {"generalInformation": {"invoiceNumber": ")" + number +
           R"(", "invoiceDate": "2025-07-01", "dueDate": "2025-07-31", "currency": "RON"}, )"
           R"("buyerInformation": {"buyerName": ")" + buyer +
           R"(", "buyerVatCode": "RO12345678"}}, "lines": [{"lineNo": 1, "quantity": 2, "unitPrice": 150.00, )"
           R"("vatRate": 9, "netAmount": 300.00, "vatAmount": 27.00}], )"
           R"("totals": {"netAmount": 300.00, "vatAmount": 27.00, "grossAmount": 327.00}})";
}

// An invoice with id 1 whose date, number and buyer are the given JSON texts (nullptr: the member is absent).
std::string header(const char* date, const char* number, const char* buyer) {
    std::string gi, b;
    if (date) gi += std::string(R"("invoiceDate": )") + date;
    if (number) gi += std::string(gi.empty() ? "" : ", ") + R"("invoiceNumber": )" + number;
    if (buyer) b = std::string(R"("buyerName": )") + buyer;
    return R"({"invoiceId": 1, "header": {"generalInformation": {)" + gi + R"(}, "buyerInformation": {)" + b + "}}}";
}

class LogIns : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_SERVERS();
        db_ = std::make_unique<qvtest::TempDb>(qvtest::plainServer(), "qv_tpl_qem");
        qem_ = std::make_unique<Client>(db_->conninfo("disable"));
    }

    // The invoices it refused, one "position: reason" each.
    std::vector<std::string> logIns(const std::string& body, const char* channel = "B2B") {
        std::vector<std::string> out;
        for (const Row& r : qem_->rows("SELECT pozitie, motiv FROM o_quorvela_log_ins($1, $2)", {body, std::string(channel)}))
            out.push_back(r[0].value_or("?") + ": " + r[1].value_or("?"));
        return out;
    }
    long long logged() { return qem_->number("SELECT count(*) FROM log_quorvela"); }
    std::string text(long long id, const char* channel = "B2B") {
        return qem_->value("SELECT fact_c_json FROM log_quorvela WHERE id_fact = $1 AND api_end_point = $2",
                           {std::to_string(id), std::string(channel)})
            .value_or("<none>");
    }
    Row fields(long long id, const char* channel = "B2B") {
        auto rows = qem_->rows("SELECT data_doc_json, nr_doc_json, partener_json FROM log_quorvela "
                               "WHERE id_fact = $1 AND api_end_point = $2",
                               {std::to_string(id), std::string(channel)});
        return rows.size() == 1 ? rows[0] : Row{"<no row>"};
    }

    std::unique_ptr<qvtest::TempDb> db_;
    std::unique_ptr<Client> qem_;
};

TEST_F(LogIns, StoresEachInvoiceOnceAndByteForByte) {
    // Odd spacing, a line break, key order, trailing zeros and diacritics must all survive storage.
    const std::string odd = "{\"header\" : {\"generalInformation\":{\"invoiceNumber\":\"QVB-1502\",\n"
                            "  \"invoiceDate\":\"2025-07-02\"},\"buyerInformation\":{\"buyerName\":\"Șoimul Călător SRL\"}},"
                            "\"invoiceId\":1502, \"totals\": {\"netAmount\": 10.50, \"vatAmount\": 0.00, \"grossAmount\": 1.05e1}}";
    const std::vector<std::string> invoices = {invoice("1501"), odd, invoice("1503")};
    const std::string body = answer(invoices);

    EXPECT_EQ(logIns(body), std::vector<std::string>{});
    EXPECT_EQ(logIns(body), std::vector<std::string>{});   // held already: said nothing, stored nothing
    EXPECT_EQ(logged(), 3);
    EXPECT_EQ(text(1501), invoices[0]);
    EXPECT_EQ(text(1502), odd);
    EXPECT_EQ(text(1503), invoices[2]);
    EXPECT_EQ(fields(1502), (Row{"2025-07-02", "QVB-1502", "Șoimul Călător SRL"}));
    EXPECT_EQ(qem_->number("SELECT count(*) FROM log_quorvela WHERE api_end_point = 'B2B' AND "
                           "data_preluare_json IS NOT NULL AND err_la_import IS NULL"),
              3);

    // The same ids on the other channel are other invoices.
    EXPECT_EQ(logIns(body, "B2C"), std::vector<std::string>{});
    EXPECT_EQ(logged(), 6);
}

TEST_F(LogIns, KeepsTheFirstTextOfAnInvoiceAndNamesARepeat) {
    const std::string first = invoice("7", "Alfa Turism SRL");
    ASSERT_EQ(logIns(answer({first})), std::vector<std::string>{});

    // A later answer changes invoice 7 (held already: left as it is, silently) and repeats invoice 8 within
    // itself (the second one is named, and not stored).
    const std::string eightA = invoice("8", "Beta SRL"), eightB = invoice("8", "Gama SRL");
    EXPECT_EQ(logIns(answer({invoice("7", "Schimbat SRL"), eightA, eightB})),
              std::vector<std::string>{"3: Factura de pe pozitia 3 din raspuns repeta \"invoiceId\" 8 al facturii de pe "
                                       "pozitia 2; nu s-a salvat a doua oara"});
    EXPECT_EQ(text(7), first);
    EXPECT_EQ(text(8), eightA);
    EXPECT_EQ(logged(), 2);
}

TEST_F(LogIns, TakesIdsOverTheWholeBigintRange) {
    // 18 digits, 19 digits and the largest bigint go through different checks inside the function.
    const std::vector<std::string> ids = {"1", "999999999999999999", "1000000000000000000", "9223372036854775807"};
    std::vector<std::string> invoices;
    for (const auto& id : ids) invoices.push_back(invoice(id));
    ASSERT_EQ(logIns(answer(invoices)), std::vector<std::string>{});
    auto rows = qem_->rows("SELECT id_fact FROM log_quorvela ORDER BY id_fact");
    ASSERT_EQ(rows.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(rows[i][0], ids[i]);
}

TEST_F(LogIns, AnEmptyListStoresNothing) {
    EXPECT_EQ(logIns(R"({"status": true, "message": "", "invoices": []})"), std::vector<std::string>{});
    EXPECT_EQ(logged(), 0);
}

TEST_F(LogIns, RefusesAnAnswerWithoutAnInvoiceList) {
    struct Case {
        const char* body;
        const char* message;
    };
    const Case cases[] = {
        {R"({"status": true, "message": ""})", R"(Raspunsul Quorvela nu contine lista "invoices")"},
        {R"({"status": true, "invoices": {"invoiceId": 1}})", R"(Raspunsul Quorvela nu contine lista "invoices")"},
        {R"([{"invoiceId": 1}])", R"(Raspunsul Quorvela nu contine lista "invoices")"},
        {R"({"status": true, "invoices": [{"invoiceId": 1})", "Raspunsul Quorvela nu este JSON valid"},
        // An escape the server cannot read anywhere in an answer without a list changes nothing of that.
        {R"({"status": true, "message": "a\u0000b"})", R"(Raspunsul Quorvela nu contine lista "invoices")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        try {
            logIns(c.body);
            ADD_FAILURE() << "accepted";
        } catch (const DbError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    EXPECT_EQ(logged(), 0);
}

struct BadInvoice {
    const char* name;
    std::string invoice;  // placed second in an answer between two good invoices
    std::string message;
};

void PrintTo(const BadInvoice& c, std::ostream* os) { *os << c.name; }

class LogInsBadInvoice : public LogIns, public ::testing::WithParamInterface<BadInvoice> {};

TEST_P(LogInsBadInvoice, StoresTheOthersAndNamesIt) {
    // An invoice logged earlier must come through untouched as well.
    ASSERT_EQ(logIns(answer({invoice("1")})), std::vector<std::string>{});
    const std::string body = answer({invoice("1501"), GetParam().invoice, invoice("1503")});
    EXPECT_EQ(logIns(body), std::vector<std::string>{"2: " + GetParam().message});
    EXPECT_EQ(logged(), 3);
    EXPECT_EQ(text(1), invoice("1"));
    EXPECT_EQ(text(1501), invoice("1501"));
    EXPECT_EQ(text(1503), invoice("1503"));
    // The channel is not stuck: the next answer after the highest id stores as usual.
    EXPECT_EQ(logIns(answer({invoice("1504")})), std::vector<std::string>{});
    EXPECT_EQ(logged(), 4);
}

const std::string kInvalid = "Factura de pe pozitia 2 din raspuns are \"invoiceId\" invalid: ";
const std::string kRange = "; trebuie sa fie un numar intreg intre 1 si 9223372036854775807; nu s-a salvat";

INSTANTIATE_TEST_SUITE_P(
    Cases, LogInsBadInvoice,
    ::testing::Values(
        BadInvoice{"Missing", R"({"header": {}, "lines": []})",
                   "Factura de pe pozitia 2 din raspuns nu are \"invoiceId\"; nu s-a salvat"},
        BadInvoice{"Null", invoice("null"), "Factura de pe pozitia 2 din raspuns nu are \"invoiceId\"; nu s-a salvat"},
        BadInvoice{"Text", invoice(R"("abc")"), kInvalid + R"("abc")" + kRange},
        BadInvoice{"DigitsAsText", invoice(R"("1502")"), kInvalid + R"("1502")" + kRange},
        BadInvoice{"Fraction", invoice("1.5"), kInvalid + "1.5" + kRange},
        BadInvoice{"WholeFraction", invoice("1502.0"), kInvalid + "1502.0" + kRange},
        BadInvoice{"Exponent", invoice("15e2"), kInvalid + "15e2" + kRange},
        BadInvoice{"BeyondBigint", invoice("9223372036854775808"), kInvalid + "9223372036854775808" + kRange},
        BadInvoice{"Negative", invoice("-7"), kInvalid + "-7" + kRange},
        BadInvoice{"Zero", invoice("0"), kInvalid + "0" + kRange},
        BadInvoice{"NotAnObject", "1502",
                   "Elementul de pe pozitia 2 din \"invoices\" nu este o factura (obiect JSON): 1502; nu s-a salvat"},
        // An id that is unusable and an escape the server cannot read in the same invoice.
        BadInvoice{"TextWithNul", R"({"invoiceId": "15\u00002"})", kInvalid + R"("15\u00002")" + kRange}),
    [](const ::testing::TestParamInfo<BadInvoice>& info) { return std::string(info.param.name); });

// What the list shows of an invoice's date, number and buyer: the value, or empty when it cannot be read as
// its type. The invoice is stored whatever it holds.
struct ListField {
    const char* name;
    std::string invoice;
    Row fields;   // data_doc_json, nr_doc_json, partener_json
};

void PrintTo(const ListField& c, std::ostream* os) { *os << c.name; }

class LogInsListField : public LogIns, public ::testing::WithParamInterface<ListField> {};

TEST_P(LogInsListField, IsReadOnceOrLeftEmpty) {
    const std::string body = answer({GetParam().invoice});
    EXPECT_EQ(logIns(body), std::vector<std::string>{});
    EXPECT_EQ(text(1), GetParam().invoice);
    EXPECT_EQ(fields(1), GetParam().fields);
    // Whatever is stored, the list's join and the trigger for other writers agree with it.
    qem_->rows("UPDATE log_quorvela SET fact_c_json = fact_c_json");
    EXPECT_EQ(fields(1), GetParam().fields);
}

const std::string kLong300(300, 'N');

INSTANTIATE_TEST_SUITE_P(
    Cases, LogInsListField,
    ::testing::Values(
        ListField{"Plain", header(R"("2025-07-01")", R"("QVB-1")", R"("Alfa SRL")"), {"2025-07-01", "QVB-1", "Alfa SRL"}},
        ListField{"LeapDay", header(R"("2024-02-29")", R"("A")", R"("B")"), {"2024-02-29", "A", "B"}},
        ListField{"EmptyDate", header(R"("")", R"("A")", R"("B")"), {std::nullopt, "A", "B"}},
        ListField{"NoSuchDay", header(R"("2025-02-30")", R"("A")", R"("B")"), {std::nullopt, "A", "B"}},
        ListField{"NotLeapYear", header(R"("2025-02-29")", R"("A")", R"("B")"), {std::nullopt, "A", "B"}},
        // Any form PostgreSQL's date input reads year-month-day, in whatever session.
        ListField{"ShortDate", header(R"("2025-7-1")", R"("A")", R"("B")"), {"2025-07-01", "A", "B"}},
        ListField{"DateTime", header(R"("2025-07-01T10:00:00")", R"("A")", R"("B")"), {"2025-07-01", "A", "B"}},
        ListField{"PaddedDate", header(R"(" 2025-07-03 ")", R"("A")", R"("B")"), {"2025-07-03", "A", "B"}},
        ListField{"DateAsNumber", header("20250701", R"("A")", R"("B")"), {"2025-07-01", "A", "B"}},
        ListField{"EscapedDate", header(R"("2025\u002d07-01")", R"("A")", R"("B")"), {"2025-07-01", "A", "B"}},
        // Day and month in an order only a session's DateStyle decides, no such month, a day relative to the
        // clock, no day at all.
        ListField{"YearLast", header(R"("07/01/2025")", R"("A")", R"("B")"), {std::nullopt, "A", "B"}},
        ListField{"NoSuchMonth", header(R"("31/31/2025")", R"("A")", R"("B")"), {std::nullopt, "A", "B"}},
        ListField{"Today", header(R"("today")", R"("A")", R"("B")"), {std::nullopt, "A", "B"}},
        ListField{"Infinity", header(R"("infinity")", R"("A")", R"("B")"), {std::nullopt, "A", "B"}},
        ListField{"DateAnObject", header(R"({"d": "2025-07-01"})", R"("A")", R"("B")"), {std::nullopt, "A", "B"}},
        ListField{"DateAList", header(R"(["2025-07-01"])", R"("A")", R"("B")"), {std::nullopt, "A", "B"}},
        ListField{"DateNull", header("null", R"("A")", R"("B")"), {std::nullopt, "A", "B"}},
        ListField{"YearZero", header(R"("0000-01-01")", R"("A")", R"("B")"), {std::nullopt, "A", "B"}},
        ListField{"NoGeneralInformation", R"({"invoiceId": 1, "header": {"buyerInformation": {"buyerName": "B"}}})",
                  {std::nullopt, std::nullopt, "B"}},
        ListField{"HeaderNotAnObject", R"({"invoiceId": 1, "header": "x"})", {std::nullopt, std::nullopt, std::nullopt}},
        ListField{"NumberAsNumber", header(R"("2025-07-01")", "12345", "678"), {"2025-07-01", "12345", "678"}},
        ListField{"NumberNull", header(R"("2025-07-01")", "null", R"("B")"), {"2025-07-01", std::nullopt, "B"}},
        ListField{"NumberAnObject", header(R"("2025-07-01")", R"({"n": 1})", R"(["B"])"),
                  {"2025-07-01", std::nullopt, std::nullopt}},
        ListField{"Long", header(R"("2025-07-01")", ("\"" + kLong300 + "\"").c_str(), R"("B")"),
                  {"2025-07-01", kLong300, "B"}},
        ListField{"Nul", header(R"("2025-07-01")", R"("A\u0000B")", R"("B")"), {"2025-07-01", std::nullopt, "B"}},
        ListField{"LoneSurrogate", header(R"("2025-07-01")", R"("A")", R"("X\ud800Y")"), {"2025-07-01", "A", std::nullopt}},
        ListField{"LoneLowSurrogate", header(R"("2025-07-01")", R"("A\udc00")", R"("B")"), {"2025-07-01", std::nullopt, "B"}},
        ListField{"EscapedBackslashNotAnEscape", header(R"("2025-07-01")", R"("A\\u0000")", R"("B")"),
                  {"2025-07-01", "A\\u0000", "B"}},
        ListField{"SurrogatePair", header(R"("2025-07-01")", R"("A")", R"("\ud83d\ude00 SRL")"),
                  {"2025-07-01", "A", "\xF0\x9F\x98\x80 SRL"}},
        ListField{"RomanianLetters", header(R"("2025-07-01")", R"("ȘȚ-ĂÎÂ")", R"("Țărănescu Ștefan")"),
                  {"2025-07-01", "ȘȚ-ĂÎÂ", "Țărănescu Ștefan"}}),
    [](const ::testing::TestParamInfo<ListField>& info) { return std::string(info.param.name); });

TEST_F(LogIns, AnEscapeTheServerCannotReadDoesNotFailTheAnswer) {
    // Anywhere in any invoice (here in a line, where the list does not look), \u0000 and a lone surrogate
    // made every JSON function fail on the whole answer.
    const std::string withNul = R"({"invoiceId": 2, "header": {"generalInformation": {"invoiceNumber": "QVB-2", )"
                                R"("invoiceDate": "2025-07-02"}}, "lines": [{"itemName": "a\u0000b"}]})";
    const std::string withSurrogate = R"({"invoiceId": 3, "note": "\udfff\ud800", "header": {"generalInformation": )"
                                      R"({"invoiceNumber": "QVB-3"}}})";
    EXPECT_EQ(logIns(answer({invoice("1"), withNul, withSurrogate, R"({"invoiceId": "x\u0000"})"})),
              std::vector<std::string>{"4: Factura de pe pozitia 4 din raspuns are \"invoiceId\" invalid: \"x\\u0000\"" +
                                       kRange});
    EXPECT_EQ(logged(), 3);
    EXPECT_EQ(text(2), withNul);
    EXPECT_EQ(text(3), withSurrogate);
    EXPECT_EQ(fields(2), (Row{"2025-07-02", "QVB-2", std::nullopt}));
    EXPECT_EQ(fields(3), (Row{std::nullopt, "QVB-3", std::nullopt}));
}

TEST_F(LogIns, AnAnswerWithARefusedEscapeIsSplitAsReceivedWhateverElseItHolds) {
    // The answer is split in a copy of it; these shapes take the other ways there: a \b escape already in
    // the answer, the list's key written with escapes, escaped backslashes before other escapes.
    const std::string nul = R"({"invoiceId": 1, "header": {"buyerInformation": {"buyerName": "a\u0000"}}})";
    const std::string kept = R"({"invoiceId": 2, "header": {"buyerInformation": {"buyerName": "\u0218\\u0041\\\u0041"}}})";
    const std::string keys[] = {R"("invoices")", R"("\u0069nvoices")"};
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        for (const std::string& extra : {std::string(), std::string(R"(, "note": "\b")")}) {
            SCOPED_TRACE(extra);
            qem_->rows("TRUNCATE log_quorvela");
            EXPECT_EQ(logIns(R"({"status": true)" + extra + ", " + key + ": [" + nul + ", " + kept + "]}"),
                      std::vector<std::string>{});
            EXPECT_EQ(text(1), nul);
            EXPECT_EQ(text(2), kept);
            EXPECT_EQ(fields(1), (Row{std::nullopt, std::nullopt, std::nullopt}));
            EXPECT_EQ(fields(2), (Row{std::nullopt, std::nullopt, "\xC8\x98\\u0041\\A"}));
        }
    }
}

// The escapes of a buyer's name as JSON reads them, left to right: "\\" is an escaped backslash and never the
// start of an escape. A name is readable when every escape in it is one PostgreSQL turns into text; one
// holding \u0000 or a surrogate without its partner reads as empty. Either way the invoice is stored as
// received, and a row written or rewritten by hand (the triggers) reads the same as one stored from an answer.
struct Escape {
    const char* name;
    const char* buyer;   // the JSON text of buyerName
    Value read;          // partener_json
};

void PrintTo(const Escape& c, std::ostream* os) { *os << c.name; }

class LogInsEscape : public LogIns, public ::testing::WithParamInterface<Escape> {};

TEST_P(LogInsEscape, IsReadAsJsonReadsIt) {
    const std::string inv = header(R"("2025-07-01")", R"("A")", GetParam().buyer);
    // Beside an invoice without escapes, which must come through whatever its neighbour holds.
    const std::string plain = R"({"invoiceId": 2, "header": {"buyerInformation": {"buyerName": "Alfa"}}})";
    EXPECT_EQ(logIns(answer({inv, plain})), std::vector<std::string>{});
    EXPECT_EQ(text(1), inv);
    EXPECT_EQ(fields(1), (Row{"2025-07-01", "A", GetParam().read}));
    EXPECT_EQ(fields(2), (Row{std::nullopt, std::nullopt, "Alfa"}));

    qem_->rows("INSERT INTO log_quorvela (id_fact, api_end_point, fact_c_json) VALUES (1, 'B2C', $1)", {inv});
    EXPECT_EQ(fields(1, "B2C"), (Row{"2025-07-01", "A", GetParam().read}));
    qem_->rows("UPDATE log_quorvela SET fact_c_json = '{}' WHERE id_fact = 1");
    qem_->rows("UPDATE log_quorvela SET fact_c_json = $1 WHERE id_fact = 1", {inv});
    EXPECT_EQ(fields(1), (Row{"2025-07-01", "A", GetParam().read}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogInsEscape,
    ::testing::Values(
        Escape{"EscapedBackslashThenLoneLow", R"("x\\uD800\uDC00")", std::nullopt},
        Escape{"EscapedBackslashThenHighText", R"("x\\uD800")", "x\\uD800"},
        Escape{"EscapedBackslashThenLoneHigh", R"("x\\\uD800")", std::nullopt},
        Escape{"TwoEscapedBackslashesThenText", R"("x\\\\uD800\\uDC00")", "x\\\\uD800\\uDC00"},
        Escape{"EscapedBackslashThenNulText", R"("a\\u0000")", "a\\u0000"},
        Escape{"EscapedBackslashThenNul", R"("a\\\u0000")", std::nullopt},
        Escape{"EscapedBackslashThenFfffText", R"("a\\uffff")", "a\\uffff"},
        Escape{"BackslashesOnly", R"("\\\\")", "\\\\"},
        Escape{"Pair", R"("\uD800\uDC00")", "\xF0\x90\x80\x80"},
        Escape{"PairLowerCase", R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},
        Escape{"PairSplitByEscapedBackslash", R"("\uD800\\\uDC00")", std::nullopt},
        Escape{"LowThenHigh", R"("\uDC00\uD800")", std::nullopt},
        Escape{"HighHighLow", R"("\uD800\uD800\uDC00")", std::nullopt},
        Escape{"PairThenLoneLow", R"("\uD83D\uDE00\uDC00")", std::nullopt},
        Escape{"LoneHighAtTheStart", R"("\uD800x")", std::nullopt},
        Escape{"LoneHighAtTheEnd", R"("x\uD800")", std::nullopt},
        Escape{"LoneLowAtTheStart", R"("\uDC00x")", std::nullopt},
        Escape{"LoneLowAtTheEnd", R"("x\uDFFF")", std::nullopt},
        Escape{"HighThenOtherEscape", R"("\uD800\n")", std::nullopt},
        Escape{"Nul", R"("\u0000")", std::nullopt},
        Escape{"OrdinaryEscapes", R"("\u0218t\u00e2rc\"\/\t")", "\xC8\x98t\xC3\xA2rc\"/\t"}),
    [](const ::testing::TestParamInfo<Escape>& info) { return std::string(info.param.name); });

// Two clerks store overlapping answers whose invoices come in opposite orders, at the same moment: both
// answers are stored whole, neither session is chosen to break a deadlock.
TEST_F(LogIns, TwoOverlappingAnswersInOppositeOrdersAreBothStored) {
    std::vector<std::string> up;
    for (int id = 1; id <= 2000; ++id) up.push_back(invoice(std::to_string(id)));
    std::vector<std::string> down(up.rbegin(), up.rend());
    auto a = std::make_unique<Client>(db_->conninfo("disable"));
    auto b = std::make_unique<Client>(db_->conninfo("disable"));
    a->send("SELECT count(*) FROM o_quorvela_log_ins($1, 'B2B')", {answer(up)});
    b->send("SELECT count(*) FROM o_quorvela_log_ins($1, 'B2B')", {answer(down)});
    EXPECT_NO_THROW(a->finish());
    EXPECT_NO_THROW(b->finish());
    EXPECT_EQ(logged(), 2000);
    EXPECT_EQ(qem_->number("SELECT count(*) FROM log_quorvela WHERE nr_doc_json = 'QVB-' || id_fact"), 2000);
}

// The list fields are what fact_c_json says, whatever a writer puts in them: the transfer builds the
// document from them.
struct Write {
    const char* name;
    std::string sql;   // run after invoice 1 was stored on B2B from an answer
    Row fields;        // data_doc_json, nr_doc_json, partener_json of invoice 1 afterwards
    long long id = 1;
};

void PrintTo(const Write& c, std::ostream* os) { *os << c.name; }

class LogInsWrite : public LogIns, public ::testing::WithParamInterface<Write> {};

const std::string kStored = header(R"("2025-07-01")", R"("QVB-1")", R"("Alfa SRL")");
const std::string kOther = R"({"invoiceId": 7, "header": {"generalInformation": {"invoiceNumber": "QVB-7", )"
                           R"("invoiceDate": "2025-7-8"}, "buyerInformation": {"buyerName": "Beta"}}})";

TEST_P(LogInsWrite, CannotSetTheFieldsApartFromTheJson) {
    ASSERT_EQ(logIns(answer({kStored})), std::vector<std::string>{});
    qem_->script(GetParam().sql);
    EXPECT_EQ(fields(GetParam().id), GetParam().fields);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogInsWrite,
    ::testing::Values(
        Write{"InsertWithANumber",
              "INSERT INTO log_quorvela (id_fact, api_end_point, fact_c_json, nr_doc_json) VALUES (7, 'B2B', '" + kOther +
                  "', 'ALT-NR')",
              {"2025-07-08", "QVB-7", "Beta"}, 7},
        Write{"InsertWithAllThree",
              "INSERT INTO log_quorvela (id_fact, api_end_point, fact_c_json, data_doc_json, nr_doc_json, partener_json) "
              "VALUES (7, 'B2B', '" + kOther + "', '1999-01-01', 'ALT-NR', 'Altcineva')",
              {"2025-07-08", "QVB-7", "Beta"}, 7},
        Write{"InsertWithoutJson",
              "INSERT INTO log_quorvela (id_fact, api_end_point, nr_doc_json, partener_json) VALUES (7, 'B2B', 'X', 'Y')",
              {std::nullopt, std::nullopt, std::nullopt}, 7},
        Write{"UpdateTheBuyer", "UPDATE log_quorvela SET partener_json = 'Altcineva'", {"2025-07-01", "QVB-1", "Alfa SRL"}},
        Write{"UpdateTheDate", "UPDATE log_quorvela SET data_doc_json = '1999-01-01'", {"2025-07-01", "QVB-1", "Alfa SRL"}},
        Write{"UpdateTheNumberToNull", "UPDATE log_quorvela SET nr_doc_json = NULL", {"2025-07-01", "QVB-1", "Alfa SRL"}},
        Write{"UpdateTheJson", "UPDATE log_quorvela SET fact_c_json = '" + kOther + "'", {"2025-07-08", "QVB-7", "Beta"}},
        Write{"UpdateJsonAndFields",
              "UPDATE log_quorvela SET fact_c_json = '" + kOther + "', nr_doc_json = 'ALT-NR', partener_json = 'Altcineva'",
              {"2025-07-08", "QVB-7", "Beta"}},
        // The setting the storing function once used to spare the trigger is anyone's to set: it spares nothing.
        Write{"InsertUnderTheStoringFunctionsOldMark",
              "SET quorvela.campuri_citite = 'o_quorvela_log_ins'; "
              "INSERT INTO log_quorvela (id_fact, api_end_point, fact_c_json, data_doc_json, nr_doc_json, partener_json) "
              "VALUES (7, 'B2B', '" + kOther + "', '1999-12-31', 'FAKE-9', 'Altcineva'); RESET quorvela.campuri_citite",
              {"2025-07-08", "QVB-7", "Beta"}, 7},
        // The storing function's word that its texts are JSON spares a guard, not the reading.
        Write{"InsertUnderTheStoringFunctionsSetting",
              "BEGIN; SELECT set_config('quorvela.json_valid', 'da', true); "
              "INSERT INTO log_quorvela (id_fact, api_end_point, fact_c_json, data_doc_json, nr_doc_json, partener_json) "
              "VALUES (7, 'B2B', '" + kOther + "', '1999-12-31', 'FAKE-9', 'Altcineva'); COMMIT",
              {"2025-07-08", "QVB-7", "Beta"}, 7},
        Write{"NumberWithBlanksAround",
              "UPDATE log_quorvela SET fact_c_json = replace(fact_c_json, '\"QVB-1\"', '\" QVB-1\\t\"')",
              {"2025-07-01", "QVB-1", "Alfa SRL"}},
        // An answer stored inside the same transaction does not spare the writes that follow it.
        Write{"InsertAfterAnAnswerInOneTransaction",
              "BEGIN; SELECT * FROM o_quorvela_log_ins('{\"invoices\": [{\"invoiceId\": 8}]}', 'B2B'); "
              "INSERT INTO log_quorvela (id_fact, api_end_point, fact_c_json, nr_doc_json) VALUES (7, 'B2B', '" + kOther +
                  "', 'ALT-NR'); COMMIT",
              {"2025-07-08", "QVB-7", "Beta"}, 7}),
    [](const ::testing::TestParamInfo<Write>& info) { return std::string(info.param.name); });

}  // namespace
