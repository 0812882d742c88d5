// How many of the listed invoices wait to be moved, were refused, or are in QEM, kept true as the list
// changes. An invoice is one (id_fact, api_end_point), however many QEM documents it matches (it is then
// listed once per document). Its state:
//   in QEM    it has a matching document (nr_doc_qem not null);
//   refused   no document, and err_la_import neither null nor empty;
//   to move   no document and no refusal.
// The administrator's command-line counts follow the same rule.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "import/refusal_kinds.h"

namespace qv::pg {
class Query;
}

namespace qv::import {

enum class InvoiceState : std::uint8_t { ToMove, Refused, InQem };

inline InvoiceState invoiceStateOf(bool hasDocument, bool errorIsNull, std::string_view error) {
    if (hasDocument) return InvoiceState::InQem;
    return errorIsNull || error.empty() ? InvoiceState::ToMove : InvoiceState::Refused;
}

// Invoices of one state, by channel ("B2B", "B2C", anything else).
struct ChannelCounts {
    int b2b = 0;
    int b2c = 0;
    int other = 0;
    int total() const { return b2b + b2c + other; }
    bool operator==(const ChannelCounts&) const = default;
};

struct ListCounts {
    ChannelCounts toMove;
    ChannelCounts refused;
    ChannelCounts inQem;
    // The refused invoices by the kind of their refusal.
    std::array<int, std::size_t(RefusalKind::Other) + 1> refusedByKind{};
    bool operator==(const ListCounts&) const = default;
};

// The same counts in one statement over log_quorvela and doc, for whoever has no list open (the
// administrator's monitoring): one row with the columns de_mutat_b2b, de_mutat_b2c, de_mutat_alte,
// refuzate_b2b, refuzate_b2c, refuzate_alte, in_qem_b2b, in_qem_b2c, in_qem_alte. The documents are found
// through doc's index on (tip_doc, data_doc, nr_doc).
QStringList listCountsSql();

// One count as the window shows it: "De mutat: 1.234 (B2B 1.200, B2C 34)", split by channel only when
// both channels have some (and only when asked).
QString countText(const QString& label, const ChannelCounts& counts, bool splitByChannel);
// The whole line, as the window's counts read one after the other: "De mutat: 12 (B2B 10, B2C 2) · Refuzate:
// 3 · In QEM: 140" (the administrator's `wquorvela --stare` prints it).
QString countsLine(const ListCounts& counts);
// The counts from the row listCountsSql() returns; `column` gives a column's number (0 when null).
ListCounts listCountsFromRow(const std::function<int(const char* column)>& column);
// The refused invoices by kind, one "kind: N" per line, the most frequent first.
QString refusedByKindText(const ListCounts& counts);

// Follows the list's dataset: counts every row when the rows are read (open, refresh), and only the rows
// that changed when they change in place (a move reads its rows again), so a move never costs a pass over
// a list of hundreds of thousands of rows.
class ListCounter : public QObject {
    Q_OBJECT
public:
    // The list must declare id_fact, api_end_point, err_la_import and nr_doc_qem, and be ordered by
    // id_fact, so that the rows of one invoice are neighbours.
    explicit ListCounter(pg::Query* list, QObject* parent = nullptr);

    // Whether the list is open; closed, every count is 0.
    bool isActive() const { return active_; }
    const ListCounts& counts() const { return counts_; }

signals:
    void changed();

private:
    void recountAll();
    void recountRows(int first, int last);
    void clear();
    // Per row: the state, channel and kind it was counted with, or "not counted" for the second and
    // later rows of an invoice listed once per document.
    struct Row {
        std::uint8_t state = 0;
        std::uint8_t channel = 0;
        std::uint8_t kind = 0;
        bool counted = false;
    };
    Row readRow(int row) const;
    void add(const Row& r, int sign);

    pg::Query* list_;
    int idCol_ = -1, channelCol_ = -1, errorCol_ = -1, documentCol_ = -1;
    bool active_ = false;
    ListCounts counts_;
    std::vector<Row> rows_;
};

}  // namespace qv::import
