#include "import/refusal_kinds.h"

namespace qv::import {
namespace {

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

RefusalKind refusalKindOf(std::string_view message) {
    // Only an empty text is no refusal (the list and the counts read it so); blanks alone say nothing.
    if (message.empty()) return RefusalKind::None;
    const std::string_view m = trimmed(message);
    using K = RefusalKind;

    // Messages that begin with fixed words are told apart by them: what follows may quote the invoice,
    // and an invoice's number or buyer can hold any words at all.
    struct Prefix {
        std::string_view text;
        K kind;
    };
    static constexpr Prefix prefixes[] = {
        {"Liniile facturii nu dau totalul", K::TotalsMismatch},
        {"Factura nu are totalurile ca numere", K::AmountsUnreadable},
        {"Data facturii (invoiceDate) nu este o data valida", K::DateUnreadable},
        {"Data scadentei (dueDate) nu este o data valida", K::DateUnreadable},
        {"Factura nu are data (invoiceDate)", K::DateOrNumberMissing},
        {"Factura nu are numar (invoiceNumber)", K::DateOrNumberMissing},
        {"Factura nu are cumparator (buyerName)", K::BuyerMissing},
        {"Numarul facturii \"", K::NumberTooLong},
        {"Numarul facturii (invoiceNumber) nu se poate citi ca text", K::FieldUnreadable},
        {"Numele cumparatorului (buyerName) nu se poate citi ca text", K::FieldUnreadable},
        {"Numele cumparatorului \"", K::BuyerTooLong},
        {"Moneda facturii \"", K::CurrencyInvalid},
        {"Factura nu are linii (lines)", K::NoLines},
        {"Lipseste idFact-ul facturii", K::UnknownId},
        {"Utilizatorul \"", K::UnknownUser},
        {"O alta factura cu numarul ", K::BeingMoved},
    };
    for (const Prefix& p : prefixes)
        if (m.starts_with(p.text)) return p.kind;

    // "Factura cu idFact N ..." and "Factura N din D ...", "Totalul facturii N ...", "Linia N a facturii ...":
    // a number in the middle, then fixed words.
    if (m.starts_with("Factura cu idFact ")) {
        if (has(m, " nu a fost preluata din Quorvela")) return K::UnknownId;
        if (has(m, " este preluata pe mai multe canale")) return K::IdOnBothChannels;
        if (has(m, " nu are continut JSON") || has(m, " nu are un JSON valid")) return K::JsonMissing;
        if (has(m, " este mutata chiar acum de alt utilizator")) return K::BeingMoved;
        if (has(m, " exista deja in QEM ca documentul ")) return K::AlreadyInQem;
        return K::Other;
    }
    if (m.starts_with("Totalul facturii ")) {
        if (has(m, " nu este egal cu valoarea fara TVA ")) return K::TotalsMismatch;
        if (has(m, " este prea mare pentru QEM") || has(m, " are mai mult de doua zecimale")) return K::TotalsTooLarge;
        return K::Other;
    }
    if (m.starts_with("Totalul fara TVA (totals.") || m.starts_with("Totalul TVA (totals.")) {
        if (has(m, " este prea mare pentru QEM") || has(m, " are mai mult de doua zecimale")) return K::TotalsTooLarge;
        return K::Other;
    }
    if (m.starts_with("Linia ")) {
        if (has(m, " a facturii are sume lipsa sau care nu sunt numere")) return K::AmountsUnreadable;
        if (has(m, " nu se poate citi ca text")) return K::FieldUnreadable;
        // An amount of a line too large or too precise for QEM: the same fault as such a total.
        if (has(m, " este prea mare pentru QEM") || has(m, " are prea multe zecimale pentru QEM")) return K::TotalsTooLarge;
        return K::Other;
    }
    if (m.starts_with("Factura ") && m.ends_with(" exista deja in QEM")) return K::AlreadyInQem;
    // "<label> (<member>) nu se poate citi ca text: ..." for the currency, VAT code and address.
    if (has(m, ") nu se poate citi ca text")) return K::FieldUnreadable;
    // Databases from before the dates were stored beside the invoice: '<label> "<text>" nu este o data valida'.
    if (has(m, "\" nu este o data valida (aaaa-ll-zz)")) return K::DateUnreadable;
    return K::Other;
}

std::string_view refusalKindLabel(RefusalKind kind) {
    switch (kind) {
    case RefusalKind::None: return {};
    case RefusalKind::TotalsMismatch: return "Totaluri care nu se potrivesc";
    case RefusalKind::AmountsUnreadable: return "Sume lipsa sau care nu sunt numere";
    case RefusalKind::TotalsTooLarge: return "Totaluri pe care QEM nu le poate tine";
    case RefusalKind::DateUnreadable: return "Data care nu se poate citi";
    case RefusalKind::DateOrNumberMissing: return "Lipseste data sau numarul";
    case RefusalKind::BuyerMissing: return "Lipseste cumparatorul";
    case RefusalKind::NumberTooLong: return "Numar prea lung pentru QEM";
    case RefusalKind::BuyerTooLong: return "Nume de cumparator prea lung pentru QEM";
    case RefusalKind::FieldUnreadable: return "Camp care nu se poate citi ca text";
    case RefusalKind::CurrencyInvalid: return "Moneda invalida";
    case RefusalKind::NoLines: return "Factura fara linii";
    case RefusalKind::UnknownId: return "idFact necunoscut";
    case RefusalKind::IdOnBothChannels: return "idFact pe ambele canale";
    case RefusalKind::UnknownUser: return "Utilizator necunoscut in QEM";
    case RefusalKind::JsonMissing: return "JSON lipsa sau invalid";
    case RefusalKind::AlreadyInQem: return "Exista deja in QEM";
    case RefusalKind::BeingMoved: return "Mutata de alt utilizator";
    case RefusalKind::Other: return "Alt motiv";
    }
    return "Alt motiv";
}

}  // namespace qv::import
