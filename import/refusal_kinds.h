// The kind of a refusal stored in err_la_import, so that a clerk can take twenty invoices refused for the
// same reason together instead of reading twenty messages. The texts are QEM's own (the transfer's stored
// function words every refusal) and the few this program writes itself.
#pragma once

#include <string_view>

namespace qv::import {

enum class RefusalKind {
    None,               // no refusal: null or empty text
    TotalsMismatch,     // the lines do not add up to the totals, or net + VAT is not the gross total
    AmountsUnreadable,  // totals or line amounts missing or not numbers
    TotalsTooLarge,     // totals QEM cannot hold (too many digits or decimals)
    DateUnreadable,     // a date that is no day (invoice date, due date)
    DateOrNumberMissing,
    BuyerMissing,
    NumberTooLong,
    BuyerTooLong,
    FieldUnreadable,    // a member that cannot be read as text
    CurrencyInvalid,
    NoLines,
    UnknownId,          // no such logged invoice (or no id at all)
    IdOnBothChannels,
    UnknownUser,
    JsonMissing,        // no JSON, or JSON that does not parse
    AlreadyInQem,
    BeingMoved,         // another clerk's transfer held it
    Other,
};

// Reads the text as stored (UTF-8); surrounding blanks do not matter. Only an empty text is None.
RefusalKind refusalKindOf(std::string_view message);

// The words a clerk sees in the list for a kind; empty for None. The texts live as long as the program.
std::string_view refusalKindLabel(RefusalKind kind);

// Both at once, for the list's column of kinds.
inline std::string_view refusalKindLabelOf(std::string_view message) {
    return refusalKindLabel(refusalKindOf(message));
}

}  // namespace qv::import
