// The body decoder: always valid UTF-8 or a clear error. For the charsets it decodes itself, the text
// must encode back (Qt's encoders as the reference) to the very bytes after the byte-order mark, and every
// spelling of the name must decode alike. With replacing on, it never refuses and agrees with the strict
// decoding whenever that one succeeds.
//
// Input: the charset name up to the first line break (any bytes, NUL included), then the body.
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "platform/http/http.h"

using qv::http::BadBytes;
using qv::http::decodeBody;

namespace {

std::optional<std::string> strict(const std::string& body, std::string_view charset, std::string* message = nullptr) {
    try {
        return decodeBody(body, charset);
    } catch (const qv::AppError& e) {
        if (message) *message = e.what();
        return std::nullopt;
    }
}

enum class Order { Big, Little, FromMark };
struct Unicode { int unit; Order order; };   // unit: 1 (UTF-8), 2 or 4 bytes

// The Unicode charsets by their name with case, "-" and "_" set aside.
std::optional<Unicode> unicodeNamed(std::string_view charset) {
    std::string key;
    for (char c : charset)
        if (c != '-' && c != '_') key += char(std::tolower(static_cast<unsigned char>(c)));
    if (key.empty() || key == "utf8") return Unicode{1, Order::Big};
    if (key == "utf16") return Unicode{2, Order::FromMark};
    if (key == "utf16be") return Unicode{2, Order::Big};
    if (key == "utf16le") return Unicode{2, Order::Little};
    if (key == "utf32") return Unicode{4, Order::FromMark};
    if (key == "utf32be") return Unicode{4, Order::Big};
    if (key == "utf32le") return Unicode{4, Order::Little};
    return std::nullopt;
}

// The body without its byte-order mark, and the order the text is in.
std::string_view afterMark(std::string_view body, Unicode u, bool& big) {
    static constexpr std::string_view kMarks[][2] = {
        {"\xEF\xBB\xBF", "\xEF\xBB\xBF"},
        {"\xFE\xFF", "\xFF\xFE"},
        {std::string_view("\0\0\xFE\xFF", 4), std::string_view("\xFF\xFE\0\0", 4)},
    };
    const auto& marks = kMarks[u.unit == 1 ? 0 : u.unit == 2 ? 1 : 2];
    big = u.order != Order::Little;
    if (u.order != Order::Little && body.substr(0, marks[0].size()) == marks[0]) return body.substr(marks[0].size());
    if (u.order != Order::Big && body.substr(0, marks[1].size()) == marks[1]) {
        big = false;
        return body.substr(marks[1].size());
    }
    return body;
}

// Is `bytes` valid text in this Unicode charset, and what does Qt's encoder make of `utf8` in it?
bool validIn(std::string_view bytes, Unicode u, bool big) {
    if (u.unit == 1) return qv::http::isValidUtf8(bytes);
    if (bytes.size() % size_t(u.unit) != 0) return false;
    if (u.unit == 2) {
        QStringDecoder d(big ? QStringConverter::Utf16BE : QStringConverter::Utf16LE,
                         QStringConverter::Flag::Stateless);
        return QString(d.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())))).isValidUtf16();
    }
    for (size_t i = 0; i < bytes.size(); i += 4) {
        auto b = [&](size_t k) { return std::uint32_t(static_cast<unsigned char>(bytes[i + k])); };
        const std::uint32_t cp = big ? (b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3))
                                     : (b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0));
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    }
    return true;
}

std::string encoded(const std::string& utf8, Unicode u, bool big) {
    if (u.unit == 1) return utf8;
    const auto e = u.unit == 2 ? (big ? QStringConverter::Utf16BE : QStringConverter::Utf16LE)
                               : (big ? QStringConverter::Utf32BE : QStringConverter::Utf32LE);
    QStringEncoder enc(e);
    // Not QString::fromUtf8: it drops a leading U+FEFF, which here is text (a second mark).
    QStringDecoder fromUtf8(QStringConverter::Utf8,
                            QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    const QByteArray out = enc.encode(fromUtf8.decode(QByteArrayView(utf8.data(), qsizetype(utf8.size()))));
    return std::string(out.constData(), size_t(out.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [charset, rest] = qvfuzz::cut(qvfuzz::bytes(data, size), '\n');
    const std::string body(rest);

    std::string message;
    const std::optional<std::string> text = strict(body, charset, &message);
    if (text) FUZZ_CHECK(qv::http::isValidUtf8(*text));
    else FUZZ_CHECK(message.rfind("Raspunsul ", 0) == 0);

    const std::string shown = decodeBody(body, charset, BadBytes::Replace);
    FUZZ_CHECK(qv::http::isValidUtf8(shown));
    if (text) FUZZ_CHECK(shown == *text);

    if (const auto u = unicodeNamed(charset)) {
        bool big = true;
        const std::string_view content = afterMark(body, *u, big);
        FUZZ_CHECK(text.has_value() == validIn(content, *u, big));
        if (text) FUZZ_CHECK(encoded(*text, *u, big) == content);
        // Every spelling alike.
        std::string upper(charset), joined, underscored(charset);
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        for (char c : charset)
            if (c != '-') joined += c;
        for (char& c : underscored)
            if (c == '-') c = '_';
        for (const std::string& other : {upper, joined, underscored}) FUZZ_CHECK(strict(body, other) == text);
    }
    return 0;
}
