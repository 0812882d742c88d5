// An invoice as a clerk reads it, made from the text stored in log_quorvela.fact_c_json: the header, the
// lines, the totals beside what the lines add up to, and every field that cannot be read as its type
// shown as what was received and marked. It never fails, whatever the text holds.
//
// The rules of reading are those of the transfer into QEM, so that what the view marks is what QEM would
// refuse: a date is a JSON string "yyyy-mm-dd" that is a real day; a text is a JSON string without
// U+0000 or a lone surrogate, or a number or boolean (its text), null or absent being empty; amounts are
// JSON numbers, read exactly from their digits.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/decimal.h"

namespace qv::import {

enum class FieldState {
    Ok,        // read as its type
    Empty,     // null or absent, where that is allowed
    Missing,   // null, absent or blank where the transfer needs a value
    Odd,       // received, but not readable as its type; or a difference beyond the tolerance
};

struct InvoiceField {
    FieldState state = FieldState::Empty;
    // As shown: the value (dates as dd.mm.yyyy, amounts as 1.234,56), what was received (its JSON text) when
    // Odd, "(lipseste)" when Missing.
    QString text;
    QString reason;                  // why it is marked
    std::optional<Decimal> number;   // an amount read as a number
    bool marked() const { return state == FieldState::Missing || state == FieldState::Odd; }
};

struct InvoiceLine {
    // Odd when the element of "lines" is not an object; the fields below are then empty.
    InvoiceField element;
    InvoiceField lineNo, itemCode, itemName, unit, quantity, unitPrice, vatRate, net, vat;
};

// A stated total beside the value it is checked against: the sum of the lines' amounts for the net and
// VAT totals (tolerance 0.005 per line), the stated net plus VAT for the gross total (tolerance 0.01).
struct TotalCheck {
    InvoiceField stated;
    InvoiceField computed;
    InvoiceField difference;   // stated - computed; Odd when beyond the tolerance, Empty when not both known
    Decimal tolerance;
};

struct InvoiceView {
    // Set when the content as a whole cannot be read (none, not JSON, not an object); then `received`
    // holds its start and every field is empty.
    QString problem;
    QString received;

    InvoiceField invoiceId;
    InvoiceField number, date, dueDate, currency;
    InvoiceField buyerName, buyerVatCode, buyerAddress;
    bool hasSeller = false;   // "sellerInformation" is there
    InvoiceField sellerName, sellerVatCode;
    InvoiceField lines;       // Missing when there are none, Odd when "lines" is not a list
    std::vector<InvoiceLine> lineList;
    TotalCheck net, vat, gross;

    // Every marked field in reading order, as "where: what - why".
    QStringList notes;
};

// Never throws. nullopt stands for a null fact_c_json.
InvoiceView buildInvoiceView(std::optional<std::string_view> factCJson);

// The import list's row the invoice is shown from: what QEM made of it.
struct InvoiceRow {
    QString idFact, channel;                 // id_fact, api_end_point
    std::optional<std::string> factCJson;    // as stored; nullopt for null
    QString errLaImport;                     // the last refusal, empty when none
    bool inQem = false;                      // a QEM document matches (nr_doc_qem is not null)
    QString dataDocQem;                      // yyyy-mm-dd
    QString tipDocQem, nrDocQem, partenerQem;
};
// "FactCI nr 12 din 01.07.2025, partener Alfa SRL" for a row with a document; empty without one.
QString qemDocumentText(const InvoiceRow& row);

// The names the view and the printout give to what they show.
namespace label {
inline const char* const kNumber = "Numar";
inline const char* const kDate = "Data";
inline const char* const kDueDate = "Scadenta";
inline const char* const kCurrency = "Moneda";
inline const char* const kBuyer = "Cumparator";
inline const char* const kBuyerVatCode = "Cod fiscal cumparator";
inline const char* const kBuyerAddress = "Adresa cumparator";
inline const char* const kSeller = "Furnizor";
inline const char* const kSellerVatCode = "Cod fiscal furnizor";
inline const char* const kLines = "Linii";
inline const char* const kNetTotal = "Total fara TVA";
inline const char* const kVatTotal = "Total TVA";
inline const char* const kGrossTotal = "Total de plata";
// The columns of the lines, in order.
inline const char* const kLineColumns[] = {"Nr", "Cod", "Denumire", "UM", "Cantitate", "Pret unitar",
                                            "Cota TVA %", "Valoare fara TVA", "TVA"};
}  // namespace label

// The lines' fields in the order of label::kLineColumns.
const InvoiceField& lineColumn(const InvoiceLine& line, int column);
inline constexpr int kLineColumnCount = 9;
// Columns holding numbers (shown right-aligned).
bool isNumericLineColumn(int column);

}  // namespace qv::import
