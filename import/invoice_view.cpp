/*
 * Turns the text of an invoice into an InvoiceView in two stages. scanJsonTokens drives TreeSink,
 * which lays the whole JSON out as one vector of Nodes linked by index; Reader then finds members
 * by key and writes values back as JSON text. readText, readDate and readAmount each turn one node
 * into an InvoiceField that is Ok, Empty, Missing or Odd. buildInvoiceView reads header, lines and
 * totals in that order, Notes gathering each marked field, and checks the totals against the
 * lines' sums. The nodes' string_views point into the caller's text, so the tree lives for one
 * call only.
 */
#include "import/invoice_view.h"

#include <QDate>

#include <algorithm>
#include <cstdint>
#include <string>

#include "import/backoffice_answer.h"
#include "platform/http/http.h"

namespace qv::import {

namespace {

// What was received is shown up to this many characters; an odd field may hold a whole object.
constexpr qsizetype kShownMax = 200;
// The start of a content that is not a JSON object, shown instead of the invoice.
constexpr std::size_t kReceivedMax = 4000;

const QString kMissingText = QStringLiteral("(lipseste)");

// ---------------------------------------------------------------- the JSON as a tree

enum class Kind { Object, Array, String, Number, Literal };

// The tree lies in one vector: each container knows its first and last child, each child its next
// sibling, so that an invoice of many lines costs no allocation per object.
struct Node {
    Kind kind;
    std::string_view raw;   // strings: between the quotes, escapes as received
    std::string_view key;   // a member's raw key
    // Indices into the same vector, -1 for none: a container's first and last child, and a node's
    // next sibling. `last` lets a new child be linked without walking the list.
    int first = -1, last = -1, next = -1;
    int count = 0;          // children
};

// Builds the tree while the scanner walks the text. stack_ holds the ids of the containers still
// open, so each new node becomes the last child of the innermost one. The first node has no parent
// and is the root at index 0.
class TreeSink : public qv::backoffice::JsonTokenSink {
public:
    explicit TreeSink(std::vector<Node>& nodes) : nodes_(nodes) {}
    void beginObject() override { stack_.push_back(add(Kind::Object, {})); }
    void endObject() override { stack_.pop_back(); }
    void beginArray() override { stack_.push_back(add(Kind::Array, {})); }
    void endArray() override { stack_.pop_back(); }
    void key(std::string_view raw) override { key_ = raw; }
    void string(std::string_view raw) override { add(Kind::String, raw); }
    void number(std::string_view raw) override { add(Kind::Number, raw); }
    void literal(std::string_view word) override { add(Kind::Literal, word); }

private:
    int add(Kind kind, std::string_view raw) {
        const int id = int(nodes_.size());
        nodes_.push_back(Node{kind, raw, {}});
        if (!stack_.empty()) {
            // The parent is looked up only after push_back, which may reallocate the vector and
            // would leave an earlier reference dangling.
            Node& parent = nodes_[size_t(stack_.back())];
            // A member of an object takes the key reported just before it; array elements keep an
            // empty key.
            if (parent.kind == Kind::Object) nodes_[size_t(id)].key = key_;
            if (parent.last >= 0) nodes_[size_t(parent.last)].next = id;
            else parent.first = id;
            parent.last = id;
            ++parent.count;
        }
        return id;
    }
    std::vector<Node>& nodes_;
    std::vector<int> stack_;
    std::string_view key_;
};

// Any other character reads as 0.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

struct Decoded {
    std::string utf8;
    bool nul = false;
    bool loneSurrogate = false;
};

// A string's contents (already validated by the scanner) with its escapes resolved. What the server
// cannot turn into text (U+0000, a surrogate without its pair) is noted, and kept as its escape.
Decoded decode(std::string_view raw) {
    Decoded d;
    d.utf8.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        if (raw[i] != '\\') {
            d.utf8 += raw[i++];
            continue;
        }
        // raw[i + 1] exists because a validated string never ends in a lone backslash.
        const char e = raw[i + 1];
        if (e != 'u') {
            switch (e) {
            case 'b': d.utf8 += '\b'; break;
            case 'f': d.utf8 += '\f'; break;
            case 'n': d.utf8 += '\n'; break;
            case 'r': d.utf8 += '\r'; break;
            case 't': d.utf8 += '\t'; break;
            default: d.utf8 += e; break;   // " \ /
            }
            i += 2;
            continue;
        }
        auto hex4 = [&](std::size_t at) {
            return std::uint32_t(hexValue(raw[at]) << 12 | hexValue(raw[at + 1]) << 8 | hexValue(raw[at + 2]) << 4 |
                                 hexValue(raw[at + 3]));
        };
        const std::uint32_t u = hex4(i + 2);
        if (u >= 0xD800 && u <= 0xDBFF && i + 12 <= raw.size() && raw[i + 6] == '\\' && raw[i + 7] == 'u') {
            const std::uint32_t low = hex4(i + 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                qv::http::appendUtf8(d.utf8, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 12;
                continue;
            }
        }
        // U+0000, or a surrogate left unpaired, is copied as its six escape characters; an escape
        // that failed to pair is read on its own in the next round.
        if (u == 0 || (u >= 0xD800 && u <= 0xDFFF)) {
            (u == 0 ? d.nul : d.loneSurrogate) = true;
            d.utf8.append(raw.substr(i, 6));
        } else {
            qv::http::appendUtf8(d.utf8, u);
        }
        i += 6;
    }
    return d;
}

QString fromUtf8(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

class Reader {
public:
    explicit Reader(const std::vector<Node>& nodes) : nodes_(nodes) {}

    const Node& node(int id) const { return nodes_[size_t(id)]; }
    // An absent member (id -1) counts as null, so the field readers treat absent and null alike.
    bool isNull(int id) const { return id < 0 || (node(id).kind == Kind::Literal && node(id).raw == "null"); }

    // The member's node, the last of that name as the server reads it; -1 when absent or not an object.
    int member(int object, std::string_view name) const {
        if (object < 0 || node(object).kind != Kind::Object) return -1;
        int found = -1;
        for (int c = node(object).first; c >= 0; c = node(c).next) {
            // An escaped key is longer than what it stands for.
            const std::string_view key = node(c).key;
            if (key == name || (key.size() > name.size() && key.find('\\') != std::string_view::npos &&
                                decode(key).utf8 == name))
                found = c;
        }
        return found;
    }

    // member() for several names at once: at[k] for names[k].
    template <std::size_t N>
    void members(int object, const std::string_view (&names)[N], int (&at)[N]) const {
        std::fill(std::begin(at), std::end(at), -1);
        if (object < 0 || node(object).kind != Kind::Object) return;
        for (int c = node(object).first; c >= 0; c = node(c).next) {
            const std::string_view key = node(c).key;
            std::string decoded;
            const bool escaped = key.find('\\') != std::string_view::npos;
            // Each key is decoded at most once, however many names it is compared with; a later
            // duplicate overwrites an earlier one in at[].
            if (escaped) decoded = decode(key).utf8;
            const std::string_view name = escaped ? std::string_view(decoded) : key;
            for (std::size_t k = 0; k < N; ++k)
                if (names[k] == name) at[k] = c;
        }
    }

    // The value's JSON text, without blanks, cut after about `limit` characters.
    std::string jsonText(int id, std::size_t limit) const {
        std::string out;
        append(out, id, limit);
        return out;
    }

private:
    void append(std::string& out, int id, std::size_t limit) const {
        // The limit is checked before each value is added, not while it is written, so one long
        // string can carry the text well past it; the cut is only rough.
        if (out.size() > limit) return;
        const Node& n = node(id);
        switch (n.kind) {
        case Kind::String:
            out += '"';
            out.append(n.raw);
            out += '"';
            return;
        case Kind::Number:
        case Kind::Literal:
            out.append(n.raw);
            return;
        case Kind::Object:
        case Kind::Array: {
            const bool object = n.kind == Kind::Object;
            out += object ? '{' : '[';
            // Once the text is past the limit the remaining children are left out, but the bracket
            // is still closed.
            for (int c = n.first; c >= 0 && out.size() <= limit; c = node(c).next) {
                if (c != n.first) out += ',';
                if (object) {
                    out += '"';
                    out.append(node(c).key);
                    out += "\":";
                }
                append(out, c, limit);
            }
            out += object ? '}' : ']';
            return;
        }
        }
    }
    const std::vector<Node>& nodes_;
};

// ---------------------------------------------------------------- reading fields

QString shownReceived(const Reader& r, int id) {
    // A character takes at most four UTF-8 bytes, so 800 bytes hold at least the 200 characters
    // shown.
    std::string text = r.jsonText(id, std::size_t(kShownMax) * 4);
    QString shown = fromUtf8(text);
    // size() counts UTF-16 units; a longer text is cut to 200 of them and ends in "...".
    if (shown.size() > kShownMax) shown = shown.left(kShownMax) + QStringLiteral("...");
    return shown;
}

// The field shows what was received rather than a value; `number` stays empty, so an amount marked
// this way is left out of the sums.
InvoiceField odd(const Reader& r, int id, const char* reason) {
    InvoiceField f;
    f.state = FieldState::Odd;
    f.text = shownReceived(r, id);
    f.reason = QString::fromUtf8(reason);
    return f;
}

// An optional field that is left out stays Empty with no text and is never noted; only a required
// one becomes Missing.
InvoiceField absent(bool required) {
    InvoiceField f;
    if (required) {
        f.state = FieldState::Missing;
        f.text = kMissingText;
        f.reason = QStringLiteral("lipseste");
    }
    return f;
}

const char* notAText(Kind k) {
    return k == Kind::Object ? "este un obiect JSON, nu un text" : "este o lista JSON, nu un text";
}

InvoiceField readText(const Reader& r, int id, bool required = false) {
    if (r.isNull(id)) return absent(required);
    const Node& n = r.node(id);
    InvoiceField f;
    switch (n.kind) {
    case Kind::Object:
    case Kind::Array:
        return odd(r, id, notAText(n.kind));
    case Kind::Number:
    // A number, true or false is taken as its literal text, so 12.50 shows as "12.50"; null was
    // handled above.
    case Kind::Literal:
        f.state = FieldState::Ok;
        f.text = fromUtf8(n.raw);
        return f;
    case Kind::String: {
        if (n.raw.find('\\') == std::string_view::npos) {
            f.text = fromUtf8(n.raw);
            // A blank required text, such as "  ", counts as Missing rather than Ok.
            if (required && f.text.trimmed().isEmpty()) return absent(true);
            f.state = FieldState::Ok;
            return f;
        }
        const Decoded d = decode(n.raw);
        if (d.nul) return odd(r, id, "contine caracterul nul (\\u0000), pe care QEM nu il poate pastra");
        if (d.loneSurrogate) return odd(r, id, "contine un surogat Unicode fara pereche");
        f.text = fromUtf8(d.utf8);
        if (required && f.text.trimmed().isEmpty()) return absent(true);
        f.state = FieldState::Ok;
        return f;
    }
    }
    return f;
}

// A date as the database reads it, year-month-day: "2025-07-01", "2025-7-1", "2025/07/01", with a time after it
// ("2025-07-01T10:00:00"), spaces around it, or eight digits ("20250701", as text or as a number). It must
// name a real day.
std::optional<QDate> ymdDate(std::string s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(s.begin());
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    // Everything from the first "T" or inner space on is a time and is dropped: "2025-07-01 10:00"
    // keeps "2025-07-01".
    const std::size_t time = s.find_first_of("T ");
    if (time != std::string::npos) s.resize(time);
    auto allDigits = [](const std::string& t) {
        return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    int y = 0, m = 0, d = 0;
    if (s.size() == 8 && allDigits(s)) {
        y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(4, 2)), d = std::stoi(s.substr(6, 2));
    } else {
        const std::size_t a = s.find_first_of("-/.");
        // The first separator must follow exactly four characters, so the year always has four; an
        // empty or short text fails here.
        if (a != 4) return std::nullopt;
        // The second separator must be the same character: "2025-07/01" fails, while "2025/7/1"
        // reads as 2025, 7, 1.
        const std::size_t b = s.find(s[a], a + 1);
        if (b == std::string::npos) return std::nullopt;
        const std::string ys = s.substr(0, a), ms = s.substr(a + 1, b - a - 1), ds = s.substr(b + 1);
        // Month and day take one or two digits, so std::stoi never meets a number it cannot hold.
        if (!allDigits(ys) || !allDigits(ms) || !allDigits(ds) || ms.size() > 2 || ds.size() > 2) return std::nullopt;
        y = std::stoi(ys), m = std::stoi(ms), d = std::stoi(ds);
    }
    const QDate date(y, m, d);
    if (!date.isValid() || date.year() < 1) return std::nullopt;
    return date;
}

InvoiceField readDate(const Reader& r, int id, bool required = false) {
    if (r.isNull(id)) return absent(required);
    const char* const reason = "nu este o data valida (aaaa-ll-zz)";
    const Node& n = r.node(id);
    std::optional<QDate> date;
    // A string has its escapes resolved before parsing, and a number such as 20250701 is read from
    // its digits. Any other kind leaves `date` empty and becomes Odd.
    if (n.kind == Kind::String)
        date = ymdDate(decode(n.raw).utf8);
    else if (n.kind == Kind::Number)
        date = ymdDate(std::string(n.raw));
    if (!date) return odd(r, id, reason);
    InvoiceField f;
    f.state = FieldState::Ok;
    f.text = date->toString(QStringLiteral("dd.MM.yyyy"));
    return f;
}

// minDecimals: amounts of money show at least two decimals; quantities and rates as received.
InvoiceField readAmount(const Reader& r, int id, bool required, int minDecimals) {
    if (r.isNull(id)) return absent(required);
    const Node& n = r.node(id);
    // A string is Odd even when it holds digits: "12.50" in quotes is refused, while 12.50 is
    // read.
    if (n.kind == Kind::String) return odd(r, id, "este text, nu numar");
    if (n.kind != Kind::Number) return odd(r, id, "nu este numar");
    const std::optional<Decimal> d = Decimal::parse(n.raw);
    if (!d) return odd(r, id, "are prea multe cifre pentru a fi aratat");
    InvoiceField f;
    f.state = FieldState::Ok;
    f.number = d;
    f.text = d->formatted(minDecimals);
    return f;
}

InvoiceField computedField(const Decimal& value) {
    InvoiceField f;
    f.state = FieldState::Ok;
    f.number = value;
    f.text = value.formatted(2);
    return f;
}

// 0.005 × 2 lines is written 0,01, not 0,010.
QString toleranceText(const Decimal& tolerance) {
    QString text = tolerance.formatted(2);
    while (text.size() - text.indexOf(QLatin1Char(',')) > 3 && text.endsWith(QLatin1Char('0'))) text.chop(1);
    return text;
}

// Fills the difference of a check whose both sides are known.
void compare(TotalCheck& c) {
    // When either side was not read as a number, the difference stays Empty and nothing is noted
    // for it.
    if (!c.stated.number || !c.computed.number) return;
    const Decimal diff = *c.stated.number - *c.computed.number;
    c.difference = computedField(diff);
    // A difference equal to the tolerance passes. With two lines, 100,00 stated against 99,99
    // computed is within 0,010; against 99,98 it is marked.
    if (diff.abs() > c.tolerance) {
        c.difference.state = FieldState::Odd;
        c.difference.reason = QStringLiteral("in factura %1, calculat %2; se accepta cel mult %3")
                                  .arg(c.stated.text, c.computed.text, toleranceText(c.tolerance));
    }
}

class Notes {
public:
    explicit Notes(QStringList& out) : out_(out) {}
    // Appends to the caller's list as it goes, so notes keep the order in which fields are added.
    // A Missing field gets "lipseste" alone, a field with no text gets its reason, and any other
    // gets what was received and why.
    void add(const QString& where, const InvoiceField& f) {
        if (!f.marked()) return;
        if (f.state == FieldState::Missing) out_ << where + QStringLiteral(": lipseste");
        else if (f.text.isEmpty()) out_ << where + QStringLiteral(": ") + f.reason;
        else out_ << where + QStringLiteral(": ") + f.text + QStringLiteral(" - ") + f.reason;
    }
    void add(const char* where, const InvoiceField& f) { add(QString::fromUtf8(where), f); }

private:
    QStringList& out_;
};

// The object under `key`; an Odd note when something else stands there.
int objectMember(const Reader& r, int parent, const char* key, const char* where, Notes& notes) {
    // Absent, null and non-object members all give -1, so the reads under them find nothing; only
    // a non-null value of another kind is noted as Odd.
    const int id = r.member(parent, key);
    if (id >= 0 && r.node(id).kind != Kind::Object && !r.isNull(id))
        notes.add(where, odd(r, id, "nu este un obiect JSON"));
    return id >= 0 && r.node(id).kind == Kind::Object ? id : -1;
}

}  // namespace

// Expects a column from 0 to kLineColumnCount - 1, in the order of label::kLineColumns.
const InvoiceField& lineColumn(const InvoiceLine& l, int column) {
    const InvoiceField* const fields[] = {&l.lineNo,   &l.itemCode,  &l.itemName, &l.unit, &l.quantity,
                                          &l.unitPrice, &l.vatRate, &l.net,      &l.vat};
    return *fields[column];
}

// Columns 4 to 8: quantity, unit price, VAT rate, net and VAT.
bool isNumericLineColumn(int column) { return column >= 4; }

QString qemDocumentText(const InvoiceRow& row) {
    if (!row.inQem) return {};
    // A stored date that does not read as ISO yyyy-mm-dd is shown as it is.
    const QDate date = QDate::fromString(row.dataDocQem, Qt::ISODate);
    return QStringLiteral("%1 nr %2 din %3, partener %4")
        .arg(row.tipDocQem, row.nrDocQem, date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : row.dataDocQem,
             row.partenerQem);
}

InvoiceView buildInvoiceView(std::optional<std::string_view> text) {
    InvoiceView v;
    if (!text) {
        v.problem = QStringLiteral("Factura nu are continut JSON.");
        v.notes << v.problem;
        return v;
    }
    std::vector<Node> nodes;
    // A guess of one node per 16 bytes of text, to spare most reallocations while scanning.
    nodes.reserve(text->size() / 16 + 8);
    TreeSink sink(nodes);
    const bool valid = qv::backoffice::scanJsonTokens(*text, sink);
    // The root must be an object, which puts it at node 0, where each member(0, ...) below looks.
    if (!valid || nodes.empty() || nodes.front().kind != Kind::Object) {
        v.problem = valid ? QStringLiteral("Continutul primit nu este un obiect JSON.")
                          : QStringLiteral("Continutul primit nu este JSON valid.");
        // Only the first 4000 bytes are kept, with "..." added when more was received.
        v.received = fromUtf8(text->substr(0, kReceivedMax));
        if (text->size() > kReceivedMax) v.received += QStringLiteral("...");
        v.notes << v.problem;
        return v;
    }
    const Reader r(nodes);
    Notes notes(v.notes);

    v.invoiceId = readText(r, r.member(0, "invoiceId"));
    notes.add("invoiceId", v.invoiceId);

    // Header.
    const int header = objectMember(r, 0, "header", "header", notes);
    // A missing header gives -1 here, which in turn makes general and buyer -1; their required
    // fields then come out Missing.
    const int general = objectMember(r, header, "generalInformation", "generalInformation", notes);
    const int buyer = objectMember(r, header, "buyerInformation", "buyerInformation", notes);
    v.number = readText(r, r.member(general, "invoiceNumber"), true);
    v.date = readDate(r, r.member(general, "invoiceDate"), true);
    v.dueDate = readDate(r, r.member(general, "dueDate"));
    v.currency = readText(r, r.member(general, "currency"));
    v.buyerName = readText(r, r.member(buyer, "buyerName"), true);
    v.buyerVatCode = readText(r, r.member(buyer, "buyerVatCode"));
    v.buyerAddress = readText(r, r.member(buyer, "buyerAddress"));
    notes.add(label::kNumber, v.number);
    notes.add(label::kDate, v.date);
    notes.add(label::kDueDate, v.dueDate);
    notes.add(label::kCurrency, v.currency);
    notes.add(label::kBuyer, v.buyerName);
    notes.add(label::kBuyerVatCode, v.buyerVatCode);
    notes.add(label::kBuyerAddress, v.buyerAddress);
    // True when the key is present and not null, even when its value is not an object.
    v.hasSeller = !r.isNull(r.member(header, "sellerInformation"));
    const int seller = objectMember(r, header, "sellerInformation", "sellerInformation", notes);
    v.sellerName = readText(r, r.member(seller, "sellerName"));
    v.sellerVatCode = readText(r, r.member(seller, "sellerVatCode"));
    notes.add(label::kSeller, v.sellerName);
    notes.add(label::kSellerVatCode, v.sellerVatCode);

    // Lines, and their sums while every amount reads.
    const int lines = r.member(0, "lines");
    // Both sums start from Decimal() and are dropped for good the first time an amount cannot be
    // added, so a partial sum is never compared with a stated total.
    std::optional<Decimal> sumNet = Decimal(), sumVat = Decimal();
    // A non-null "lines" that is not a list makes the list Odd and leaves no sums.
    if (!r.isNull(lines) && r.node(lines).kind != Kind::Array) {
        v.lines = odd(r, lines, "nu este o lista de linii");
        sumNet.reset();
        sumVat.reset();
    } else if (lines >= 0 && r.node(lines).count > 0) {
        v.lines.state = FieldState::Ok;
        v.lineList.reserve(std::size_t(r.node(lines).count));
        int k = 0;
        for (int item = r.node(lines).first; item >= 0; item = r.node(item).next, ++k) {
            InvoiceLine l;
            auto where = [k] { return QStringLiteral("Linia %1").arg(k + 1); };
            if (r.node(item).kind != Kind::Object) {
                l.element = odd(r, item, "nu este un obiect JSON");
                notes.add(where(), l.element);
                sumNet.reset();
                sumVat.reset();
                // A non-object element still takes a row, so rows keep the positions of the JSON
                // list.
                v.lineList.push_back(std::move(l));
                continue;
            }
            l.element.state = FieldState::Ok;
            // One pass over the line's members (hundreds of lines, nine fields each).
            static constexpr std::string_view kNames[kLineColumnCount] = {
                "lineNo", "itemCode", "itemName", "unit", "quantity", "unitPrice", "vatRate", "netAmount", "vatAmount"};
            int at[kLineColumnCount];
            r.members(item, kNames, at);
            l.lineNo = readText(r, at[0]);
            l.itemCode = readText(r, at[1]);
            l.itemName = readText(r, at[2]);
            l.unit = readText(r, at[3]);
            // Quantity and VAT rate show as received, and unit price, net and VAT with at least
            // two decimals. Only net and VAT are required, and only these two enter the sums.
            l.quantity = readAmount(r, at[4], false, 0);
            l.unitPrice = readAmount(r, at[5], false, 2);
            l.vatRate = readAmount(r, at[6], false, 0);
            l.net = readAmount(r, at[7], true, 2);
            l.vat = readAmount(r, at[8], true, 2);
            for (int c = 0; c < kLineColumnCount; ++c)
                if (lineColumn(l, c).marked())
                    notes.add(where() + QStringLiteral(", ") + QString::fromUtf8(label::kLineColumns[c]), lineColumn(l, c));
            // A line without a net number ends the net sum; the VAT sum is judged separately.
            if (sumNet && l.net.number) *sumNet = *sumNet + *l.net.number;
            else sumNet.reset();
            if (sumVat && l.vat.number) *sumVat = *sumVat + *l.vat.number;
            else sumVat.reset();
            v.lineList.push_back(std::move(l));
        }
    } else {
        v.lines = absent(true);
        v.lines.text = QStringLiteral("(nicio linie)");
    }
    notes.add(label::kLines, v.lines);

    // Totals beside what they are checked against.
    const int totals = objectMember(r, 0, "totals", "totals", notes);
    v.net.stated = readAmount(r, r.member(totals, "netAmount"), true, 2);
    v.vat.stated = readAmount(r, r.member(totals, "vatAmount"), true, 2);
    v.gross.stated = readAmount(r, r.member(totals, "grossAmount"), true, 2);
    const auto lineCount = static_cast<std::int64_t>(v.lineList.size());
    // 0.005 per element of the list, non-objects included, so four lines give 0,020.
    v.net.tolerance = v.vat.tolerance = Decimal::fromScaled(5 * lineCount, 3);
    // Gross is compared with stated net plus stated VAT, so it gets a fixed 0.01 whatever the
    // number of lines.
    v.gross.tolerance = Decimal::fromScaled(1, 2);
    // A dropped sum becomes an Odd field with no text, which Notes writes with its reason alone.
    auto sumOfLines = [&](const std::optional<Decimal>& sum) {
        if (sum) return computedField(*sum);
        InvoiceField f;
        f.state = FieldState::Odd;
        f.reason = QStringLiteral("nu se poate aduna: nu toate liniile au suma ca numar");
        return f;
    };
    v.net.computed = sumOfLines(sumNet);
    v.vat.computed = sumOfLines(sumVat);
    if (v.net.stated.number && v.vat.stated.number)
        v.gross.computed = computedField(*v.net.stated.number + *v.vat.stated.number);
    compare(v.net);
    compare(v.vat);
    compare(v.gross);
    notes.add(label::kNetTotal, v.net.stated);
    notes.add(label::kVatTotal, v.vat.stated);
    notes.add(label::kGrossTotal, v.gross.stated);
    // A computed sum is marked only when it could not be made, so otherwise nothing is noted here.
    if (v.net.computed.marked()) notes.add(QStringLiteral("Suma liniilor fara TVA"), v.net.computed);
    if (v.vat.computed.marked()) notes.add(QStringLiteral("Suma liniilor TVA"), v.vat.computed);
    notes.add(QStringLiteral("Diferenta la ") + QString::fromUtf8(label::kNetTotal), v.net.difference);
    notes.add(QStringLiteral("Diferenta la ") + QString::fromUtf8(label::kVatTotal), v.vat.difference);
    notes.add(QStringLiteral("Diferenta la ") + QString::fromUtf8(label::kGrossTotal), v.gross.difference);
    return v;
}

}  // namespace qv::import
