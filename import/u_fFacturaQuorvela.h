// The invoice view: one fetched invoice as a clerk reads it (header, lines, totals beside the sums of the
// lines, what QEM made of it or why it refused it), with a way to move it into QEM, print it or save it as
// PDF. Fields that cannot be read are shown as received and marked; nothing here raises an error box for
// what the invoice holds.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>

#include "import/invoice_view.h"

class QGridLayout;
class QLabel;
class QPagedPaintDevice;
class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace qv::import {
class InvoiceLinesModel;
}

class TfFacturaQuorvela : public QDialog {
    Q_OBJECT
public:
    explicit TfFacturaQuorvela(QWidget* parent = nullptr);
    ~TfFacturaQuorvela() override;

    // Shows this row's invoice, replacing what was shown.
    void load(const qv::import::InvoiceRow& row);
    const qv::import::InvoiceView& invoice() const { return *view_; }
    const qv::import::InvoiceRow& row() const { return row_; }

    // Starts the transfer of this invoice; given by the import window, which loads the view again from the
    // row the transfer left and then calls moveEnded(). Without one, the view cannot move the invoice.
    using Mover = std::function<void()>;
    void setMover(Mover mover);
    // The transfer started by "Muta factura in QEM" ended: what came of it is said beside the buttons.
    void moveEnded();
    // While the import window runs an action the view's own move waits too.
    void setMoveAllowed(bool allowed);
    // Asks where to save the PDF (a suggested path in, the chosen path out, empty to give up). Tests
    // replace the file dialog.
    using PathChooser = std::function<QString(const QString& suggested)>;
    void setPdfPathChooser(PathChooser chooser);

    void printTo(QPagedPaintDevice* device) const;
    void savePdf(const QString& path) const;

    QLabel* LabelTitlu;
    QLabel* LabelNumar;
    QLabel* LabelData;
    QLabel* LabelScadenta;
    QLabel* LabelMoneda;
    QLabel* LabelCanal;
    QLabel* LabelIdFact;
    QLabel* LabelCumparator;
    QLabel* LabelCodFiscal;
    QLabel* LabelAdresa;
    QLabel* LabelFurnizor;
    QLabel* LabelCodFiscalFurnizor;
    QTableView* GridLinii;
    // Totals: the invoice's, the computed one, the difference; for the net, VAT and gross totals.
    QLabel* LabelFacturaFaraTva;
    QLabel* LabelCalculatFaraTva;
    QLabel* LabelDiferentaFaraTva;
    QLabel* LabelFacturaTva;
    QLabel* LabelCalculatTva;
    QLabel* LabelDiferentaTva;
    QLabel* LabelFacturaDePlata;
    QLabel* LabelCalculatDePlata;
    QLabel* LabelDiferentaDePlata;
    QLabel* LabelDocQem;          // the document, or "Nu este inca in QEM"
    QPlainTextEdit* MemoEroare;   // the refusal stored in err_la_import, in full
    QWidget* GroupObservatii;     // shown when a field is marked
    QPlainTextEdit* MemoObservatii;
    QLabel* LabelRezultat;        // what the last action from this window did
    QPushButton* ButtonMuta;
    QPushButton* ButtonTipareste;
    QPushButton* ButtonSalveazaPdf;
    QPushButton* ButtonInchide;

    void ButtonMutaClick();
    void ButtonTiparesteClick();
    void ButtonSalveazaPdfClick();
    void savePdfChosen(QString path);

private:
    void showField(QLabel* label, const qv::import::InvoiceField& field);
    void fitLineColumns();

    qv::import::InvoiceRow row_;
    std::shared_ptr<const qv::import::InvoiceView> view_;
    qv::import::InvoiceLinesModel* linesModel_;
    QLabel* sellerCaptions_[2];
    Mover mover_;
    bool moveAllowed_ = true;
    PathChooser chooser_;
};
