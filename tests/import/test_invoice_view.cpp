// An invoice read from its stored JSON as the invoice view shows it: exact amounts written the Romanian
// way, the transfer's reading rules for dates, texts and amounts, the totals checked against the lines
// with the transfer's tolerance, and every odd field shown as received and marked, never an error.
#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "import/decimal.h"
#include "import/invoice_lines_model.h"
#include "import/invoice_view.h"
#include "../signin/qstring_print.h"

using namespace qv::import;

namespace {

// Parses the text as a Decimal and writes it the Romanian way, padding the decimals up to
// minDecimals. A number that does not parse comes back as "<not read>", so the table below can
// list rejected inputs next to the accepted ones. Example: "150" with 2 gives "150,00".
std::string formatted(const char* number, int minDecimals) {
    const std::optional<Decimal> d = Decimal::parse(number);
    return d ? d->formatted(minDecimals).toStdString() : "<not read>";
}

// Adds the numbers from a zero Decimal and returns plain(), which uses a point and no thousands
// separators. Each parse result is dereferenced without a check, so only numbers that parse may be
// passed in. The sum keeps the widest scale of its inputs: "-2.50" plus "1" gives "-1.50".
std::string sum(std::initializer_list<const char*> numbers) {
    Decimal total;
    for (const char* n : numbers) total = total + *Decimal::parse(n);
    return total.plain();
}

// An invoice in the back office's layout; the cases change one piece of it.
const std::string kGood = R"({"invoiceId": 1501,
 "header": {"generalInformation": {"invoiceNumber": "QVB-001501", "invoiceDate": "2025-07-01",
                                   "dueDate": "2025-07-31", "currency": "RON"},
            "sellerInformation": {"sellerName": "Quorvela Travel SRL", "sellerVatCode": "RO999"},
            "buyerInformation": {"buyerName": "Alfa Turism SRL", "buyerVatCode": "RO12345678",
                                 "buyerAddress": "Str. Lunga 3, Brasov"}},
 "lines": [{"lineNo": 1, "itemCode": "CAZ-2N", "itemName": "Cazare 2 nopti", "unit": "buc", "quantity": 2,
            "unitPrice": 1500.00, "vatRate": 9, "netAmount": 3000.00, "vatAmount": 270.00},
           {"lineNo": 2, "itemCode": "MIC", "itemName": "Mic dejun", "unit": "buc", "quantity": 3,
            "unitPrice": 33.333, "vatRate": 9, "netAmount": 100.00, "vatAmount": 9.00}],
 "totals": {"netAmount": 3100.00, "vatAmount": 279.00, "grossAmount": 3379.00}})";

// Replaces only the first occurrence of from. If from is absent it throws instead of returning the
// invoice unchanged, so a case whose edit no longer matches kGood fails loudly rather than quietly
// testing the good invoice.
std::string with(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::logic_error("not in the invoice: " + from);
    return text.replace(at, from.size(), to);
}

// Converts to std::string so gtest can compare against UTF-8 literals and print readable text when
// a check fails.
std::string s(const QString& q) { return q.toStdString(); }

}  // namespace

TEST(Decimal, KeepsTheReceivedDigitsAndWritesThemTheRomanianWay) {
    struct Case {
        const char* why;
        const char* number;
        int minDecimals;
        const char* shown;
    };
    // Each case gives a number as it appears in JSON text and the exact text the view should show.
    // Inputs outside JSON number syntax, or too large to write out, must come back unread rather
    // than rounded.
    const Case cases[] = {
        {"two decimals as sent", "300.00", 2, "300,00"},
        {"an amount without decimals gets two", "150", 2, "150,00"},
        {"a quantity stays as sent", "2", 0, "2"},
        {"thousands are separated by points", "1234567.891", 2, "1.234.567,891"},
        {"a single decimal is padded", "-1234.5", 2, "-1.234,50"},
        {"minus zero is zero", "-0", 2, "0,00"},
        {"20 decimals are all kept", "0.12345678901234567890", 2, "0,12345678901234567890"},
        {"1e20 written out whole", "1e20", 2, "100.000.000.000.000.000.000,00"},
        {"a negative exponent moves the point", "2.5E-3", 0, "0,0025"},
        {"an exponent that eats the decimals", "1.50e2", 0, "150"},
        {"a positive sign on the exponent", "12E+1", 0, "120"},
        {"leading zero is not JSON", "01", 0, "<not read>"},
        {"a point without decimals is not JSON", "1.", 0, "<not read>"},
        {"a plus sign is not JSON", "+1", 0, "<not read>"},
        {"an empty exponent", "1e", 0, "<not read>"},
        {"more digits than can be shown", "1e999999999", 0, "<not read>"},
        {"more decimals than can be shown", "1e-401", 0, "<not read>"},
    };
    // The why text is streamed into each failure so the failing row can be identified.
    for (const Case& c : cases) EXPECT_EQ(formatted(c.number, c.minDecimals), c.shown) << c.why;
}

TEST(Decimal, SumsAndComparesExactly) {
    // Where binary floats go wrong.
    EXPECT_EQ(sum({"0.1", "0.2"}), "0.3");
    EXPECT_EQ(sum({"0.333", "0.333", "0.333"}), "0.999");
    // The result keeps the three decimals of the longer operand, so 100 minus 100.005 is -0.005,
    // not a rounded -0.01.
    EXPECT_EQ(sum({"100", "-100.005"}), "-0.005");
    // Scaled to cents this value has 22 digits, more than a 64-bit integer can hold. The expected
    // result shows the carry running through every digit.
    EXPECT_EQ(sum({"99999999999999999999.99", "0.01"}), "100000000000000000000.00");
    EXPECT_EQ(sum({"1e20", "-1e20"}), "0");
    EXPECT_EQ(sum({"-2.50", "1"}), "-1.50");
    // Equality compares values rather than digits, so a trailing zero makes no difference.
    EXPECT_TRUE(*Decimal::parse("1.50") == *Decimal::parse("1.5"));
    EXPECT_TRUE(*Decimal::parse("-0.02") < *Decimal::parse("0.001"));
    EXPECT_TRUE(Decimal::fromScaled(15, 3) < Decimal::fromScaled(2, 2));
    // 5 × 3 at scale 3 is three lines at 0.005 each. It is the same 0,015 that the three-line
    // tolerance case expects, and the format keeps the third decimal beyond the two it pads to.
    EXPECT_EQ(Decimal::fromScaled(5 * 3, 3).formatted(2), "0,015");
}

TEST(InvoiceView, AGoodInvoiceReadsWholeWithNothingMarked) {
    // A well-formed invoice must produce no problem and no notes. The notes are printed if any
    // appear.
    const InvoiceView v = buildInvoiceView(kGood);
    EXPECT_TRUE(v.problem.isEmpty());
    EXPECT_TRUE(v.notes.isEmpty()) << s(v.notes.join('\n'));
    EXPECT_EQ(v.invoiceId.text, "1501");
    EXPECT_EQ(v.number.text, "QVB-001501");
    // Dates arrive as yyyy-mm-dd and are shown as dd.mm.yyyy.
    EXPECT_EQ(v.date.text, "01.07.2025");
    EXPECT_EQ(v.dueDate.text, "31.07.2025");
    EXPECT_EQ(v.currency.text, "RON");
    EXPECT_EQ(v.buyerName.text, "Alfa Turism SRL");
    EXPECT_EQ(v.buyerVatCode.text, "RO12345678");
    EXPECT_EQ(v.buyerAddress.text, "Str. Lunga 3, Brasov");
    EXPECT_TRUE(v.hasSeller);
    EXPECT_EQ(v.sellerName.text, "Quorvela Travel SRL");
    ASSERT_EQ(v.lineList.size(), 2u);
    // The expected texts of the second line, in column order. The price keeps its three received
    // decimals and the amounts are padded to two. Quantity and VAT rate are shown as received,
    // without added decimals.
    const char* const second[] = {"2", "MIC", "Mic dejun", "buc", "3", "33,333", "9", "100,00", "9,00"};
    // Streaming c reports which column differed.
    for (int c = 0; c < kLineColumnCount; ++c) EXPECT_EQ(s(lineColumn(v.lineList[1], c).text), second[c]) << c;
    EXPECT_EQ(v.lineList[0].net.text, "3.000,00");
    EXPECT_EQ(v.net.stated.text, "3.100,00");
    EXPECT_EQ(v.net.computed.text, "3.100,00");
    // The difference is stated minus computed, shown with two decimals even when it is zero.
    EXPECT_EQ(v.net.difference.text, "0,00");
    EXPECT_EQ(v.vat.computed.text, "279,00");
    EXPECT_EQ(v.gross.computed.text, "3.379,00");
    EXPECT_EQ(v.gross.difference.state, FieldState::Ok);
}

TEST(InvoiceView, OddContentIsShownAsReceivedAndMarked) {
    using Check = std::function<void(const InvoiceView&)>;
    struct Case {
        const char* why;
        std::string json;
        Check check;
        const char* note;   // a line the notes must hold, "" for none
    };
    // Longer than 255 characters, to check that long item names are not cut.
    const std::string longName(300, 'n');
    // Replaces the whole lines array of kGood. The span runs from the first line's opening bracket
    // up to and including the closing bracket before totals; the +1 takes in that bracket.
    auto linesOf = [](const std::string& items) {
        return with(kGood, kGood.substr(kGood.find("[{\"lineNo\": 1"), kGood.find("],\n \"totals\"") + 1 -
                                                                           kGood.find("[{\"lineNo\": 1")),
                    items);
    };
    const Case cases[] = {
        // Dates: read year-month-day as the database reads them, and only of a real day.
        {"a day that does not exist", with(kGood, "\"2025-07-31\"", "\"2025-02-30\""),
         [](const InvoiceView& v) {
             // A date outside the calendar is kept and marked, not rejected. Its text stays the
             // raw JSON, quotes included.
             EXPECT_EQ(v.dueDate.state, FieldState::Odd);
             EXPECT_EQ(v.dueDate.text, "\"2025-02-30\"");
         },
         "Scadenta: \"2025-02-30\" - nu este o data valida (aaaa-ll-zz)"},
        {"a date without its zeros", with(kGood, "\"2025-07-01\"", "\"2025-7-1\""),
         [](const InvoiceView& v) { EXPECT_EQ(v.date.text, "01.07.2025"); }, ""},
        {"a datetime reads as its day", with(kGood, "\"2025-07-01\"", "\"2025-07-01T10:00:00\""),
         [](const InvoiceView& v) { EXPECT_EQ(v.date.text, "01.07.2025"); }, ""},
        {"spaces around a date", with(kGood, "\"2025-07-01\"", "\" 2025-07-03 \""),
         [](const InvoiceView& v) { EXPECT_EQ(v.date.text, "03.07.2025"); }, ""},
        {"a date as a number", with(kGood, "\"2025-07-01\"", "20250701"),
         [](const InvoiceView& v) { EXPECT_EQ(v.date.text, "01.07.2025"); }, ""},
        {"day first is not read", with(kGood, "\"2025-07-01\"", "\"01.07.2025\""),
         [](const InvoiceView& v) { EXPECT_EQ(v.date.state, FieldState::Odd); },
         "Data: \"01.07.2025\" - nu este o data valida (aaaa-ll-zz)"},
        {"an empty date string", with(kGood, "\"2025-07-01\"", "\"\""),
         [](const InvoiceView& v) { EXPECT_EQ(v.date.state, FieldState::Odd); }, ""},
        {"the invoice date null is missing", with(kGood, "\"2025-07-01\"", "null"),
         [](const InvoiceView& v) { EXPECT_EQ(v.date.text, "(lipseste)"); }, "Data: lipseste"},
        {"the due date absent is only empty", with(kGood, "\"dueDate\": \"2025-07-31\",", ""),
         [](const InvoiceView& v) { EXPECT_EQ(v.dueDate.state, FieldState::Empty); }, ""},
        {"an escaped date is still a date", with(kGood, "\"2025-07-01\"", "\"2025\\u002d07-01\""),
         [](const InvoiceView& v) { EXPECT_EQ(v.date.text, "01.07.2025"); }, ""},

        // Texts: strings, numbers and booleans read; null is empty; objects, U+0000, lone surrogates are odd.
        {"a buyer as a number reads as its digits", with(kGood, "\"Alfa Turism SRL\"", "12345"),
         [](const InvoiceView& v) { EXPECT_EQ(v.buyerName.text, "12345"); EXPECT_EQ(v.buyerName.state, FieldState::Ok); }, ""},
        {"a number as a boolean", with(kGood, "\"QVB-001501\"", "true"),
         [](const InvoiceView& v) { EXPECT_EQ(v.number.text, "true"); }, ""},
        {"a buyer as an object", with(kGood, "\"Alfa Turism SRL\"", "{\"name\": \"Alfa\"}"),
         [](const InvoiceView& v) { EXPECT_EQ(v.buyerName.text, "{\"name\":\"Alfa\"}"); },
         "Cumparator: {\"name\":\"Alfa\"} - este un obiect JSON, nu un text"},
        {"U+0000 in a name is kept as its escape", with(kGood, "\"Mic dejun\"", "\"Mic\\u0000dejun\""),
         [](const InvoiceView& v) {
             // The raw escape is shown instead of a character that cannot be kept. The field is
             // also marked.
             EXPECT_EQ(v.lineList[1].itemName.text, "\"Mic\\u0000dejun\"");
             EXPECT_TRUE(v.lineList[1].itemName.marked());
         },
         "Linia 2, Denumire: \"Mic\\u0000dejun\" - contine caracterul nul (\\u0000), pe care QEM nu il poate pastra"},
        {"a lone surrogate", with(kGood, "\"Alfa Turism SRL\"", "\"Alfa \\ud800\""),
         [](const InvoiceView& v) { EXPECT_EQ(v.buyerName.state, FieldState::Odd); },
         "Cumparator: \"Alfa \\ud800\" - contine un surogat Unicode fara pereche"},
        {"a surrogate pair is one letter", with(kGood, "\"Alfa Turism SRL\"", "\"Alfa \\ud83d\\ude00\""),
         [](const InvoiceView& v) { EXPECT_EQ(v.buyerName.text, QString::fromUtf8("Alfa \xF0\x9F\x98\x80")); }, ""},
        {"a null address is only empty", with(kGood, "\"Str. Lunga 3, Brasov\"", "null"),
         [](const InvoiceView& v) { EXPECT_EQ(v.buyerAddress.state, FieldState::Empty); }, ""},
        {"a blank number is missing", with(kGood, "\"QVB-001501\"", "\"  \""),
         [](const InvoiceView& v) { EXPECT_EQ(v.number.state, FieldState::Missing); }, "Numar: lipseste"},
        {"Romanian letters in every text",
         with(with(with(kGood, "\"Alfa Turism SRL\"", "\"Ștefănescu Țară SRL\""), "\"Str. Lunga 3, Brasov\"",
                   "\"Str. Învățătorului 3, Brașov\""),
              "\"Mic dejun\"", "\"Mic dejun \\u0219i \\u021buică\""),
         [](const InvoiceView& v) {
             EXPECT_EQ(s(v.buyerName.text), "Ștefănescu Țară SRL");
             EXPECT_EQ(s(v.buyerAddress.text), "Str. Învățătorului 3, Brașov");
             EXPECT_EQ(s(v.lineList[1].itemName.text), "Mic dejun și țuică");
         },
         ""},
        {"a 300-character item name is shown whole", with(kGood, "\"Mic dejun\"", "\"" + longName + "\""),
         [&](const InvoiceView& v) { EXPECT_EQ(s(v.lineList[1].itemName.text), longName); }, ""},

        // Amounts: JSON numbers only, read exactly.
        {"amounts as strings", with(with(kGood, "\"netAmount\": 100.00", "\"netAmount\": \"100.00\""),
                                    "\"grossAmount\": 3379.00", "\"grossAmount\": \"3379.00\""),
         [](const InvoiceView& v) {
             // An amount sent as a string is shown as its raw JSON, quotes included, and is never
             // read as a number.
             EXPECT_EQ(v.lineList[1].net.text, "\"100.00\"");
             EXPECT_EQ(v.gross.stated.state, FieldState::Odd);
             // One unreadable line net makes the whole net sum unreadable, so there is no
             // difference to show.
             EXPECT_EQ(v.net.computed.state, FieldState::Odd);   // the lines cannot be added up
             EXPECT_EQ(v.net.difference.state, FieldState::Empty);
             // The VAT lines are still all numbers, so the VAT total still adds up and compares.
             EXPECT_EQ(v.vat.difference.text, "0,00");            // the VAT still can
         },
         "Linia 2, Valoare fara TVA: \"100.00\" - este text, nu numar"},
        {"a price with 20 decimals", with(kGood, "33.333", "33.33333333333333333333"),
         [](const InvoiceView& v) { EXPECT_EQ(v.lineList[1].unitPrice.text, "33,33333333333333333333"); }, ""},
        {"1e20 in a line: shown whole, the difference marked", with(kGood, "\"netAmount\": 100.00", "\"netAmount\": 1e20"),
         [](const InvoiceView& v) {
             // Written out whole: 1e20 has 21 digits before the decimal point.
             EXPECT_EQ(v.lineList[1].net.text, "100.000.000.000.000.000.000,00");
             EXPECT_EQ(v.net.computed.text, "100.000.000.000.000.003.000,00");
             // 3.100,00 minus that sum is -(1e20 − 100), which is -99.999.999.999.999.999.900,00.
             EXPECT_EQ(v.net.difference.text, "-99.999.999.999.999.999.900,00");
             EXPECT_EQ(v.net.difference.state, FieldState::Odd);
         },
         "Diferenta la Total fara TVA: -99.999.999.999.999.999.900,00 - in factura 3.100,00, calculat "
         "100.000.000.000.000.003.000,00; se accepta cel mult 0,01"},
        {"a quantity that is text", with(kGood, "\"quantity\": 3", "\"quantity\": \"3\""),
         [](const InvoiceView& v) { EXPECT_TRUE(v.lineList[1].quantity.marked()); }, ""},
        {"an absent quantity is only empty", with(kGood, "\"quantity\": 3,", ""),
         [](const InvoiceView& v) { EXPECT_EQ(v.lineList[1].quantity.state, FieldState::Empty); }, ""},
        {"missing totals", with(kGood, "\"totals\": {\"netAmount\": 3100.00, \"vatAmount\": 279.00, \"grossAmount\": 3379.00}",
                                "\"other\": 0"),
         [](const InvoiceView& v) {
             // Without totals each stated amount is Missing. Only the gross one is checked through
             // its note.
             EXPECT_EQ(v.net.stated.text, "(lipseste)");
             EXPECT_EQ(v.gross.stated.state, FieldState::Missing);
             // The lines are still summed even when there is no stated total to compare with.
             EXPECT_EQ(v.net.computed.text, "3.100,00");   // the lines are still added up
             // With no stated value there is no difference to show, and it is left Empty.
             EXPECT_EQ(v.net.difference.state, FieldState::Empty);
         },
         "Total de plata: lipseste"},

        // Tolerances: 0.005 per line for the net and VAT totals, 0.01 for the gross total.
        {"within 0.005 per line", with(kGood, "\"netAmount\": 3100.00", "\"netAmount\": 3100.01"),
         [](const InvoiceView& v) {
             // Two lines at 0.005 give a tolerance of 0,01. A difference of exactly 0,01 is within
             // it.
             EXPECT_EQ(v.net.difference.text, "0,01");
             EXPECT_EQ(v.net.difference.state, FieldState::Ok);
         },
         ""},
        {"exactly 0.005 per line", with(kGood, "\"vatAmount\": 279.00", "\"vatAmount\": 278.99"),
         [](const InvoiceView& v) { EXPECT_FALSE(v.vat.difference.marked()); }, ""},
        {"just beyond", with(kGood, "\"vatAmount\": 279.00", "\"vatAmount\": 278.989"),
         [](const InvoiceView& v) { EXPECT_TRUE(v.vat.difference.marked()); },
         "Diferenta la Total TVA: -0,011 - in factura 278,989, calculat 279,00; se accepta cel mult 0,01"},
        {"the gross total one cent off", with(kGood, "3379.00", "3379.01"),
         [](const InvoiceView& v) { EXPECT_FALSE(v.gross.difference.marked()); }, ""},
        {"the gross total beyond a cent", with(kGood, "3379.00", "3379.011"),
         [](const InvoiceView& v) { EXPECT_TRUE(v.gross.difference.marked()); }, ""},
        {"three lines of 0.333 against 1.00",
         linesOf(R"([{"netAmount": 0.333, "vatAmount": 0}, {"netAmount": 0.333, "vatAmount": 0},
                    {"netAmount": 0.333, "vatAmount": 0}])") ,
         [](const InvoiceView& v) {
             // 0.333 × 3 is exactly 0.999. The received three decimals are kept instead of padding
             // to two.
             EXPECT_EQ(v.net.computed.text, "0,999");
             // Three lines × 0.005 = 0,015. The difference 3.100,00 − 0,999 = 3.099,001 is far
             // beyond it.
             EXPECT_EQ(v.net.tolerance.formatted(), "0,015");
         },
         "Diferenta la Total fara TVA: 3.099,001 - in factura 3.100,00, calculat 0,999; se accepta cel mult 0,015"},

        // Lines.
        {"no lines", linesOf("[]"),
         [](const InvoiceView& v) {
             // An empty array counts as Missing lines. The sum of nothing is 0,00, and with zero
             // lines the tolerance is zero, so the whole stated 3.100,00 is marked.
             EXPECT_EQ(v.lines.state, FieldState::Missing);
             EXPECT_EQ(v.net.computed.text, "0,00");
             EXPECT_TRUE(v.net.difference.marked());
         },
         "Linii: lipseste"},
        {"lines that are no list", linesOf("{\"a\": 1}"),
         [](const InvoiceView& v) { EXPECT_EQ(v.lines.text, "{\"a\":1}"); }, "Linii: {\"a\":1} - nu este o lista de linii"},
        {"a line that is no object", linesOf("[7, {\"netAmount\": 1, \"vatAmount\": 0}]"),
         [](const InvoiceView& v) {
             // A line that is not an object still gets its own row, showing the element as
             // received.
             ASSERT_EQ(v.lineList.size(), 2u);
             EXPECT_EQ(v.lineList[0].element.text, "7");
             // A line that cannot be read makes the net sum unreadable.
             EXPECT_EQ(v.net.computed.state, FieldState::Odd);
         },
         "Linia 1: 7 - nu este un obiect JSON"},
        {"a line without its amounts", linesOf("[{\"itemName\": \"x\"}]"),
         [](const InvoiceView& v) { EXPECT_EQ(v.lineList[0].vat.text, "(lipseste)"); }, "Linia 1, TVA: lipseste"},

        // The shape of the whole.
        {"the last of two equal keys counts, as on the server",
         with(kGood, "\"invoiceNumber\": \"QVB-001501\"", "\"invoiceNumber\": \"A\", \"invoiceNumber\": \"B\""),
         [](const InvoiceView& v) { EXPECT_EQ(v.number.text, "B"); }, ""},
        {"an escaped key is the same key", with(kGood, "\"invoiceNumber\"", "\"invoice\\u004eumber\""),
         [](const InvoiceView& v) { EXPECT_EQ(v.number.text, "QVB-001501"); }, ""},
        {"a header that is no object", R"({"header": "x", "lines": [], "totals": {}})",
         [](const InvoiceView& v) { EXPECT_EQ(v.number.state, FieldState::Missing); }, "header: \"x\" - nu este un obiect JSON"},
        {"no seller", with(kGood, "\"sellerInformation\": {\"sellerName\": \"Quorvela Travel SRL\", \"sellerVatCode\": \"RO999\"},", ""),
         [](const InvoiceView& v) { EXPECT_FALSE(v.hasSeller); }, ""},
        {"an empty object", "{}",
         [](const InvoiceView& v) {
             // An object with none of the expected keys is not a whole-content problem. Each field
             // is reported as missing on its own.
             EXPECT_TRUE(v.problem.isEmpty());
             EXPECT_EQ(v.buyerName.state, FieldState::Missing);
         },
         "Numar: lipseste"},
        {"not JSON", "<html>eroare</html>",
         [](const InvoiceView& v) {
             // Content that is not JSON at all sets problem, and the received text is kept so it
             // can still be shown.
             EXPECT_EQ(v.problem, "Continutul primit nu este JSON valid.");
             EXPECT_EQ(v.received, "<html>eroare</html>");
         },
         "Continutul primit nu este JSON valid."},
        {"JSON that is no object", "[1, 2]",
         [](const InvoiceView& v) { EXPECT_EQ(v.problem, "Continutul primit nu este un obiect JSON."); }, ""},
        {"deep nesting in a field is shown cut short", with(kGood, "\"RON\"", std::string(100000, '[') + std::string(100000, ']')),
         [](const InvoiceView& v) {
             // A value nested 100000 arrays deep is marked Odd. Its shown text is capped at 203
             // characters instead of growing to 200000.
             EXPECT_EQ(v.currency.state, FieldState::Odd);
             EXPECT_LE(v.currency.text.size(), 203);
         },
         ""},
    };
    for (const Case& c : cases) {
        // Every failure inside a case is labelled with its why.
        SCOPED_TRACE(c.why);
        const InvoiceView v = buildInvoiceView(c.json);
        c.check(v);
        // An empty note string means the case expects no particular note. Otherwise the exact line
        // must be among the notes, and all notes are printed on failure.
        if (*c.note) {
            EXPECT_TRUE(v.notes.contains(QString::fromUtf8(c.note))) << s(v.notes.join('\n'));
        }
    }
}

TEST(InvoiceView, NullContentIsAProblemNotAnError) {
    // Absent content produces a problem message and no lines, not an exception.
    const InvoiceView v = buildInvoiceView(std::nullopt);
    EXPECT_EQ(v.problem, "Factura nu are continut JSON.");
    EXPECT_TRUE(v.lineList.empty());
}

TEST(InvoiceView, FiveHundredLinesAddUpExactly) {
    std::string json = R"({"header": {"generalInformation": {"invoiceNumber": "N", "invoiceDate": "2025-07-01"},
        "buyerInformation": {"buyerName": "B"}}, "lines": [)";
    // A comma goes before every element except the first.
    for (int i = 1; i <= 500; ++i) {
        if (i > 1) json += ',';
        json += "{\"lineNo\": " + std::to_string(i) + ", \"itemName\": \"Articol " + std::to_string(i) +
                "\", \"quantity\": 1, \"unitPrice\": 0.10, \"vatRate\": 19, \"netAmount\": 0.10, \"vatAmount\": 0.02}";
    }
    // 500 × 0.10 = 50.00 (a binary float sum gives 49.99999999999...); 500 × 0.02 = 10.00.
    json += R"(], "totals": {"netAmount": 50.00, "vatAmount": 10.00, "grossAmount": 60.00}})";
    const InvoiceView v = buildInvoiceView(json);
    // All 500 rows must be kept, the last one included.
    ASSERT_EQ(v.lineList.size(), 500u);
    EXPECT_EQ(v.lineList[499].itemName.text, "Articol 500");
    // Adding exactly gives 50,00 and 10,00, so the stated totals match with a zero difference.
    EXPECT_EQ(v.net.computed.text, "50,00");
    EXPECT_EQ(v.vat.computed.text, "10,00");
    // 500 × 0.005 = 2,500, which keeps the three decimals of the per-line tolerance.
    EXPECT_EQ(v.net.tolerance.formatted(), "2,500");
    EXPECT_TRUE(v.notes.isEmpty()) << s(v.notes.join('\n'));
}

TEST(InvoiceLinesModel, PassesTheModelTesterAndMarksWhatCannotBeRead) {
    InvoiceLinesModel model;
    // In Warning mode, model consistency breaches are reported as warnings while the test carries
    // on with its own checks.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    model.setInvoice(std::make_shared<const InvoiceView>(
        buildInvoiceView(with(kGood, "\"quantity\": 3", "\"quantity\": \"3\""))));
    ASSERT_EQ(model.rowCount(), 2);
    ASSERT_EQ(model.columnCount(), kLineColumnCount);
    // Column 7 holds the net amount of each line.
    EXPECT_EQ(model.headerData(7, Qt::Horizontal).toString(), "Valoare fara TVA");
    EXPECT_EQ(model.index(0, 7).data().toString(), "3.000,00");
    // Amount columns are right-aligned and text columns such as the name in column 2 are
    // left-aligned.
    EXPECT_TRUE(model.index(0, 7).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight);
    EXPECT_TRUE(model.index(0, 2).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignLeft);
    EXPECT_FALSE(model.index(0, 4).data(InvoiceLinesModel::MarkedRole).toBool());
    // Column 4 is the quantity. Only row 1 received it as a string, so only that cell reports
    // MarkedRole.
    EXPECT_TRUE(model.index(1, 4).data(InvoiceLinesModel::MarkedRole).toBool());
    EXPECT_EQ(model.index(1, 4).data().toString(), "\"3\"");
    // The tooltip is the shown text, a newline, then the reason the field was marked.
    EXPECT_EQ(model.index(1, 4).data(Qt::ToolTipRole).toString(), "\"3\"\neste text, nu numar");
    // Passing nullptr empties the model, leaving zero rows.
    model.setInvoice(nullptr);
    EXPECT_EQ(model.rowCount(), 0);
}
