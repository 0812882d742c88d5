/*
 * Shows the lineList of a shared InvoiceView as a flat table. setInvoice swaps the view under a
 * model reset, and rowCount follows lines(). Every cell goes through field(), which picks that
 * line's InvoiceField for the column through lineColumn. data() then turns that one field into its
 * text, tool tip, alignment, colours and MarkedRole. With no invoice set the table has no rows.
 */
#include "import/invoice_lines_model.h"

#include <QBrush>
#include <QColor>

namespace qv::import {

namespace {
// A line that is not an object shows what was received under the name.
constexpr int kNameColumn = 2;
// Returned for every column except the name of a line that is not an object, so those cells are
// blank and unmarked.
const InvoiceField kNone;
const std::vector<InvoiceLine> kNoLines;
}  // namespace

InvoiceLinesModel::InvoiceLinesModel(QObject* parent) : QAbstractTableModel(parent) {}

void InvoiceLinesModel::setInvoice(std::shared_ptr<const InvoiceView> invoice) {
    // The reset brackets the swap, so attached views drop their rows before invoice_ changes.
    beginResetModel();
    invoice_ = std::move(invoice);
    endResetModel();
}

const std::vector<InvoiceLine>& InvoiceLinesModel::lines() const { return invoice_ ? invoice_->lineList : kNoLines; }

int InvoiceLinesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(lines().size()); }

int InvoiceLinesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kLineColumnCount; }

const InvoiceField& InvoiceLinesModel::field(const QModelIndex& index) const {
    const InvoiceLine& line = lines()[size_t(index.row())];
    // A line received as the string "x" shows "x" and its reason under the name, and nothing in
    // the other eight columns.
    if (line.element.state == FieldState::Odd) return index.column() == kNameColumn ? line.element : kNone;
    return lineColumn(line, index.column());
}

QVariant InvoiceLinesModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const InvoiceField& f = field(index);
    switch (role) {
    case Qt::DisplayRole:
        return f.text;
    case Qt::ToolTipRole:
        // The whole text of a long name, and why a field is marked.
        if (f.marked()) return f.text.isEmpty() ? f.reason : f.text + QStringLiteral("\n") + f.reason;
        return f.text.size() > 30 ? QVariant(f.text) : QVariant();
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignVCenter |
                                   (isNumericLineColumn(index.column()) && !f.marked() ? Qt::AlignRight : Qt::AlignLeft));
    case Qt::ForegroundRole:
        return f.marked() ? QVariant(QBrush(QColor(QRgb(kMarkedText)))) : QVariant();
    case Qt::BackgroundRole:
        return f.marked() ? QVariant(QBrush(QColor(QRgb(kMarkedBackground)))) : QVariant();
    case MarkedRole:
        return f.marked();
    default:
        return {};
    }
}

QVariant InvoiceLinesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kLineColumnCount) return {};
    if (role == Qt::DisplayRole) return QString::fromUtf8(label::kLineColumns[section]);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignVCenter | (isNumericLineColumn(section) ? Qt::AlignRight : Qt::AlignLeft));
    return {};
}

}  // namespace qv::import
