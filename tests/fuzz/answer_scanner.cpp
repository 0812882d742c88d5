// The answer's JSON reader and the compact writer, against nlohmann-json: the same texts are valid, the
// same "status" and "message" are read, and the compact form is valid JSON with the same value that
// writes itself back unchanged.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "import/backoffice_answer.h"
#include "platform/http/http.h"
#include "reference_json.h"

using qv::backoffice::compactJson;
using qv::backoffice::summarizeJson;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = qvfuzz::bytes(data, size);
    const qv::backoffice::JsonSummary ours = summarizeJson(text);

    // nlohmann takes a NUL for the end of the text (JSON allows none outside a string, nor raw inside one)
    // and skips a leading byte-order mark (which the decoder has dropped before our reader sees the text).
    if (text.find('\0') != std::string_view::npos || text.substr(0, 3) == "\xEF\xBB\xBF") {
        FUZZ_CHECK(!ours.valid);
        return 0;
    }
    // The reader sees only decoded bodies, so it leaves checking UTF-8 to the decoder; nlohmann checks it.
    if (qv::http::isValidUtf8(text)) {
        const qvfuzz::ReferenceJson ref = qvfuzz::referenceJson(text);
        if (ref.valid) {
            FUZZ_CHECK(ours.valid);
            FUZZ_CHECK(ours.topIsObject == ref.value.is_object());
            FUZZ_CHECK(ours.status.has_value() == ref.status.has_value());
            FUZZ_CHECK(ours.message.has_value() == ref.message.has_value());
            if (ours.status) FUZZ_CHECK(qvfuzz::sameMemberText(*ours.status, *ref.status));
            if (ours.message) FUZZ_CHECK(qvfuzz::sameMemberText(*ours.message, *ref.message));
        } else {
            FUZZ_CHECK(!ours.valid || ref.refusedWhatJsonAllows);
        }
        if (ours.valid) {
            const std::string compact = compactJson(text);
            FUZZ_CHECK(qv::http::isValidUtf8(compact));
            FUZZ_CHECK(!qvfuzz::looseOrRaw(compact));
            FUZZ_CHECK(summarizeJson(compact).valid);
            FUZZ_CHECK(compactJson(compact) == compact);
            if (ref.valid) {
                const nlohmann::json again = nlohmann::json::parse(compact, nullptr, false);
                FUZZ_CHECK(!again.is_discarded());
                FUZZ_CHECK(again == ref.value);
            }
        }
    } else if (ours.valid) {
        // Still JSON in its structure: the compact form must read back the same way.
        const std::string compact = compactJson(text);
        FUZZ_CHECK(summarizeJson(compact).valid);
        FUZZ_CHECK(compactJson(compact) == compact);
    }
    if (!ours.valid) FUZZ_CHECK(!ours.topIsObject && !ours.status && !ours.message);
    return 0;
}
