// The lines of an invoice view as a table model: one row per element of "lines", the columns of
// label::kLineColumns, numbers right-aligned, marked fields coloured and explained in their tool tip.
#pragma once

#include <QAbstractTableModel>

#include <memory>
#include <vector>

#include "import/invoice_view.h"

namespace qv::import {

class InvoiceLinesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // True for a field that cannot be read as its type (or is missing where QEM needs it).
    static constexpr int MarkedRole = Qt::UserRole + 1;

    explicit InvoiceLinesModel(QObject* parent = nullptr);
    // The lines of this invoice, shared with whoever else shows it (no copy of hundreds of lines).
    void setInvoice(std::shared_ptr<const InvoiceView> invoice);
    const std::vector<InvoiceLine>& lines() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    const InvoiceField& field(const QModelIndex& index) const;
    std::shared_ptr<const InvoiceView> invoice_;
};

// The colours of a marked field, shared by the window and the printout.
inline constexpr unsigned kMarkedText = 0xA00000;
inline constexpr unsigned kMarkedBackground = 0xFFF0C8;

}  // namespace qv::import
