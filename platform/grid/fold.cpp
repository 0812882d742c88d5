#include "platform/grid/fold.h"

#include <QChar>

#include <array>

namespace qv::grid {
namespace {

// Decodes one code point at `s[i]`; returns its length, or 0 when the bytes there are not valid UTF-8
// (overlong forms, surrogates and values past U+10FFFF included: those stay bytes, never letters).
size_t decode(std::string_view s, size_t i, char32_t& cp) {
    const unsigned char b0 = static_cast<unsigned char>(s[i]);
    size_t n = b0 < 0xC0 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : b0 < 0xF8 ? 4 : 1;
    if (n == 1 || i + n > s.size()) return 0;
    char32_t v = b0 & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) {
        const unsigned char b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        v = (v << 6) | (b & 0x3F);
    }
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kLeast[n] || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return 0;
    cp = v;
    return n;
}

// What a code point becomes when diacritics are ignored: a base letter, nothing (a combining mark), or
// itself. Built once from Unicode's canonical decompositions of the Latin letters.
constexpr char kKeep = 0;
constexpr char kDrop = 1;
constexpr char32_t kLatinEnd = 0x0250;
constexpr char32_t kExtraFirst = 0x1E00, kExtraEnd = 0x1F00;   // Latin Extended Additional

struct BaseTable {
    std::array<char, kLatinEnd> latin{};
    std::array<char, kExtraEnd - kExtraFirst> extra{};
    static char reduce(char32_t cp) {
        // Follow canonical decompositions down to the first character (ǻ -> å -> a).
        for (int depth = 0; depth < 4; ++depth) {
            if (cp < 0x80) return char(cp);
            if (QChar::decompositionTag(cp) != QChar::Canonical) return kKeep;
            const QString d = QChar::decomposition(cp);
            if (d.isEmpty()) return kKeep;
            cp = d.at(0).unicode();
        }
        return kKeep;
    }
    BaseTable() {
        for (char32_t cp = 0xC0; cp < kLatinEnd; ++cp) latin[cp] = reduce(cp);
        for (char32_t cp = kExtraFirst; cp < kExtraEnd; ++cp) extra[cp - kExtraFirst] = reduce(cp);
    }
};

const BaseTable& baseTable() {
    static const BaseTable t;
    return t;
}

char baseOf(char32_t cp) {
    if (cp >= 0x0300 && cp < 0x0370) return kDrop;   // combining marks (text in decomposed form)
    if (cp < kLatinEnd) return cp < 0x80 ? char(cp) : baseTable().latin[cp];
    if (cp >= kExtraFirst && cp < kExtraEnd) return baseTable().extra[cp - kExtraFirst];
    return kKeep;
}

bool hasWildcards(std::string_view s) { return s.find_first_of("%_") != std::string_view::npos; }

}  // namespace

void appendMatchFolded(std::string& out, std::string_view utf8) {
    const size_t start = out.size();
    appendFolded(out, utf8);
    // ş U+015F -> ș U+0219, ţ U+0163 -> ț U+021B (both two bytes in UTF-8, so it is done in place).
    for (size_t i = start; i + 1 < out.size(); ++i) {
        if (out[i] != '\xC5') continue;
        if (out[i + 1] == '\x9F') out[i] = '\xC8', out[i + 1] = '\x99';
        else if (out[i + 1] == '\xA3') out[i] = '\xC8', out[i + 1] = '\x9B';
    }
}

std::string matchFolded(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    appendMatchFolded(out, utf8);
    return out;
}

std::string matchFolded(const QString& text) {
    const QByteArray u = text.toUtf8();
    return matchFolded(std::string_view(u.constData(), size_t(u.size())));
}

void appendBaseLetters(std::string& out, std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            out.push_back(s[i++]);
            continue;
        }
        char32_t cp = 0;
        const size_t len = decode(s, i, cp);
        if (len == 0) {
            out.push_back(s[i++]);
            continue;
        }
        const char b = baseOf(cp);
        if (b == kKeep) out.append(s.substr(i, len));
        else if (b != kDrop) out.push_back(b);
        i += len;
    }
}

std::string baseLetters(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    appendBaseLetters(out, s);
    return out;
}

bool hasDiacritics(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t cp = 0;
        const size_t len = decode(s, i, cp);
        if (len == 0) {
            ++i;
            continue;
        }
        if (baseOf(cp) != kKeep) return true;
        i += len;
    }
    return false;
}

FilterPattern::FilterPattern(const QString& typed) {
    const std::string f = matchFolded(typed);
    loose_ = !hasDiacritics(f);
    plainPrefix_ = !hasWildcards(f);
    literal_ = f;
    exact_ = TextPattern(f);
}

bool FilterPattern::matches(std::string_view value) const {
    if (!loose_) return exact_.matches(value);
    if (plainPrefix_) return prefixMatchesLoose(value);
    scratch_.clear();
    appendBaseLetters(scratch_, value);
    return exact_.matches(scratch_);
}

bool FilterPattern::prefixMatchesLoose(std::string_view v) const {
    // The value is reduced only as far as the typed text reaches: most values differ in the first letter.
    size_t i = 0, j = 0;
    const std::string_view lit = literal_;
    while (j < lit.size()) {
        if (i >= v.size()) return false;
        if (static_cast<unsigned char>(v[i]) < 0x80) {
            if (v[i] != lit[j]) return false;
            ++i, ++j;
            continue;
        }
        char32_t cp = 0;
        const size_t len = decode(v, i, cp);
        const char b = len ? baseOf(cp) : kKeep;
        const size_t n = len ? len : 1;
        if (b == kDrop) {
            i += n;
        } else if (b == kKeep) {
            if (lit.substr(j, n) != v.substr(i, n)) return false;
            i += n, j += n;
        } else {
            if (lit[j] != b) return false;
            i += n, ++j;
        }
    }
    return true;
}

}  // namespace qv::grid
