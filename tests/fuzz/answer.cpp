// The back office's answer as TfProc_Quorvela handles it, from the status and the raw bytes to the log
// lines and the decision to store: only a 200 answer whose body is a JSON object with a true "status" is
// stored; statuses of 500 and above fail with the status line; the others log their three lines whatever
// their body; every logged vErrMessage is compact JSON with the answer's value.
//
// Input: one byte picks the status, one the operation, one the charset; the rest is the body.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "import/backoffice_answer.h"
#include "platform/http/http.h"
#include "reference_json.h"

using namespace qv::backoffice;

namespace {

struct Status { int code; const char* reason; };
constexpr Status kStatuses[] = {
    {200, "OK"}, {200, "OK"}, {200, "OK"}, {200, "OK"}, {201, "Created"}, {302, "Found"}, {401, "Unauthorized"},
    {404, "Not Found"}, {429, "Too Many Requests"}, {500, "Internal Server Error"}, {503, ""},
};
constexpr std::string_view kCharsets[] = {
    "", "utf-8", "UTF-16", "utf16le", "utf-16be", "UTF_32", "iso-8859-2", "windows-1250", "us-ascii", "latin1",
    "x-nu-exista", std::string_view("utf-16\0be", 9),
};
constexpr Operation kOperations[] = {Operation::InvoicesId, Operation::InvoicesData, Operation::Bookings};

QString fromUtf8(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
bool endsWith(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const Status status = kStatuses[data[0] % std::size(kStatuses)];
    const Operation op = kOperations[data[1] % std::size(kOperations)];
    const std::string_view charset = kCharsets[data[2] % std::size(kCharsets)];
    const std::string body(qvfuzz::bytes(data + 3, size - 3));
    const std::string statusLine = "HTTP/1.1 " + std::to_string(status.code) + " " + status.reason;

    // As TfProc_Quorvela::run() does it.
    QStringList log;
    std::optional<std::string> text, error;
    bool store = false;
    try {
        throwIfServerError(status.code, status.reason, statusLine);
        text = answerText(status.code, body, charset);
        store = handleAnswer(op, Answer{status.code, status.reason, statusLine, *text},
                             [&log](const QString& line) { log << line; });
    } catch (const qv::AppError& e) {
        error = e.what();
    }

    if (status.code >= 500) {
        FUZZ_CHECK(error == statusLine && log.isEmpty() && !store);
        return 0;
    }
    if (text) FUZZ_CHECK(qv::http::isValidUtf8(*text));
    if (status.code != 200) {
        // Shown, never refused, never stored.
        FUZZ_CHECK(!error && !store && text);
        FUZZ_CHECK(log.size() == 3);
        FUZZ_CHECK(log[0] == QStringLiteral("StatusCode = ") + QString::number(status.code));
        FUZZ_CHECK(log[1] == QStringLiteral("StatusText = ") + QString::fromUtf8(status.reason));
        FUZZ_CHECK(log[2] == QStringLiteral("Content =") + fromUtf8(*text));
        return 0;
    }

    if (error) {
        FUZZ_CHECK(!store);
        FUZZ_CHECK(startsWith(*error, "Raspunsul ") || *error == "Eroare la parsare Json" ||
                   *error == "Invalid class typecast" || endsWith(*error, "' is not a valid boolean value"));
        // Only a body that decodes strictly gets as far as being read.
        if (!text) FUZZ_CHECK(startsWith(*error, "Raspunsul "));
    }
    if (!text) return 0;
    FUZZ_CHECK(*text == qv::http::decodeBody(body, charset));

    const JsonSummary summary = summarizeJson(*text);
    const qvfuzz::ReferenceJson ref = qvfuzz::referenceJson(*text);
    if (store) {
        FUZZ_CHECK(op != Operation::Bookings);
        FUZZ_CHECK(summary.valid && summary.topIsObject && summary.status && textToBool(*summary.status));
        // What is stored is a JSON object with a true status, by the reference's reading too.
        if (!ref.refusedWhatJsonAllows) {
            FUZZ_CHECK(ref.valid && ref.value.is_object() && ref.status);
            FUZZ_CHECK(qvfuzz::sameMemberText(*summary.status, *ref.status));
        }
    }
    for (const QString& line : log) {
        // getInvoicesId writes the whole object back compact (the others write the message).
        if (op != Operation::InvoicesId || !line.startsWith(QStringLiteral("vErrMessage = "))) continue;
        const QByteArray compact = line.mid(14).toUtf8();
        const std::string_view c(compact.constData(), size_t(compact.size()));
        FUZZ_CHECK(!qvfuzz::looseOrRaw(c) && summarizeJson(c).valid && compactJson(c) == c);
        if (ref.valid) FUZZ_CHECK(nlohmann::json::parse(c) == ref.value);
    }
    return 0;
}
