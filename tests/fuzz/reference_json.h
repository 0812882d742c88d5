// nlohmann-json as the reference reader of a JSON text: is it valid, is its top level an object, and the
// first "status" and "message" members of that object (nlohmann itself keeps the last of two).
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "import/backoffice_answer.h"

namespace qvfuzz {

struct ReferenceJson {
    bool valid = false;
    // nlohmann refuses two things the JSON grammar allows: a lone surrogate escape ("\ud800") and a
    // number too large for a double ("1e999"). Our reader takes both; only then may the two disagree.
    bool refusedWhatJsonAllows = false;
    nlohmann::json value;
    std::optional<nlohmann::json> status, message;
};

inline ReferenceJson referenceJson(std::string_view text) {
    using Event = nlohmann::json::parse_event_t;
    ReferenceJson r;
    std::optional<nlohmann::json>* pending = nullptr;
    // Depth 1 is the members of the top level: their keys, their plain values, and the end of a member
    // that is an object or an array.
    auto watch = [&](int depth, Event event, nlohmann::json& parsed) {
        if (depth != 1) return true;
        if (event == Event::key) {
            const std::string& name = parsed.get_ref<const std::string&>();
            pending = nullptr;
            if (name == "status" && !r.status) pending = &r.status;
            else if (name == "message" && !r.message) pending = &r.message;
        } else if ((event == Event::value || event == Event::object_end || event == Event::array_end) && pending) {
            *pending = parsed;
            pending = nullptr;
        }
        return true;
    };
    try {
        r.value = nlohmann::json::parse(text.begin(), text.end(), watch);
        r.valid = true;
    } catch (const nlohmann::json::parse_error& e) {
        r.refusedWhatJsonAllows = std::string_view(e.what()).find("surrogate") != std::string_view::npos;
    } catch (const nlohmann::json::out_of_range& e) {
        r.refusedWhatJsonAllows = e.id == 406;   // number overflow
    }
    if (!r.valid) {
        r.status.reset();
        r.message.reset();
    }
    return r;
}

// Does our text of a member (true/false/null by name, a string's contents, a number's digits as they
// came, "" for an object or array) say the same as the reference's value?
inline bool sameMemberText(const std::string& ours, const nlohmann::json& reference) {
    if (reference.is_string()) return ours == reference.get_ref<const std::string&>();
    if (reference.is_structured()) return ours.empty();
    const nlohmann::json again = nlohmann::json::parse(ours, nullptr, false);
    return !again.is_discarded() && again == reference;
}

// True when `text` has a blank outside its strings or a raw control character inside one: compact JSON
// has neither.
inline bool looseOrRaw(std::string_view text) {
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            else if (static_cast<unsigned char>(c) < 0x20) return true;
        } else if (c == '"') {
            inString = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            return true;
        }
    }
    return false;
}

}  // namespace qvfuzz
