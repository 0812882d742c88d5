// Turning an answer's bytes into UTF-8 text: the charset parameter, and decoding that refuses bad bytes
// instead of repairing them.
#include <gtest/gtest.h>

#include "platform/http/http.h"

using qv::http::charsetOf;
using qv::http::decodeBody;

TEST(Charset, IsReadFromTheContentTypeParameters) {
    struct Case { const char* contentType; const char* charset; };
    const Case cases[] = {
        {"application/json", ""},
        {"", ""},
        {"application/json; charset=UTF-8", "UTF-8"},
        {"text/html;Charset=\"iso-8859-2\"", "iso-8859-2"},
        {"application/json; foo=bar; charset=utf-16le ", "utf-16le"},
        {"text/plain; name=\"a;charset=x\"; charset=windows-1250", "windows-1250"},
        {"text/plain; broken; charset=latin1", "latin1"},
    };
    for (const Case& c : cases) EXPECT_EQ(charsetOf(c.contentType), c.charset) << c.contentType;
}

TEST(Decode, ConvertsWhatTheCharsetNames) {
    struct Case { std::string bytes; const char* charset; std::string utf8; };
    const Case cases[] = {
        {"{\"a\":\"\xC8\x9B\"}", "", "{\"a\":\"\xC8\x9B\"}"},          // no charset: UTF-8
        {"\xEF\xBB\xBF{}", "utf-8", "{}"},                              // byte-order mark dropped
        {"\xE2\xEE", "ISO-8859-1", "\xC3\xA2\xC3\xAE"},                 // â î
        {"\xBA\xFE", "windows-1250", "\xC5\x9F\xC5\xA3"},               // ş ţ
        {std::string("{\0}\0", 4), "utf-16le", "{}"},
        {std::string("\xFE\xFF\0{\0}", 6), "UTF-16", "{}"},             // BOM decides the order
        {std::string("\0{\xD8\x3D\xDE\x00", 6), "utf-16be", "{\xF0\x9F\x98\x80"},  // surrogate pair
        {std::string("{\0\0\0", 4), "utf-32le", "{"},
        {"plain", "us-ascii", "plain"},
        {std::string("\xFE\xFF\0{\0}", 6), "utf-16be", "{}"},          // the order is named, the mark still goes
        {std::string("\xFF\xFE{\0}\0", 6), "UTF-16LE", "{}"},
        {std::string("\0\0\xFE\xFF\0\0\0{", 8), "utf-32be", "{"},
        {std::string("\0\xD8", 2), "UTF_16", "\xC3\x98"},               // any spelling: big-endian without a mark
        {std::string("\0\0\x11\0", 4), "utf32", "\xE1\x84\x80"},
        {std::string("{\0", 2), "utf16le", "{"},
        {std::string("\0{", 2), "ucs-2", "{"},                            // Qt's other names for UTF-16
        {"\xEF\xBB\xBF{}", "UTF8", "{}"},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeBody(c.bytes, c.charset), c.utf8) << c.charset;
}

TEST(Decode, RefusesBytesThatAreNotValidInTheCharset) {
    struct Case { std::string bytes; std::string_view charset; const char* messagePart; };
    const Case cases[] = {
        {"ab\x80", "", "Raspunsul nu este text UTF-8 valid (octet gresit la pozitia 2)"},   // stray continuation byte
        {"\xC0\xAF", "utf-8", "pozitia 0"},                                  // overlong "/"
        {"x\xED\xA0\x80", "utf-8", "pozitia 1"},                             // encoded surrogate
        {"\xF4\x90\x80\x80", "utf-8", "pozitia 0"},                          // above U+10FFFF
        {"12345678\xE2\x82", "utf-8", "pozitia 8"},                          // cut short at the end
        {"\xFF", "", "UTF-8"},
        {std::string("{\0}", 3), "utf-16le", "utf-16le"},                    // odd length
        {std::string("\0\xDC", 2), "utf-16le", "utf-16le"},                  // lone low surrogate
        {std::string("\x00\x00\x11\x00", 4), "utf-32le", "utf-32le"},        // above U+10FFFF
        {"caf\xE9", "us-ascii", "us-ascii"},
        {"x", "x-no-such-charset", "Raspunsul foloseste un set de caractere necunoscut: x-no-such-charset"},
        // Every spelling of a charset we decode ourselves is as strict as the usual one.
        {std::string("\0\xD8\x61\0", 4), "utf16le", "utf16le"},          // lone high surrogate
        {std::string("\xDC\0", 2), "UTF16BE", "UTF16BE"},                  // lone low surrogate
        {std::string("\0\0\x11\0\0", 5), "Utf_32", "Utf_32"},           // a unit cut short
        {std::string("\xD8\0", 2), "unicode", "unicode"},
        // A NUL would end the name for a C library, which would then read "utf-16".
        {"{}", std::string_view("utf-16\0be", 9), "necunoscut: utf-16\\x00be"},
        {"{}", " utf-8", "necunoscut:  utf-8"},
        {"{}", "locale", "necunoscut: locale"},                           // this computer's, not the server's
        // Converters that write "?" for what they cannot read, or drop it, without a word.
        {"\xED\xA0\x80", "cesu-8", "text cesu-8 valid"},
        {"\x81\xFF", "Shift_JIS", "text Shift_JIS valid"},
        {"\xFF", "bocu-1", "text bocu-1 valid"},
    };
    for (const Case& c : cases) {
        try {
            decodeBody(c.bytes, c.charset);
            ADD_FAILURE() << "accepted " << c.charset << " case " << c.messagePart;
        } catch (const qv::AppError& e) {
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
        }
    }
}

// For a body that is only shown (an answer that is not 200), never stored.
TEST(Decode, ReplacesBadBytesWhenAskedTo) {
    const std::string ffd = "\xEF\xBF\xBD";
    struct Case { std::string bytes; std::string_view charset; std::string utf8; };
    const Case cases[] = {
        {"Eroare \xFF", "", "Eroare " + ffd},                           // 0xFF without a charset
        {"a\xE2\x82z", "utf-8", "a" + ffd + "z"},                       // a sequence cut short is one character
        {"\xC0\xAF", "utf-8", ffd + ffd},                               // no overlong form is a start
        {"\xED\xA0\x80", "utf-8", ffd + ffd + ffd},                     // nor an encoded surrogate
        {"\xEF\xBB\xBF\xFFok", "", ffd + "ok"},                         // the mark still goes
        {"nu exista \xFF", "x-no-such-charset", "nu exista " + ffd},    // unknown: read as UTF-8
        {"{}", std::string_view("utf-16\0be", 9), "{}"},
        {"caf\xE9", "us-ascii", "caf" + ffd},
        {std::string("\0{\xDC\0\0", 5), "utf-16be", "{" + ffd + ffd},  // lone surrogate, half a unit
        {std::string("\0\0\x11\0{\0\0\0", 8), "utf-32le", ffd + "{"},
        {"\x81\xFF", "Shift_JIS", ""},                                 // Qt's own replacement; checked below
        {"\xBA\xFE", "windows-1250", "\xC5\x9F\xC5\xA3"},
    };
    for (const Case& c : cases) {
        const std::string text = decodeBody(c.bytes, c.charset, qv::http::BadBytes::Replace);
        EXPECT_TRUE(qv::http::isValidUtf8(text)) << c.charset;
        if (!c.utf8.empty()) {
            EXPECT_EQ(text, c.utf8) << c.charset;
        }
    }
}
