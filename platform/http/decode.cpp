#include "platform/http/http.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cctype>
#include <cstdint>
#include <cstring>

namespace qv::http {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

// A charset name as the message shows it: bytes that could not be seen are written as \xNN.
std::string shown(std::string_view charset) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : charset) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x20 && b < 0x7F) {
            out += ch;
        } else {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

[[noreturn]] void invalid(std::string_view charset, std::size_t offset) {
    throw AppError("Raspunsul nu este text " + shown(charset) + " valid (octet gresit la pozitia " +
                   std::to_string(offset) + ")");
}

[[noreturn]] void invalid(std::string_view charset) {
    throw AppError("Raspunsul nu este text " + shown(charset) + " valid");
}

[[noreturn]] void unknown(std::string_view charset) {
    throw AppError("Raspunsul foloseste un set de caractere necunoscut: " + shown(charset));
}

constexpr std::uint32_t kReplacement = 0xFFFD;

// What a decoder does with bytes that are not valid in its charset: refuse the body (naming the offset)
// or put U+FFFD in their place.
struct Bad {
    BadBytes policy;
    std::string_view charset;
    // Refuses, or appends the replacement character.
    void at(std::string& out, std::size_t offset) const {
        if (policy == BadBytes::Refuse) invalid(charset, offset);
        appendUtf8(out, kReplacement);
    }
};

// The length of the well-formed UTF-8 sequence at p[i] (Unicode's table of well-formed byte sequences),
// or 0 when there is none; then `subpart` is the length of its longest start that could have begun one,
// which is what a single U+FFFD replaces.
std::size_t utf8Sequence(const unsigned char* p, std::size_t n, std::size_t i, std::size_t& subpart) {
    const unsigned char c = p[i];
    if (c < 0x80) return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) { len = 3; lo = 0xA0; }
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) len = 3;
    else if (c == 0xED) { len = 3; hi = 0x9F; }
    else if (c == 0xF0) { len = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) { len = 4; hi = 0x8F; }
    else { subpart = 1; return 0; }
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= n) { subpart = k; return 0; }
        const unsigned char b = p[i + k];
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) { subpart = k; return 0; }
    }
    return len;
}

// Only reached for a body that is not valid UTF-8 and is only to be shown.
std::string repairedUtf8(std::string_view in) {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    std::string out;
    out.reserve(in.size() + 16);
    std::size_t i = 0;
    while (i < in.size()) {
        std::size_t subpart = 0;
        const std::size_t len = utf8Sequence(p, in.size(), i, subpart);
        if (len) {
            out.append(in.data() + i, len);
            i += len;
        } else {
            appendUtf8(out, kReplacement);
            i += subpart;
        }
    }
    return out;
}

void dropUtf8Bom(std::string& s) {
    if (s.size() >= 3 && static_cast<unsigned char>(s[0]) == 0xEF && static_cast<unsigned char>(s[1]) == 0xBB &&
        static_cast<unsigned char>(s[2]) == 0xBF)
        s.erase(0, 3);
}

std::string fromUtf8(std::string body, const Bad& bad) {
    std::size_t offset = 0;
    if (!isValidUtf8(body, &offset)) {
        if (bad.policy == BadBytes::Refuse) invalid(bad.charset, offset);
        body = repairedUtf8(body);
    }
    dropUtf8Bom(body);
    return body;
}

// Qt's UTF-16 and UTF-32 decoders quietly repair odd lengths and lone surrogates, so these two are ours.
// With a fixed byte order a leading U+FEFF is still a byte-order mark to drop; with none (`detectBom`),
// the mark decides the order and the text is big-endian without one.
std::string fromUtf16(const std::string& in, bool bigEndian, bool detectBom, const Bad& bad) {
    std::size_t i = 0;
    if (in.size() >= 2) {
        auto b0 = static_cast<unsigned char>(in[0]), b1 = static_cast<unsigned char>(in[1]);
        if (detectBom && b0 == 0xFE && b1 == 0xFF) { bigEndian = true; i = 2; }
        else if (detectBom && b0 == 0xFF && b1 == 0xFE) { bigEndian = false; i = 2; }
        else if (!detectBom && (bigEndian ? (b0 == 0xFE && b1 == 0xFF) : (b0 == 0xFF && b1 == 0xFE))) i = 2;
    }
    auto unit = [&](std::size_t at) -> std::uint32_t {
        auto a = static_cast<unsigned char>(in[at]), b = static_cast<unsigned char>(in[at + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    std::string out;
    out.reserve(in.size());
    while (i + 2 <= in.size()) {
        std::uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 4 <= in.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 2) - 0xDC00));
            i += 4;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            bad.at(out, i);
            i += 2;
        } else {
            appendUtf8(out, u);
            i += 2;
        }
    }
    if (i < in.size()) bad.at(out, i);   // half a unit at the end
    return out;
}

std::string fromUtf32(const std::string& in, bool bigEndian, bool detectBom, const Bad& bad) {
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(in[k])); };
    auto word = [&](std::size_t k) {
        return bigEndian ? (at(k) << 24 | at(k + 1) << 16 | at(k + 2) << 8 | at(k + 3))
                         : (at(k + 3) << 24 | at(k + 2) << 16 | at(k + 1) << 8 | at(k));
    };
    if (in.size() >= 4) {
        if (detectBom && at(0) == 0 && at(1) == 0 && at(2) == 0xFE && at(3) == 0xFF) { bigEndian = true; i = 4; }
        else if (detectBom && at(0) == 0xFF && at(1) == 0xFE && at(2) == 0 && at(3) == 0) { bigEndian = false; i = 4; }
        else if (!detectBom && word(0) == 0xFEFF) i = 4;
    }
    std::string out;
    out.reserve(in.size());
    for (; i + 4 <= in.size(); i += 4) {
        const std::uint32_t cp = word(i);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) bad.at(out, i);
        else appendUtf8(out, cp);
    }
    if (i < in.size()) bad.at(out, i);   // a unit cut short at the end
    return out;
}

std::string fromAscii(std::string body, const Bad& bad) {
    std::size_t i = 0;
    while (i < body.size() && static_cast<unsigned char>(body[i]) < 0x80) ++i;
    if (i == body.size()) return body;
    std::string out = body.substr(0, i);
    for (; i < body.size(); ++i) {
        if (static_cast<unsigned char>(body[i]) < 0x80) out += body[i];
        else bad.at(out, i);
    }
    return out;
}

std::string fromLatin1(const std::string& in) {
    std::string out;
    out.reserve(in.size() + in.size() / 8);
    for (char ch : in) appendUtf8(out, static_cast<unsigned char>(ch));
    return out;
}

// The charsets we decode ourselves, known by their name with letter case, "-" and "_" set aside, so that
// every spelling of one charset gets the same strict decoding.
// Unknown: not a charset name at all, or Qt's name for this computer's own charset ("locale"), which says
// nothing about the server's. Other: a name for Qt to look up.
enum class Family { Utf8, Utf16, Utf16BE, Utf16LE, Utf32, Utf32BE, Utf32LE, Ascii, Latin1, Unknown, Other };

Family ownFamily(std::string_view charset) {
    std::string key;
    for (char ch : charset) {
        if (ch == '-' || ch == '_') continue;
        key += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    struct Name { const char* key; Family family; };
    static constexpr Name kNames[] = {
        {"", Family::Utf8},           {"utf8", Family::Utf8},       {"utf16", Family::Utf16},
        {"utf16be", Family::Utf16BE}, {"utf16le", Family::Utf16LE}, {"utf32", Family::Utf32},
        {"utf32be", Family::Utf32BE}, {"utf32le", Family::Utf32LE}, {"usascii", Family::Ascii},
        {"ascii", Family::Ascii},     {"iso88591", Family::Latin1}, {"latin1", Family::Latin1},
    };
    for (const Name& n : kNames)
        if (key == n.key) return n.family;
    return Family::Other;
}

// Qt's built-in decoders know more names for these ("ucs-2", "unicode") and would repair quietly.
Family qtFamily(const std::string& charset) {
    const auto e = QStringConverter::encodingForName(charset.c_str());
    if (!e) return Family::Other;
    switch (*e) {
    case QStringConverter::Utf8: return Family::Utf8;
    case QStringConverter::Utf16: return Family::Utf16;
    case QStringConverter::Utf16BE: return Family::Utf16BE;
    case QStringConverter::Utf16LE: return Family::Utf16LE;
    case QStringConverter::Utf32: return Family::Utf32;
    case QStringConverter::Utf32BE: return Family::Utf32BE;
    case QStringConverter::Utf32LE: return Family::Utf32LE;
    case QStringConverter::Latin1: return Family::Latin1;
    case QStringConverter::System: return Family::Unknown;
    default: return Family::Other;
    }
}

std::string decodeOwn(Family family, std::string body, const Bad& bad) {
    switch (family) {
    case Family::Utf8: return fromUtf8(std::move(body), bad);
    case Family::Utf16: return fromUtf16(body, true, true, bad);
    case Family::Utf16BE: return fromUtf16(body, true, false, bad);
    case Family::Utf16LE: return fromUtf16(body, false, false, bad);
    case Family::Utf32: return fromUtf32(body, true, true, bad);
    case Family::Utf32BE: return fromUtf32(body, true, false, bad);
    case Family::Utf32LE: return fromUtf32(body, false, false, bad);
    case Family::Ascii: return fromAscii(std::move(body), bad);
    case Family::Latin1: return fromLatin1(body);
    case Family::Unknown:
    case Family::Other: break;
    }
    return {};
}

// Any other charset, through Qt (ICU where Qt has it). Some of its converters write "?" for what they
// cannot read, or drop a sequence cut short, without saying so: a strict decoding must also encode back
// to the very bytes it came from.
std::string fromOther(std::string body, std::string_view charset, const Bad& bad) {
    const std::string name(charset);
    QStringDecoder decoder(name.c_str(), QStringConverter::Flag::Stateless);
    if (!decoder.isValid()) {
        if (bad.policy == BadBytes::Refuse) unknown(charset);
        return fromUtf8(std::move(body), bad);   // shown as the UTF-8 it most likely is
    }
    // ICU's aliases of the Unicode charsets ("x-utf-16le", "UTF16_PlatformEndian") are ours too. Some of
    // its converters ("lmbcs6") have no name to give.
    const char* canonical = decoder.name();
    if (Family f = canonical ? ownFamily(canonical) : Family::Other; f != Family::Other)
        return decodeOwn(f, std::move(body), bad);

    const QByteArrayView bytes(body.data(), static_cast<qsizetype>(body.size()));
    QString text = decoder.decode(bytes);
    if (bad.policy == BadBytes::Refuse) {
        // A lone surrogate has no UTF-8 form: toUtf8() would write "?" for it.
        if (decoder.hasError() || !text.isValidUtf16()) invalid(charset);
        QStringEncoder encoder(name.c_str(), QStringConverter::Flag::Stateless);
        if (!encoder.isValid() || QByteArray(encoder.encode(text)) != bytes) invalid(charset);
    }
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

// Charset names are made of these; anything else (a blank, a NUL, a control character) is no name at all,
// and must not reach a C library that would stop reading at the NUL.
bool isCharsetName(std::string_view charset) {
    for (char ch : charset) {
        const bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        if (!alnum && std::string_view("-_.:+()").find(ch) == std::string_view::npos) return false;
    }
    return true;
}

}  // namespace

bool isValidUtf8(std::string_view bytes, std::size_t* badOffset) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Most of a JSON answer is ASCII: skip it eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        unsigned char c = p[i];
        if (c < 0x80) { ++i; continue; }
        std::size_t len;
        std::uint32_t min;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) { len = 2; min = 0x80; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; min = 0x800; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; min = 0x10000; cp = c & 0x07; }
        else { if (badOffset) *badOffset = i; return false; }
        if (i + len > n) { if (badOffset) *badOffset = i; return false; }
        for (std::size_t k = 1; k < len; ++k) {
            unsigned char cc = p[i + k];
            if ((cc & 0xC0) != 0x80) { if (badOffset) *badOffset = i; return false; }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            if (badOffset) *badOffset = i;
            return false;
        }
        i += len;
    }
    return true;
}

std::string charsetOf(std::string_view contentType) {
    const std::size_t n = contentType.size();
    std::size_t i = contentType.find(';');
    if (i == std::string_view::npos) return {};
    ++i;
    auto skipBlanks = [&] { while (i < n && (contentType[i] == ' ' || contentType[i] == '\t')) ++i; };
    while (i < n) {
        skipBlanks();
        std::size_t nameStart = i;
        while (i < n && contentType[i] != '=' && contentType[i] != ';') ++i;
        std::string_view name = contentType.substr(nameStart, i - nameStart);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        if (i >= n) break;
        if (contentType[i] == ';') { ++i; continue; }
        ++i;  // '='
        skipBlanks();
        std::string value;
        if (i < n && contentType[i] == '"') {
            for (++i; i < n && contentType[i] != '"'; ++i) {
                if (contentType[i] == '\\' && i + 1 < n) ++i;
                value += contentType[i];
            }
            if (i < n) ++i;  // closing quote
            while (i < n && contentType[i] != ';') ++i;
        } else {
            std::size_t valueStart = i;
            while (i < n && contentType[i] != ';') ++i;
            std::string_view v = contentType.substr(valueStart, i - valueStart);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
            value.assign(v);
        }
        if (lower(name) == "charset") return value;
        if (i < n) ++i;  // ';'
    }
    return {};
}

std::string decodeBody(std::string body, std::string_view charset, BadBytes badBytes) {
    const Bad bad{badBytes, charset.empty() ? std::string_view("UTF-8") : charset};
    Family family = isCharsetName(charset) ? ownFamily(charset) : Family::Unknown;
    if (family == Family::Other) family = qtFamily(std::string(charset));
    if (family == Family::Unknown) {
        if (badBytes == BadBytes::Refuse) unknown(charset);
        return fromUtf8(std::move(body), bad);
    }
    if (family == Family::Other) return fromOther(std::move(body), charset, bad);
    return decodeOwn(family, std::move(body), bad);
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace qv::http
