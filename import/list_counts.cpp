/*
 * Counts the listed invoices by state and channel in two ways: with one SQL statement, and row by
 * row over a pg::Query that it keeps up to date. ListCounter turns each row into a small Row with
 * readRow, and add applies that Row to counts_ with a sign of +1 or -1. This lets recountRows
 * subtract a changed row's old Row and add its new one without a full pass. recountAll rebuilds
 * rows_ and counts_ from scratch, and recountRows falls back to it whenever rows_ no longer
 * matches the list's record count. The text helpers print numbers with Romanian digit grouping.
 */
#include "import/list_counts.h"

#include <QLocale>

#include <algorithm>

#include "platform/pg/pg.h"

namespace qv::import {
namespace {

// The Romanian locale groups thousands with dots, so 1234 prints as "1.234"; being static, it is
// built only once.
QString number(int n) {
    static const QLocale ro(QLocale::Romanian, QLocale::Romania);
    return ro.toString(n);
}

// Channel codes come from readRow: 0 is B2B, 1 is B2C, and any other value goes to other.
int& ofChannel(ChannelCounts& c, std::uint8_t channel) {
    return channel == 0 ? c.b2b : channel == 1 ? c.b2c : c.other;
}

}  // namespace

// Every filter uses "is distinct from", so a null api_end_point falls into the alte columns, the
// same way readRow sends a null channel to code 2.
QStringList listCountsSql() {
    // Materialized: each invoice looks for its document once, not once per count that reads the answer.
    return {
        "with inv as materialized (",
        "  select l.api_end_point,",
        "         coalesce(l.err_la_import, '') <> '' as refuzata,",
        "         exists (select 1 from doc d",
        "                  where d.tip_doc = 'FactCI'",
        "                    and d.data_doc = l.data_doc_json",
        "                    and d.nr_doc = l.nr_doc_json) as in_qem",
        "    from log_quorvela l)",
        "select count(*) filter (where not in_qem and not refuzata and api_end_point = 'B2B') as de_mutat_b2b,",
        "       count(*) filter (where not in_qem and not refuzata and api_end_point = 'B2C') as de_mutat_b2c,",
        "       count(*) filter (where not in_qem and not refuzata and api_end_point is distinct from 'B2B'",
        "                          and api_end_point is distinct from 'B2C') as de_mutat_alte,",
        "       count(*) filter (where not in_qem and refuzata and api_end_point = 'B2B') as refuzate_b2b,",
        "       count(*) filter (where not in_qem and refuzata and api_end_point = 'B2C') as refuzate_b2c,",
        "       count(*) filter (where not in_qem and refuzata and api_end_point is distinct from 'B2B'",
        "                          and api_end_point is distinct from 'B2C') as refuzate_alte,",
        "       count(*) filter (where in_qem and api_end_point = 'B2B') as in_qem_b2b,",
        "       count(*) filter (where in_qem and api_end_point = 'B2C') as in_qem_b2c,",
        "       count(*) filter (where in_qem and api_end_point is distinct from 'B2B'",
        "                          and api_end_point is distinct from 'B2C') as in_qem_alte",
        "  from inv",
    };
}

QString countText(const QString& label, const ChannelCounts& counts, bool splitByChannel) {
    QString text = label + QStringLiteral(": ") + number(counts.total());
    // The split is shown only when both B2B and B2C are above zero; with b2b 5, b2c 0 and other 3,
    // the text is just "Label: 8".
    if (splitByChannel && counts.b2b > 0 && counts.b2c > 0) {
        text += QStringLiteral(" (B2B %1, B2C %2").arg(number(counts.b2b), number(counts.b2c));
        if (counts.other > 0) text += QStringLiteral(", alte %1").arg(number(counts.other));
        text += QLatin1Char(')');
    }
    return text;
}

QString countsLine(const ListCounts& counts) {
    return countText(QStringLiteral("De mutat"), counts.toMove, true) + QStringLiteral(" · ") +
           countText(QStringLiteral("Refuzate"), counts.refused, true) + QStringLiteral(" · ") +
           countText(QStringLiteral("In QEM"), counts.inQem, false);
}

// Column names are built as state plus suffix, so they must match listCountsSql's aliases:
// "refuzate" plus "_alte" gives refuzate_alte. refusedByKind stays zero, because the statement
// returns no per-kind columns.
ListCounts listCountsFromRow(const std::function<int(const char* column)>& column) {
    ListCounts c;
    auto read = [&](ChannelCounts& into, const char* state) {
        const std::string s(state);
        into.b2b = column((s + "_b2b").c_str());
        into.b2c = column((s + "_b2c").c_str());
        into.other = column((s + "_alte").c_str());
    };
    read(c.toMove, "de_mutat");
    read(c.refused, "refuzate");
    read(c.inQem, "in_qem");
    return c;
}

QString refusedByKindText(const ListCounts& counts) {
    std::vector<std::pair<int, RefusalKind>> kinds;
    for (std::size_t k = 0; k < counts.refusedByKind.size(); ++k)
        if (counts.refusedByKind[k] > 0) kinds.emplace_back(counts.refusedByKind[k], RefusalKind(k));
    // Kinds were added in index order, so a stable sort by count, highest first, keeps enum order
    // among ties; kinds with a count of zero were skipped above.
    std::stable_sort(kinds.begin(), kinds.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList lines;
    for (const auto& [n, kind] : kinds) {
        const std::string_view label = refusalKindLabel(kind);
        lines << QString::fromUtf8(label.data(), qsizetype(label.size())) + QStringLiteral(": ") + number(n);
    }
    return lines.join(QLatin1Char('\n'));
}

// Column indexes are looked up once. A column the list lacks gives a negative index, which
// recountAll checks before counting. If the list is already open, it is counted right away, since
// no opened signal will come.
ListCounter::ListCounter(pg::Query* list, QObject* parent) : QObject(parent), list_(list) {
    idCol_ = list->fieldIndex(QStringLiteral("id_fact"));
    channelCol_ = list->fieldIndex(QStringLiteral("api_end_point"));
    errorCol_ = list->fieldIndex(QStringLiteral("err_la_import"));
    documentCol_ = list->fieldIndex(QStringLiteral("nr_doc_qem"));
    connect(list, &pg::Query::opened, this, &ListCounter::recountAll);
    connect(list, &pg::Query::closed, this, [this] {
        clear();
        emit changed();
    });
    connect(list, &pg::Query::rowsChanged, this, &ListCounter::recountRows);
    if (list->isActive()) recountAll();
}

void ListCounter::clear() {
    active_ = false;
    counts_ = ListCounts{};
    // Swapping with an empty vector frees the memory, which clear() alone would keep.
    std::vector<Row>().swap(rows_);
}

ListCounter::Row ListCounter::readRow(int row) const {
    Row r;
    const bool errorNull = list_->isNull(row, errorCol_);
    const std::string_view error = errorNull ? std::string_view() : list_->rawValue(row, errorCol_);
    const InvoiceState state = invoiceStateOf(!list_->isNull(row, documentCol_), errorNull, error);
    r.state = std::uint8_t(state);
    const std::string_view channel = list_->isNull(row, channelCol_) ? std::string_view() : list_->rawValue(row, channelCol_);
    r.channel = channel == "B2B" ? 0 : channel == "B2C" ? 1 : 2;
    // Refusals are few; classifying only them keeps the pass over the list cheap.
    if (state == InvoiceState::Refused) r.kind = std::uint8_t(refusalKindOf(error));
    return r;
}

// A sign of -1 undoes an earlier +1 of the same Row, so rows_ must hold exactly what was added.
// kind is read only for refused rows; for other states it stays 0.
void ListCounter::add(const Row& r, int sign) {
    switch (InvoiceState(r.state)) {
    case InvoiceState::ToMove: ofChannel(counts_.toMove, r.channel) += sign; break;
    case InvoiceState::Refused:
        ofChannel(counts_.refused, r.channel) += sign;
        counts_.refusedByKind[r.kind] += sign;
        break;
    case InvoiceState::InQem: ofChannel(counts_.inQem, r.channel) += sign; break;
    }
}

void ListCounter::recountAll() {
    clear();
    // With any column missing, counts stay zero and active_ stays false, so every later
    // rowsChanged goes through recountAll again.
    if (idCol_ < 0 || channelCol_ < 0 || errorCol_ < 0 || documentCol_ < 0) {
        emit changed();
        return;
    }
    active_ = true;
    const int n = list_->recordCount();
    rows_.resize(std::size_t(n));
    // An invoice matching two documents is listed twice, and its rows are neighbours (the list is ordered
    // by id): among the rows of one id, a channel already seen is the same invoice again.
    int runStart = 0;
    std::string_view runId;
    for (int row = 0; row < n; ++row) {
        const std::string_view id = list_->rawValue(row, idCol_);
        // A new run starts on the first row and whenever id_fact changes. For rows (7 B2B), (7
        // B2B), (7 B2C), the second row repeats the first one's channel and is not counted, while
        // the third is counted.
        if (row == 0 || id != runId) {
            runStart = row;
            runId = id;
        }
        Row r = readRow(row);
        const std::string_view channel = list_->rawValue(row, channelCol_);
        r.counted = true;
        for (int k = runStart; k < row && r.counted; ++k)
            if (list_->rawValue(k, channelCol_) == channel && list_->isNull(k, channelCol_) == list_->isNull(row, channelCol_))
                r.counted = false;
        if (r.counted) add(r, +1);
        rows_[std::size_t(row)] = r;
    }
    emit changed();
}

void ListCounter::recountRows(int first, int last) {
    // A size mismatch means rows were added or removed, so the indexes in rows_ no longer line up
    // with the list's rows.
    if (!active_ || int(rows_.size()) != list_->recordCount()) {
        recountAll();
        return;
    }
    // first is clamped to 0, and last to the final index of rows_.
    for (int row = std::max(first, 0); row <= last && row < int(rows_.size()); ++row) {
        Row& old = rows_[std::size_t(row)];
        if (!old.counted) continue;   // its invoice is counted on its first row, which changes with it
        Row now = readRow(row);
        now.counted = true;
        add(old, -1);
        add(now, +1);
        // The new Row is stored, so the next change to this row undoes exactly this contribution.
        old = now;
    }
    emit changed();
}

}  // namespace qv::import
