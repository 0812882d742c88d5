/*
 * Renders the simulated back office's invoices and bookings as JSON text on demand, each one
 * rebuilt from the World settings, its channel and its index, with nothing kept between calls.
 * rngFor gives every seed, channel and index a stream of its own, from which appendInvoice draws a
 * buyer, a line count and each line's item and quantity in a fixed order. appendBooking repeats
 * the first of those draws to name the same person as guest. Invoice dates grow with the index at
 * a fixed number per day, so a day maps back to a first index. Odd invoices follow the regular
 * ones of a channel and are made by editing a regular invoice's text with makeOdd.
 */
#include "catalogue.h"

#include <array>
#include <cstdio>

namespace sim {
namespace {

// One sellable article: code, name and unit as printed on an invoice line, unit price in bani and
// a VAT rate in whole percent; the unit text also decides how appendInvoice draws the quantity.
struct Item {
    const char* code;
    const char* name;
    const char* unit;
    std::int64_t priceBani;
    int vatRate;
};

// Prices in bani; VAT 9 % for accommodation and meals, 5 % for printed guides and museum tickets.
constexpr std::array<Item, 13> kItems{{
    {"CAZ-DBL", "Cazare cameră dublă", "noapte", 32000, 9},
    {"CAZ-SGL", "Cazare cameră single", "noapte", 24000, 9},
    {"MD-BUF", "Mic dejun bufet", "pers", 4500, 9},
    {"PC-ZI", "Pensiune completă", "zi", 12000, 9},
    {"TRF-APT", "Transfer aeroport Otopeni", "cursă", 18000, 19},
    {"EXC-BRAN", "Excursie Castelul Bran", "pers", 27500, 19},
    {"SPA-ACC", "Acces centru SPA", "pers", 8000, 19},
    {"BIC-INC", "Închiriere bicicletă", "oră", 2500, 19},
    {"GHID-TIP", "Ghid turistic tipărit", "buc", 4999, 5},
    {"BILET-MZ", "Bilet muzeu Astra", "buc", 2000, 5},
    {"SALA-CONF", "Închiriere sală conferință", "oră", 35000, 19},
    {"ORG-EVT", "Organizare eveniment corporate", "serv", 150000, 19},
    {"TEAMB", "Program team building", "pers", 19900, 19},
}};
// Positions in kItems that a B2C invoice may draw from: a draw picks a position here, then the
// item at it, so positions 8 and 10 to 12 never reach a private buyer.
constexpr std::array<int, 9> kB2cItems{0, 1, 2, 3, 4, 5, 6, 7, 9};

// A buyer's printed name and address; kPersons reuses the same shape for private buyers.
struct Company {
    const char* name;
    const char* address;
};

// B2B buyers, picked by the first draw of each B2B invoice's stream; the chosen name also
// determines the buyer's fiscal code.
constexpr std::array<Company, 24> kCompanies{{
    {"Alfa Turism SRL", "Str. Lungă 3, Brașov"},
    {"Carpați Travel SRL", "Bd. Unirii 15, București"},
    {"Brașov Events SA", "Str. Republicii 61, Brașov"},
    {"Dunărea Expres SRL", "Str. Portului 12, Galați"},
    {"Țara Bârsei Consult SRL", "Str. Mihai Viteazu 8, Codlea"},
    {"Mărțișor Productions SRL", "Calea Victoriei 120, București"},
    {"Cetățuia Construct SRL", "Str. Memorandumului 28, Cluj-Napoca"},
    {"Izvorul Munților SRL", "Str. Principală 45, Sâmbăta de Sus"},
    {"Pâine și Sare Catering SRL", "Str. Nicolae Bălcescu 9, Sibiu"},
    {"Agroturism Șirnea SRL", "Sat Șirnea 112, Fundata"},
    {"Transilvania Logistic SA", "Bd. 1 Decembrie 1918 22, Târgu Mureș"},
    {"Bucovina Tours SRL", "Str. Ștefan cel Mare 12, Suceava"},
    {"Delta Explorer SRL", "Str. Isaccei 30, Tulcea"},
    {"Oltenia Farm SRL", "Calea București 80, Craiova"},
    {"Maramureș Lemn SRL", "Str. Gheorghe Șincai 14, Baia Mare"},
    {"Sibiu Heritage SRL", "Piața Mare 5, Sibiu"},
    {"Iași Medical Center SRL", "Bd. Independenței 5, Iași"},
    {"Constanța Port Services SA", "Str. Mircea cel Bătrân 7, Constanța"},
    {"Timiș Software SRL", "Str. Mihai Eminescu 44, Timișoara"},
    {"Cluj Innovation Hub SRL", "Str. Horea 3, Cluj-Napoca"},
    {"Făgăraș Outdoor SRL", "Str. Negru Vodă 2, Făgăraș"},
    {"Argeș Auto Parts SRL", "Bd. Republicii 70, Pitești"},
    {"Prahova Energie SA", "Str. Ploiești-Vălenii 4, Ploiești"},
    {"Bega Consulting SRL", "Splaiul Tudor Vladimirescu 11, Timișoara"},
}};

// B2C buyers and booking guests, picked by the first draw of each B2C invoice's stream;
// appendBooking depends on this pick staying the first draw.
constexpr std::array<Company, 20> kPersons{{
    {"Ion Popescu", "Str. Zizinului 18, Brașov"},
    {"Maria Ionescu", "Str. Aviatorilor 4, București"},
    {"Ștefan Rădulescu", "Str. Câmpului 27, Cluj-Napoca"},
    {"Ioana Constantinescu", "Bd. Carol I 33, Iași"},
    {"Mihai Dumitrescu", "Str. Teilor 9, Sibiu"},
    {"Elena Stănescu", "Str. Tomis 150, Constanța"},
    {"Andrei Munteanu", "Str. Gării 6, Sinaia"},
    {"Cristina Țărănescu", "Str. Florilor 21, Timișoara"},
    {"Gheorghe Mureșan", "Str. Unirii 3, Alba Iulia"},
    {"Ana-Maria Vlădescu", "Bd. Dacia 40, București"},
    {"Vasile Căpraru", "Str. Pădurii 11, Suceava"},
    {"Alexandra Șerban", "Str. Lalelelor 2, Oradea"},
    {"Radu Niculescu", "Str. Revoluției 15, Arad"},
    {"Irina Bălan", "Str. Mărășești 8, Bacău"},
    {"Florin Mocanu", "Str. Morilor 23, Buzău"},
    {"Adriana Pătrașcu", "Str. Cerbului 5, Predeal"},
    {"Dan Lăzărescu", "Str. Castanilor 19, Pitești"},
    {"Roxana Ciobanu", "Str. Bisericii 7, Râmnicu Vâlcea"},
    {"Tudor Enăchescu", "Str. Fagului 30, Piatra Neamț"},
    {"Simona Făgărășanu", "Str. Libertății 12, Deva"},
}};

// Printed as the seller on every invoice; sellerVatCode is derived from this text, so changing it
// changes that code on every invoice.
constexpr const char* kSellerName = "Quorvela Travel SRL";

// Adds a fixed increment to state in place and returns the new state mixed by xor-shifts and
// multiplications, so each call yields the next value of the sequence.
std::uint64_t splitmix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// A generator of its own, not <random>'s distributions, so the same seed gives the same invoices with
// any standard library.
struct Rng {
    // The whole generator state; copying an Rng copies its position in the sequence.
    std::uint64_t state;
    // A draw in [0, n) taken as the remainder of the next value; n must be positive, and every
    // caller here passes an array size or a small constant. Example: below(4) gives 0 to 3, which
    // appendInvoice turns into 1 to 4 lines.
    std::int64_t below(std::int64_t n) { return static_cast<std::int64_t>(splitmix(state) % static_cast<std::uint64_t>(n)); }
};

// Seeds one stream per invoice: seed, a channel tag shifted into the high bits, the index and the
// salt are combined by multiplications and xors, and one splitmix step stirs the result before
// use. Salt 0 is the invoice's own stream; appendBooking passes another salt for draws that must
// not shift the invoice's.
Rng rngFor(const World& w, Channel c, std::int64_t index, std::uint64_t salt = 0) {
    std::uint64_t s = w.seed * 0x2545F4914F6CDD1DULL ^ (c == Channel::B2B ? 0x1B2BULL : 0x2B2CULL) << 48 ^
                      static_cast<std::uint64_t>(index) * 0x9E3779B97F4A7C15ULL ^ salt;
    splitmix(s);
    return Rng{s};
}

// Xor-then-multiply hash over the bytes of a name, used only to pick a stable fiscal code, so
// equal names always give equal codes.
std::uint64_t nameHash(std::string_view s) {
    std::uint64_t h = 1469598103934665603ULL;
    for (char ch : s) h = (h ^ static_cast<unsigned char>(ch)) * 1099511628211ULL;
    return h;
}

// A Romanian fiscal code with its control digit (key 753217532).
std::string fiscalCode(std::string_view name) {
    // Base in [1000000, 45000000), so it has seven or eight digits; zero-padded to nine so each
    // digit lines up with one weight of the key. Example: base 1234567 becomes 001234567.
    std::uint64_t base = 1000000 + nameHash(name) % 44000000;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09llu", static_cast<unsigned long long>(base));
    static constexpr char kKey[] = "753217532";
    int sum = 0;
    for (int i = 0; i < 9; ++i) sum += (digits[i] - '0') * (kKey[i] - '0');
    // Weighted sum times ten, modulo eleven, with a remainder of 10 written as 0. Example: a sum
    // of 100 gives 1000 % 11 = 10, hence control digit 0.
    int control = sum * 10 % 11;
    if (control == 10) control = 0;
    // The code is printed without the padding zeros: RO, the base as a plain number, then the
    // control digit.
    return "RO" + std::to_string(base) + std::to_string(control);
}

// Treats March as the first month so the leap day ends a year, and splits time into 400-year eras
// of 146097 days; the final offset puts day 0 at the epoch the header names. Example: January
// gives doy = 306 + d - 1, counted in the previous year, which is why y drops by one for months 1
// and 2.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Floor division for negative years, so every era starts on a multiple of 400.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil: finds the era, the year within it and the March-based day of year,
// then maps month positions 10 and 11 to January and February of the following year.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Invoice date of index 0 on both channels; every other invoice date counts from this day.
const std::int64_t kFirstDay = daysFromCivil(2025, 1, 2);

// Invoices per calendar day. Example: B2B index 12 falls on day offset 2 (12 / 5) and B2C index 12
// on offset 1 (12 / 12).
std::int64_t perDay(Channel c) { return c == Channel::B2B ? 5 : 12; }

// Writes bani as lei with exactly two decimals, 4999 as 49.99 and 5 as 0.05; the sign is printed
// apart so a negative amount keeps positive cents.
void appendAmount(std::string& out, std::int64_t bani) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%lld.%02lld", bani < 0 ? "-" : "", static_cast<long long>(std::llabs(bani) / 100),
                  static_cast<long long>(std::llabs(bani) % 100));
    out += buf;
}

// Half away from zero, as a cashier rounds.
std::int64_t roundDiv(std::int64_t num, std::int64_t den) { return (num + den / 2) / den; }

}  // namespace

// Every kind makeOdd handles; parseOptions checks --odd against this list, and "all" copies it in
// this order.
const std::vector<std::string>& oddKinds() {
    static const std::vector<std::string> kinds = {
        "date-empty", "date-feb30", "date-short", "date-time", "date-number", "date-null", "no-general",
        "number-number", "buyer-number", "number-null", "number-long", "number-nul", "buyer-surrogate", "romanian",
        "id-string", "id-fraction", "id-negative", "id-zero", "id-huge", "id-missing", "id-duplicate", "id-shared",
        "rounding", "mismatch", "huge"};
    return kinds;
}

namespace {

// The odd kinds served on a channel, in the order given.
std::vector<std::string> oddOf(const World& w, Channel c) {
    std::vector<std::string> out;
    // B2C keeps only "id-shared" entries and B2B every other entry; duplicates stay, each one
    // another invoice, and the order decides which index each kind takes.
    for (const std::string& k : w.odd)
        if ((k == "id-shared") == (c == Channel::B2C)) out.push_back(k);
    return out;
}

// Indices from this count upward are odd invoices.
std::int64_t regularCount(const World& w, Channel c) { return c == Channel::B2B ? w.b2bCount : w.b2cCount; }

// The value after "key": in an invoice as appendInvoice writes it: [begin, end) of its JSON text.
bool findValue(const std::string& s, std::string_view key, std::size_t& begin, std::size_t& end) {
    // Matches only the exact "key": spacing appendInvoice writes, and the first occurrence wins,
    // so a key used in lines and totals, such as netAmount, resolves to the first line's.
    const std::string tag = "\"" + std::string(key) + "\": ";
    const std::size_t at = s.find(tag);
    if (at == std::string::npos) return false;
    begin = at + tag.size();
    end = begin;
    // A string value ends one past its closing quote; a backslash skips the character after it, so
    // an escaped quote does not end the string.
    if (s[end] == '"') {
        for (++end; end < s.size() && s[end] != '"'; ++end)
            if (s[end] == '\\') ++end;
        ++end;
    } else if (s[end] == '{') {
        end = s.find('}', end) + 1;   // the objects replaced here hold no nested object
    } else {
        while (end < s.size() && s[end] != ',' && s[end] != '}') ++end;
    }
    return true;
}

void replaceValue(std::string& s, std::string_view key, std::string_view json) {
    std::size_t b, e;
    // Leaves the text unchanged when the key is absent.
    if (findValue(s, key, b, e)) s.replace(b, e - b, json);
}

// A regular invoice changed into one of the odd kinds.
void makeOdd(std::string& inv, const std::string& kind, const World& w, Channel c, std::int64_t id) {
    // Every kind edits the text of an already rendered regular invoice. id-missing relies on
    // invoiceId being the first member: everything up to the first comma and space is replaced by
    // the opening brace. id-huge writes one more than the largest signed 64-bit value.
    if (kind == "date-empty") replaceValue(inv, "invoiceDate", "\"\"");
    else if (kind == "date-feb30") replaceValue(inv, "invoiceDate", "\"2025-02-30\"");
    else if (kind == "date-short") replaceValue(inv, "invoiceDate", "\"2025-7-1\"");
    else if (kind == "date-time") replaceValue(inv, "invoiceDate", "\"2025-07-01T10:30:00\"");
    else if (kind == "date-number") replaceValue(inv, "invoiceDate", "20250701");
    else if (kind == "date-null") replaceValue(inv, "invoiceDate", "null");
    else if (kind == "no-general") {
        const std::string tag = "\"generalInformation\": ";
        std::size_t b, e;
        // Removes the tag, the object and the comma and space after it, so the header then starts
        // with sellerInformation; the + 2 covers those two characters.
        if (findValue(inv, "generalInformation", b, e)) inv.erase(b - tag.size(), e + 2 - (b - tag.size()));   // with ", "
    } else if (kind == "number-number") replaceValue(inv, "invoiceNumber", std::to_string(id));
    else if (kind == "buyer-number") replaceValue(inv, "buyerName", "20250701");
    else if (kind == "number-null") replaceValue(inv, "invoiceNumber", "null");
    else if (kind == "number-long") replaceValue(inv, "invoiceNumber", "\"" + std::string(300, 'N') + "\"");
    else if (kind == "number-nul") replaceValue(inv, "invoiceNumber", "\"QVB\\u0000" + std::to_string(id) + "\"");
    else if (kind == "buyer-surrogate") replaceValue(inv, "buyerName", "\"Alfa \\ud800 SRL\"");
    else if (kind == "romanian") {
        replaceValue(inv, "invoiceNumber", "\"ȘȚĂ-" + std::to_string(id) + "\"");
        replaceValue(inv, "buyerName", "\"Țărănescu Ștefan Îmbrăcăminte Âr\"");
    } else if (kind == "id-string") replaceValue(inv, "invoiceId", "\"" + std::to_string(id) + "\"");
    else if (kind == "id-fraction") replaceValue(inv, "invoiceId", std::to_string(id) + ".5");
    else if (kind == "id-negative") replaceValue(inv, "invoiceId", "-" + std::to_string(id));
    else if (kind == "id-zero") replaceValue(inv, "invoiceId", "0");
    else if (kind == "id-huge") replaceValue(inv, "invoiceId", "9223372036854775808");
    else if (kind == "id-missing") inv.replace(0, inv.find(", ") + 2, "{");
    // The id of the channel's last regular invoice: both come in one answer.
    else if (kind == "id-duplicate") replaceValue(inv, "invoiceId", std::to_string(firstId(w, c) + regularCount(w, c) - 1));
    else if (kind == "id-shared") replaceValue(inv, "invoiceId", std::to_string(firstId(w, Channel::B2B)));
    else {
        // Amounts: the lines and totals replaced whole.
        std::string tail;
        // Amount kinds replace everything from the lines array onward, so each tail closes the
        // lines, the totals and the invoice object. For rounding, three lines of 0.333 each state
        // 0.33 net and 0.06 VAT, adding to 0.99 and 0.18, while the totals give 1.00 and 0.19, as
        // from the unrounded sum.
        if (kind == "rounding")
            tail = "\"lines\": [" + [] {
                std::string l;
                for (int n = 1; n <= 3; ++n)
                    l += std::string(n > 1 ? ", " : "") + "{\"lineNo\": " + std::to_string(n) +
                         ", \"itemCode\": \"GHID\", \"itemName\": \"Harta\", \"unit\": \"buc\", \"quantity\": 1, "
                         "\"unitPrice\": 0.333, \"vatRate\": 19, \"netAmount\": 0.33, \"vatAmount\": 0.06}";
                return l;
            }() + "], \"totals\": {\"netAmount\": 1.00, \"vatAmount\": 0.19, \"grossAmount\": 1.19}}";
        else if (kind == "mismatch")
            tail = "\"lines\": [{\"lineNo\": 1, \"itemCode\": \"GHID\", \"itemName\": \"Harta\", \"unit\": \"buc\", "
                   "\"quantity\": 1, \"unitPrice\": 10.00, \"vatRate\": 19, \"netAmount\": 10.00, \"vatAmount\": 1.90}], "
                   "\"totals\": {\"netAmount\": 10.05, \"vatAmount\": 1.90, \"grossAmount\": 11.95}}";
        else if (kind == "huge")
            tail = "\"lines\": [{\"lineNo\": 1, \"itemCode\": \"GHID\", \"itemName\": \"Harta\", \"unit\": \"buc\", "
                   "\"quantity\": 1, \"unitPrice\": 1e20, \"vatRate\": 0, \"netAmount\": 1e20, \"vatAmount\": 0}], "
                   "\"totals\": {\"netAmount\": 1e20, \"vatAmount\": 0, \"grossAmount\": 1e20}}";
        // The mismatch tail states a net total five bani above its only line; the huge tail holds
        // 1e20, beyond any 64-bit integer even counted in whole lei.
        const std::size_t at = inv.find("\"lines\": [");
        // A kind not matched above leaves tail empty and the invoice as rendered.
        if (!tail.empty() && at != std::string::npos) inv.replace(at, std::string::npos, tail);
    }
}

}  // namespace

std::int64_t firstId(const World& w, Channel c) { return c == Channel::B2B ? w.b2bFirstId : w.b2cFirstId; }
// Regular invoices plus the odd kinds this channel serves; valid indices run from 0 to this count
// minus one.
std::int64_t invoiceCount(const World& w, Channel c) {
    return regularCount(w, c) + static_cast<std::int64_t>(oddOf(w, c).size());
}
const char* channelName(Channel c) { return c == Channel::B2B ? "B2B" : "B2C"; }

// Zero-padded yyyy-mm-dd; parseDate depends on this exact form for its round trip.
std::string dateText(std::int64_t days) {
    std::int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    return buf;
}

bool parseDate(std::string_view t, std::int64_t& days) {
    // Only the exact ten-character form passes, so a single-digit month or a trailing time fails
    // here.
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (t[i] < '0' || t[i] > '9') return false;
    auto num = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = 0; i < n; ++i) v = v * 10 + (t[at + i] - '0');
        return v;
    };
    const int y = num(0, 4), m = num(5, 2), d = num(8, 2);
    // Days past a month's end but within 31 pass this check and are left to the round trip below.
    if (m < 1 || m > 12 || d < 1 || d > 31) return false;
    // A 30th of February is counted into March here, so its text no longer equals the input.
    days = daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    return dateText(days) == t;   // rejects 2025-02-30
}

// Integer division keeps the day non-decreasing in the index, with perDay consecutive indices
// sharing each day.
std::int64_t invoiceDay(Channel c, std::int64_t index) { return kFirstDay + index / perDay(c); }

std::int64_t firstIndexOnOrAfter(Channel c, std::int64_t day) {
    // Inverse of invoiceDay: a day's first index is its offset times perDay. Example: B2C offset 2
    // gives index 24, whose day is offset 2, while index 23 is on offset 1. The result can exceed
    // the channel's count; callers clamp it.
    return day <= kFirstDay ? 0 : (day - kFirstDay) * perDay(c);
}

// Bytes of 0x80 and above pass through unchanged, so UTF-8 text is written as is.
void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (char ch : text) {
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(ch) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(ch));
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

// Appends one invoice object to out: indices below regularCount are regular invoices, higher ones
// odd.
void appendInvoice(std::string& out, const World& w, Channel c, std::int64_t index, bool badId) {
    const std::int64_t regular = regularCount(w, c);
    // An odd invoice is the regular invoice this index would have if the channel were one longer,
    // then edited. The copied world has no odd kinds and no refusals, so the recursive call takes
    // the regular branch and no refusal fault mixes into the odd content.
    if (index >= regular) {
        std::string inv;
        World plain = w;
        plain.odd.clear();
        plain.refuseEvery = 0;
        if (c == Channel::B2B) plain.b2bCount = index + 1; else plain.b2cCount = index + 1;
        appendInvoice(inv, plain, c, index, badId);
        // Index minus the regular count selects the kind, so the first odd index of a channel gets
        // the first kind oddOf returns.
        makeOdd(inv, oddOf(w, c)[static_cast<std::size_t>(index - regular)], w, c, firstId(w, c) + index);
        out += inv;
        return;
    }
    // Draws from this stream come in a fixed order: buyer, line count, then item and quantity per
    // line. Adding or moving a draw changes every invoice for a given seed and separates
    // appendBooking's guest from the buyer.
    Rng rng = rngFor(w, c, index);
    const std::int64_t id = firstId(w, c) + index;
    const std::int64_t day = invoiceDay(c, index);
    const bool b2b = c == Channel::B2B;

    // Every K-th invoice carries one fault the import must refuse: alternately a number too long for a
    // QEM document and totals that do not add up.
    int fault = 0;
    // Fault 1 when (index + 1) / K is odd, 2 when even. Example with K = 10: index 9 gets the long
    // number, index 19 totals one leu too high, index 29 the long number again.
    if (w.refuseEvery > 0 && (index + 1) % w.refuseEvery == 0) fault = ((index + 1) / w.refuseEvery) % 2 ? 1 : 2;

    char number[64];
    // Id zero-padded to six digits after the channel prefix, e.g. id 1001 gives QVB-001001 on B2B.
    std::snprintf(number, sizeof number, "%s-%06lld%s", b2b ? "QVB" : "QVC", static_cast<long long>(id),
                  fault == 1 ? "/REFUZ-LUNG" : "");

    // Must stay the first draw: appendBooking repeats it on a fresh stream to find the same
    // person.
    const Company& buyer = b2b ? kCompanies[static_cast<std::size_t>(rng.below(kCompanies.size()))]
                               : kPersons[static_cast<std::size_t>(rng.below(kPersons.size()))];

    out += "{\"invoiceId\": ";
    // The id becomes a string with a letter appended, e.g. "1001A".
    if (badId) {
        out += '"';
        out += std::to_string(id);
        out += "A\"";
    } else {
        out += std::to_string(id);
    }
    out += ", \"header\": {\"generalInformation\": {\"invoiceNumber\": ";
    appendJsonString(out, number);
    // B2B invoices fall due 30 days after issue, B2C ones on the day of issue.
    out += ", \"invoiceDate\": \"" + dateText(day) + "\", \"dueDate\": \"" + dateText(day + (b2b ? 30 : 0)) +
           "\", \"currency\": \"RON\"}, \"sellerInformation\": {\"sellerName\": ";
    appendJsonString(out, kSellerName);
    out += ", \"sellerVatCode\": \"" + fiscalCode(kSellerName) + "\"}, \"buyerInformation\": {\"buyerName\": ";
    appendJsonString(out, buyer.name);
    // Private buyers get an empty VAT code string, not a missing member.
    out += ", \"buyerVatCode\": \"" + (b2b ? fiscalCode(buyer.name) : std::string()) + "\", \"buyerAddress\": ";
    appendJsonString(out, buyer.address);
    out += "}}, \"lines\": [";

    const int lineCount = 1 + static_cast<int>(rng.below(4));
    std::int64_t totalNet = 0, totalVat = 0;
    for (int n = 1; n <= lineCount; ++n) {
        // B2C lines draw a position in kB2cItems, then take the item there.
        const Item& item = b2b ? kItems[static_cast<std::size_t>(rng.below(kItems.size()))]
                               : kItems[static_cast<std::size_t>(kB2cItems[static_cast<std::size_t>(rng.below(kB2cItems.size()))])];
        // Quantity in tenths: hours come in halves, everything else whole.
        std::int64_t q10;
        const std::string_view unit = item.unit;
        // In tenths: hours 1.0 to 4.0 in halves, people 1 to 30 on B2B and 1 to 5 on B2C, nights 1
        // to 7, days 1 to 5, pieces 1 to 4, any other unit 1.
        if (unit == "oră") q10 = 10 + 5 * rng.below(7);
        else if (unit == "pers") q10 = 10 * (1 + rng.below(b2b ? 30 : 5));
        else if (unit == "noapte") q10 = 10 * (1 + rng.below(7));
        else if (unit == "zi") q10 = 10 * (1 + rng.below(5));
        else if (unit == "buc") q10 = 10 * (1 + rng.below(4));
        else q10 = 10;
        // Net and VAT are rounded per line before summing. Example: an hourly item of 2500 bani
        // with q10 = 15 gives 37500 / 10 = 3750 net, and 3750 * 19 / 100 = 712.5, rounded to 713
        // VAT.
        const std::int64_t net = roundDiv(q10 * item.priceBani, 10);
        const std::int64_t vat = roundDiv(net * item.vatRate, 100);
        totalNet += net;
        totalVat += vat;
        if (n > 1) out += ", ";
        out += "{\"lineNo\": " + std::to_string(n) + ", \"itemCode\": ";
        appendJsonString(out, item.code);
        out += ", \"itemName\": ";
        appendJsonString(out, item.name);
        out += ", \"unit\": ";
        appendJsonString(out, item.unit);
        out += ", \"quantity\": ";
        // Whole part, then a decimal only for halves: q10 15 prints 1.5, q10 20 prints 2.
        out += std::to_string(q10 / 10);
        if (q10 % 10) {
            out += '.';
            out += std::to_string(q10 % 10);
        }
        out += ", \"unitPrice\": ";
        appendAmount(out, item.priceBani);
        out += ", \"vatRate\": ";
        out += std::to_string(item.vatRate);
        out += ", \"netAmount\": ";
        appendAmount(out, net);
        out += ", \"vatAmount\": ";
        appendAmount(out, vat);
        out += '}';
    }
    if (fault == 2) totalNet += 100;   // one leu more than the lines
    out += "], \"totals\": {\"netAmount\": ";
    appendAmount(out, totalNet);
    out += ", \"vatAmount\": ";
    appendAmount(out, totalVat);
    out += ", \"grossAmount\": ";
    // Gross is the possibly raised net plus VAT, so a fault-2 invoice carries the extra leu into
    // gross too while its lines still add up.
    appendAmount(out, totalNet + totalVat);
    out += "}}";
}

// The booking for the B2C invoice at index: check-in on that invoice's date and invoiceId equal to
// that invoice's id before any odd edit.
void appendBooking(std::string& out, const World& w, std::int64_t index) {
    // The guest is the invoice's buyer: the invoice draws its buyer first from the same sequence.
    Rng buyerRng = rngFor(w, Channel::B2C, index);
    const Company& guest = kPersons[static_cast<std::size_t>(buyerRng.below(kPersons.size()))];
    // Salted stream for nights and rooms, so these draws leave the invoice's own sequence
    // untouched.
    Rng rng = rngFor(w, Channel::B2C, index, 0xB00C);
    const std::int64_t checkIn = invoiceDay(Channel::B2C, index);
    // One to six nights; checkOut is checkIn plus nights, and rooms is one or two.
    const std::int64_t nights = 1 + rng.below(6);
    // bookingId is 500000 plus the index, independent of the world's first ids.
    out += "{\"bookingId\": " + std::to_string(500000 + index) +
           ", \"invoiceId\": " + std::to_string(firstId(w, Channel::B2C) + index) + ", \"guestName\": ";
    appendJsonString(out, guest.name);
    out += ", \"checkIn\": \"" + dateText(checkIn) + "\", \"checkOut\": \"" + dateText(checkIn + nights) +
           "\", \"nights\": " + std::to_string(nights) + ", \"rooms\": " + std::to_string(1 + rng.below(2)) + "}";
}

}  // namespace sim
