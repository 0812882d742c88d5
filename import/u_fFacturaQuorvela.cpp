/*
 * A dialog that shows one logged invoice. load parses the row's JSON into a shared, read-only
 * InvoiceView and fills the header, the line grid, the stated, computed and difference totals, the
 * QEM state and the notes. Fields the view marks as suspect get colours and a tooltip. The move
 * button is enabled only when a mover is set, the row is not in QEM and moving is allowed; load,
 * setMover and setMoveAllowed each reapply that rule. Printing and saving a PDF open non-blocking
 * dialogs that delete themselves and act in their accepted or selected handlers. An injected
 * chooser can replace the file dialog.
 */
#include "import/u_fFacturaQuorvela.h"

#include <memory>

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPageSize>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

#include "import/invoice_document.h"
#include "import/invoice_lines_model.h"
#include "platform/ui/ui.h"

using namespace qv::import;

namespace {

// Each value label gets an object name, so it can be found by that name. Vertical centring is
// added to whatever horizontal alignment the caller passes.
QLabel* valueLabel(const char* name, QWidget* parent, Qt::Alignment align = Qt::AlignLeft) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    // What the back office sent is never read as markup.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(align | Qt::AlignVCenter);
    return l;
}

// A caption is the label's own font made bold, so it follows the dialog font set in the
// constructor.
QLabel* caption(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

// A section of the view: a bold caption over its content, without a frame (a group box's frame cost more
// to paint than everything inside it). Returns the layout the content goes into.
QGridLayout* section(QWidget* box, const QString& title) {
    // An empty title adds no caption; the header section uses that. The content grid is indented 8
    // pixels under its caption.
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    if (!title.isEmpty()) v->addWidget(caption(title, box));
    auto* grid = new QGridLayout();
    grid->setContentsMargins(8, 0, 0, 0);
    v->addLayout(grid);
    return grid;
}

QPushButton* button(const char* name, const char* text, QWidget* parent) {
    auto* b = new QPushButton(QString::fromLatin1(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    // Not auto-default: having focus does not make this button the one that Enter presses.
    b->setAutoDefault(false);
    return b;
}

// Paints a cell as one line of text, elided when it does not fit. The standard delegate lays every cell
// out as a paragraph, which made it the costliest part of opening a long invoice; here a cell's text is
// shaped once, to be drawn, and measured only when it may not fit or must be right-aligned (amounts,
// from the advances of their digits and signs).
class LineCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Paints the background first: selection highlight, otherwise the model's background if it has
    // one. An empty cell stops after that.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const bool selected = option.state & QStyle::State_Selected;
        const QVariant background = index.data(Qt::BackgroundRole);
        if (selected) p->fillRect(option.rect, option.palette.brush(QPalette::Highlight));
        else if (background.isValid()) p->fillRect(option.rect, background.value<QBrush>());
        QString text = index.data(Qt::DisplayRole).toString();
        if (text.isEmpty()) return;
        // Line breaks and tabs become spaces, so every cell draws as a single line.
        for (QChar& c : text)
            if (c == u'\n' || c == u'\r' || c == u'\t') c = u' ';
        const QFontMetrics& fm = option.fontMetrics;
        const QRect box = option.rect.adjusted(4, 0, -4, 0);
        const bool right = index.data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight;
        int width = -1;
        // Measures only when the text is right-aligned or could overflow in the worst case. For
        // example, maxWidth 12 times 10 characters is 120, which fits a 200-pixel box, so a
        // left-aligned cell skips measuring. Otherwise width stays -1, which is unused because x
        // is then box.left().
        if (right || qsizetype(fm.maxWidth()) * text.size() > box.width()) width = advance(option.font, fm, text);
        // After eliding, the width is measured again, so right alignment places the shortened text
        // flush with the edge.
        if (width > box.width()) {
            text = fm.elidedText(text, Qt::ElideRight, box.width());
            width = fm.horizontalAdvance(text);
        }
        const QVariant foreground = index.data(Qt::ForegroundRole);
        p->save();
        p->setPen(selected                 ? option.palette.color(QPalette::HighlightedText)
                  : foreground.isValid()   ? foreground.value<QBrush>().color()
                                           : option.palette.color(QPalette::Text));
        p->setFont(option.font);
        // The box is inset 4 pixels on each side. Right-aligned text ends on the box's last pixel:
        // right() + 1 - width.
        const int x = right ? box.right() + 1 - width : box.left();
        // The baseline centres the font's height in the row: the top, plus half the leftover
        // height, plus the ascent.
        p->drawText(QPoint(x, option.rect.top() + (option.rect.height() - fm.height()) / 2 + fm.ascent()), text);
        p->restore();
    }

private:
    // An amount's width is the sum of its characters' advances (no kerning among digits and signs);
    // anything else is measured whole.
    int advance(const QFont& font, const QFontMetrics& fm, const QString& text) const {
        // The 13 characters that count as numeric. Their advances are cached per font and
        // recomputed only when the painting font changes; the cache members are mutable because
        // paint is const.
        static constexpr char16_t kNumeric[] = u"0123456789.,-";
        if (font != font_) {
            font_ = font;
            const QFontMetricsF f(font);
            for (int i = 0; i < 13; ++i) numericAdvance_[i] = f.horizontalAdvance(QChar(kNumeric[i]));
        }
        qreal sum = 0;
        for (QChar c : text) {
            // A character outside the numeric set makes the whole text be measured normally
            // instead. Otherwise the per-character advances are summed and rounded.
            const char16_t* at = std::char_traits<char16_t>::find(kNumeric, 13, c.unicode());
            if (!at) return fm.horizontalAdvance(text);
            sum += numericAdvance_[at - kNumeric];
        }
        return qRound(sum);
    }
    mutable QFont font_;
    mutable qreal numericAdvance_[13] = {};
};

}  // namespace

// Builds every widget and layout, then ends by loading an empty row, so all labels, panels and the
// move button start in a defined state.
TfFacturaQuorvela::TfFacturaQuorvela(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fFacturaQuorvela"));
    setWindowTitle(QStringLiteral("Factura"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setFont(QFont(QStringLiteral("Segoe UI"), 9));
    setSizeGripEnabled(true);
    resize(1040, 700);

    auto* outer = new QVBoxLayout(this);
    LabelTitlu = valueLabel("LabelTitlu", this);
    QFont tf(QStringLiteral("Segoe UI"), 12);
    tf.setBold(true);
    LabelTitlu->setFont(tf);
    outer->addWidget(LabelTitlu);

    // Header: the invoice on the left, buyer and seller on the right.
    auto* antet = new QWidget(this);
    QGridLayout* g = section(antet, QString());
    LabelNumar = valueLabel("LabelNumar", antet);
    LabelData = valueLabel("LabelData", antet);
    LabelScadenta = valueLabel("LabelScadenta", antet);
    LabelMoneda = valueLabel("LabelMoneda", antet);
    LabelCanal = valueLabel("LabelCanal", antet);
    LabelIdFact = valueLabel("LabelIdFact", antet);
    LabelCumparator = valueLabel("LabelCumparator", antet);
    LabelCodFiscal = valueLabel("LabelCodFiscal", antet);
    LabelAdresa = valueLabel("LabelAdresa", antet);
    LabelFurnizor = valueLabel("LabelFurnizor", antet);
    LabelCodFiscalFurnizor = valueLabel("LabelCodFiscalFurnizor", antet);
    // The left column pairs six captions with their value labels; the loop count matches the
    // array.
    const std::pair<const char*, QLabel*> left[] = {{label::kNumber, LabelNumar},     {label::kDate, LabelData},
                                                    {label::kDueDate, LabelScadenta}, {label::kCurrency, LabelMoneda},
                                                    {"Canal", LabelCanal},            {"idFact", LabelIdFact}};
    for (int r = 0; r < 6; ++r) {
        g->addWidget(caption(QString::fromUtf8(left[r].first), antet), r, 0);
        g->addWidget(left[r].second, r, 1);
    }
    const std::pair<const char*, QLabel*> right[] = {{label::kBuyer, LabelCumparator},
                                                     {label::kBuyerVatCode, LabelCodFiscal},
                                                     {label::kBuyerAddress, LabelAdresa},
                                                     {label::kSeller, LabelFurnizor},
                                                     {label::kSellerVatCode, LabelCodFiscalFurnizor}};
    // In the right column, rows 3 and 4 are the seller. Their captions are kept in
    // sellerCaptions_, so load can hide them together with the values.
    for (int r = 0; r < 5; ++r) {
        QLabel* c = caption(QString::fromUtf8(right[r].first), antet);
        if (r >= 3) sellerCaptions_[r - 3] = c;
        g->addWidget(c, r, 2);
        g->addWidget(right[r].second, r, 3);
        right[r].second->setWordWrap(true);
    }
    // The values a clerk copies elsewhere. Not every label: each selectable one carries a text document
    // of its own, which made opening the view markedly slower.
    for (QLabel* l : {LabelNumar, LabelCodFiscal, LabelIdFact}) l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Extra width goes two parts to the left values and three parts to the right ones.
    g->setColumnStretch(1, 2);
    g->setColumnStretch(3, 3);
    g->setHorizontalSpacing(12);
    antet->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    outer->addWidget(antet);

    // Lines.
    linesModel_ = new InvoiceLinesModel(this);
    GridLinii = new QTableView(this);
    GridLinii->setObjectName(QStringLiteral("GridLinii"));
    GridLinii->setModel(linesModel_);
    GridLinii->setItemDelegate(new LineCellDelegate(GridLinii));
    GridLinii->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridLinii->setSelectionBehavior(QAbstractItemView::SelectRows);
    GridLinii->setWordWrap(false);
    GridLinii->setTextElideMode(Qt::ElideRight);
    GridLinii->verticalHeader()->hide();
    // Fixed row heights: nothing is measured per row, however many lines there are.
    GridLinii->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Every row is the font height plus 6 pixels.
    GridLinii->verticalHeader()->setDefaultSectionSize(GridLinii->fontMetrics().height() + 6);
    GridLinii->horizontalHeader()->setHighlightSections(false);
    GridLinii->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    outer->addWidget(GridLinii, 1);

    // Totals beside what they are checked against, and what QEM made of the invoice.
    auto* bottom = new QHBoxLayout();
    auto* totaluri = new QWidget(this);
    QGridLayout* t = section(totaluri, QStringLiteral("Totaluri"));
    const char* const heads[] = {"In factura", "Calculat", "Diferenta"};
    // Row 0 holds the three right-aligned column heads, in columns 1 to 3; column 0 is kept for
    // the row captions.
    for (int c = 0; c < 3; ++c) {
        QLabel* h = caption(QString::fromLatin1(heads[c]), totaluri);
        h->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        t->addWidget(h, 0, c + 1);
    }
    // Holds the addresses of the member pointers, so the loop below can create each label and
    // store it in its member. The rows are net, VAT and gross, in the same order as rows and as
    // the checks in load.
    QLabel** const cells[3][3] = {{&LabelFacturaFaraTva, &LabelCalculatFaraTva, &LabelDiferentaFaraTva},
                                   {&LabelFacturaTva, &LabelCalculatTva, &LabelDiferentaTva},
                                   {&LabelFacturaDePlata, &LabelCalculatDePlata, &LabelDiferentaDePlata}};
    const char* const names[3][3] = {{"LabelFacturaFaraTva", "LabelCalculatFaraTva", "LabelDiferentaFaraTva"},
                                     {"LabelFacturaTva", "LabelCalculatTva", "LabelDiferentaTva"},
                                     {"LabelFacturaDePlata", "LabelCalculatDePlata", "LabelDiferentaDePlata"}};
    const char* const rows[] = {label::kNetTotal, label::kVatTotal, label::kGrossTotal};
    for (int r = 0; r < 3; ++r) {
        t->addWidget(caption(QString::fromUtf8(rows[r]), totaluri), r + 1, 0);
        for (int c = 0; c < 3; ++c) {
            *cells[r][c] = valueLabel(names[r][c], totaluri, Qt::AlignRight);
            (*cells[r][c])->setMinimumWidth(110);
            t->addWidget(*cells[r][c], r + 1, c + 1);
        }
    }
    auto* legend = new QLabel(QStringLiteral("Calculat: suma liniilor; la totalul de plata, total fara TVA + total TVA."),
                              totaluri);
    legend->setWordWrap(true);
    // The legend spans all four columns of row 4, under the grid.
    t->addWidget(legend, 4, 0, 1, 4);
    totaluri->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // The totals and the QEM panel share extra width three to four, and both stay at the top.
    bottom->addWidget(totaluri, 3, Qt::AlignTop);

    auto* qem = new QWidget(this);
    QGridLayout* q = section(qem, QStringLiteral("In QEM"));
    LabelDocQem = valueLabel("LabelDocQem", qem);
    LabelDocQem->setWordWrap(true);
    q->addWidget(LabelDocQem, 0, 0);
    MemoEroare = new QPlainTextEdit(qem);
    MemoEroare->setObjectName(QStringLiteral("MemoEroare"));
    MemoEroare->setReadOnly(true);
    MemoEroare->setTabChangesFocus(true);
    // The lines keep the room: a long refusal scrolls.
    MemoEroare->setMaximumHeight(MemoEroare->fontMetrics().lineSpacing() * 6 + 12);
    q->addWidget(MemoEroare, 1, 0);
    // The stretch on the empty row 2 keeps the QEM text and the refusal at the top of the panel.
    q->setRowStretch(2, 1);
    qem->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    bottom->addWidget(qem, 4, Qt::AlignTop);
    outer->addLayout(bottom);

    GroupObservatii = new QWidget(this);
    GroupObservatii->setObjectName(QStringLiteral("GroupObservatii"));
    QGridLayout* o = section(GroupObservatii, QStringLiteral("Campuri care nu se pot citi sau nu se potrivesc"));
    MemoObservatii = new QPlainTextEdit(GroupObservatii);
    MemoObservatii->setObjectName(QStringLiteral("MemoObservatii"));
    MemoObservatii->setReadOnly(true);
    MemoObservatii->setTabChangesFocus(true);
    o->addWidget(MemoObservatii, 0, 0);
    GroupObservatii->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    outer->addWidget(GroupObservatii);

    auto* buttons = new QHBoxLayout();
    ButtonMuta = button("ButtonMuta", "Muta factura in QEM", this);
    ButtonTipareste = button("ButtonTipareste", "Tipareste", this);
    ButtonSalveazaPdf = button("ButtonSalveazaPdf", "Salveaza PDF", this);
    ButtonInchide = button("ButtonInchide", "Inchide", this);
    LabelRezultat = valueLabel("LabelRezultat", this);
    buttons->addWidget(ButtonMuta);
    buttons->addWidget(ButtonTipareste);
    buttons->addWidget(ButtonSalveazaPdf);
    buttons->addWidget(LabelRezultat, 1);
    buttons->addWidget(ButtonInchide);
    outer->addLayout(buttons);

    // Each click handler runs inside a qv::ui wrapper; Close simply rejects the dialog.
    connect(ButtonMuta, &QPushButton::clicked, this, [this] { qv::ui::guarded([this] { ButtonMutaClick(); }); });
    connect(ButtonTipareste, &QPushButton::clicked, this,
            [this] { qv::ui::handle(this, [this] { ButtonTiparesteClick(); }); });
    connect(ButtonSalveazaPdf, &QPushButton::clicked, this,
            [this] { qv::ui::handle(this, [this] { ButtonSalveazaPdfClick(); }); });
    connect(ButtonInchide, &QPushButton::clicked, this, &QDialog::reject);

    load(InvoiceRow{});
}

TfFacturaQuorvela::~TfFacturaQuorvela() = default;

// The text is always replaced, but the palette changes only when the marked state flips, tracked
// in the "marked" property. When unmarked, an empty palette is set, so the label takes its colours
// from its parent again.
void TfFacturaQuorvela::showField(QLabel* label, const InvoiceField& field) {
    label->setText(field.text);
    if (label->property("marked").toBool() != field.marked()) {
        label->setProperty("marked", field.marked());
        // The marked colours through the palette: a style sheet per label would cost a style of its own.
        QPalette palette;
        if (field.marked()) {
            palette = label->palette();
            palette.setColor(QPalette::Window, QColor(QRgb(kMarkedBackground)));
            palette.setColor(QPalette::WindowText, QColor(QRgb(kMarkedText)));
        }
        label->setPalette(palette);
        label->setAutoFillBackground(field.marked());
    }
    // A marked field's reason becomes its tooltip; an unmarked one clears any earlier tooltip.
    label->setToolTip(field.marked() ? field.reason : QString());
}

// The view is held through a shared pointer to const, so the lines model can share the same parsed
// invoice. A row without JSON is built from nullopt.
void TfFacturaQuorvela::load(const InvoiceRow& row) {
    row_ = row;
    view_ = std::make_shared<const InvoiceView>(
        row.factCJson ? buildInvoiceView(std::string_view(*row.factCJson)) : buildInvoiceView(std::nullopt));
    const InvoiceView& v = *view_;

    const QString title = invoiceTitle(v, row_);
    LabelTitlu->setText(title);
    // The channel is added to the window title only when the row has one.
    setWindowTitle(row_.channel.isEmpty() ? title : title + QStringLiteral(" - ") + row_.channel);

    showField(LabelNumar, v.number);
    showField(LabelData, v.date);
    showField(LabelScadenta, v.dueDate);
    showField(LabelMoneda, v.currency);
    LabelCanal->setText(row_.channel);
    LabelIdFact->setText(row_.idFact);
    showField(LabelCumparator, v.buyerName);
    showField(LabelCodFiscal, v.buyerVatCode);
    showField(LabelAdresa, v.buyerAddress);
    showField(LabelFurnizor, v.sellerName);
    showField(LabelCodFiscalFurnizor, v.sellerVatCode);
    // The seller's two captions and two values are shown or hidden together, following hasSeller.
    for (QWidget* w : {static_cast<QWidget*>(LabelFurnizor), static_cast<QWidget*>(LabelCodFiscalFurnizor),
                       static_cast<QWidget*>(sellerCaptions_[0]), static_cast<QWidget*>(sellerCaptions_[1])})
        w->setVisible(v.hasSeller);

    // The columns are fitted after setInvoice, because fitLineColumns reads the model's lines.
    linesModel_->setInvoice(view_);
    fitLineColumns();

    const TotalCheck* const checks[] = {&v.net, &v.vat, &v.gross};
    QLabel* const cells[3][3] = {{LabelFacturaFaraTva, LabelCalculatFaraTva, LabelDiferentaFaraTva},
                                 {LabelFacturaTva, LabelCalculatTva, LabelDiferentaTva},
                                 {LabelFacturaDePlata, LabelCalculatDePlata, LabelDiferentaDePlata}};
    for (int r = 0; r < 3; ++r) {
        showField(cells[r][0], checks[r]->stated);
        showField(cells[r][1], checks[r]->computed);
        showField(cells[r][2], checks[r]->difference);
    }

    // In QEM shows the document text; otherwise a non-empty errLaImport shows a heading with the
    // refusal below it; otherwise the row is not in QEM yet.
    if (row_.inQem) LabelDocQem->setText(qemDocumentText(row_));
    else if (!row_.errLaImport.isEmpty()) LabelDocQem->setText(QStringLiteral("Refuzata la mutarea in QEM:"));
    else LabelDocQem->setText(QStringLiteral("Nu este inca in QEM"));
    MemoEroare->setPlainText(row_.errLaImport);
    MemoEroare->setVisible(!row_.errLaImport.isEmpty());

    QString notes = v.notes.join(QLatin1Char('\n'));
    if (!v.received.isEmpty()) notes += QStringLiteral("\n\nContinut primit:\n") + v.received;
    MemoObservatii->setPlainText(notes);
    // As high as its lines, up to five; more scroll.
    const int shownLines = std::clamp(int(notes.count(QLatin1Char('\n'))) + 1, 1, 5);
    MemoObservatii->setFixedHeight(MemoObservatii->fontMetrics().lineSpacing() * shownLines + 14);
    GroupObservatii->setVisible(!notes.isEmpty());

    // The same rule that setMover and setMoveAllowed apply. Any message left from a previous
    // invoice is cleared next.
    ButtonMuta->setEnabled(bool(mover_) && !row_.inQem && moveAllowed_);
    LabelRezultat->clear();
}

// For each column, the longest text is picked by character count. A line whose element is Odd
// contributes its element text to every column. The width is the larger of the header advance plus
// 24 and the longest text's advance plus 16, capped at 420 for column 2 and at 220 for the others.
// With no lines, only the header counts.
void TfFacturaQuorvela::fitLineColumns() {
    // Each column as wide as its longest text (by characters: one measure per column, not one per cell),
    // the name taking what is left.
    const QFontMetrics fm = GridLinii->fontMetrics();
    const QFontMetrics hfm = GridLinii->horizontalHeader()->fontMetrics();
    const std::vector<InvoiceLine>& lines = linesModel_->lines();
    for (int c = 0; c < kLineColumnCount; ++c) {
        const QString* longest = nullptr;
        for (const InvoiceLine& l : lines) {
            const QString& text = l.element.state == FieldState::Odd ? l.element.text : lineColumn(l, c).text;
            if (!longest || text.size() > longest->size()) longest = &text;
        }
        int w = hfm.horizontalAdvance(QString::fromUtf8(label::kLineColumns[c])) + 24;
        if (longest) w = std::max(w, fm.horizontalAdvance(*longest) + 16);
        GridLinii->setColumnWidth(c, std::min(w, c == 2 ? 420 : 220));
    }
    // Column 2 is then switched to stretch, taking the room the others leave.
    GridLinii->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
}

void TfFacturaQuorvela::setMover(Mover mover) {
    mover_ = std::move(mover);
    ButtonMuta->setEnabled(bool(mover_) && !row_.inQem && moveAllowed_);
}

void TfFacturaQuorvela::setMoveAllowed(bool allowed) {
    moveAllowed_ = allowed;
    ButtonMuta->setEnabled(bool(mover_) && !row_.inQem && moveAllowed_);
}

void TfFacturaQuorvela::setPdfPathChooser(PathChooser chooser) { chooser_ = std::move(chooser); }

// Does nothing without a mover, and clears the previous result before running it.
void TfFacturaQuorvela::ButtonMutaClick() {
    if (!mover_) return;
    LabelRezultat->clear();
    mover_();
}

// Reads row_ as last loaded, so it reports an outcome only if the updated row was loaded before
// this call. A row neither in QEM nor refused leaves the label as it is.
void TfFacturaQuorvela::moveEnded() {
    if (row_.inQem) LabelRezultat->setText(QStringLiteral("Factura a fost mutata in QEM."));
    else if (!row_.errLaImport.isEmpty()) LabelRezultat->setText(QStringLiteral("QEM a refuzat factura; motivul e mai jos."));
}

// Both outputs use the current view_ and row_; the constructor's load guarantees a view exists.
void TfFacturaQuorvela::printTo(QPagedPaintDevice* device) const { printInvoice(*view_, row_, device); }

void TfFacturaQuorvela::savePdf(const QString& path) const { saveInvoicePdf(*view_, row_, path); }

void TfFacturaQuorvela::ButtonTiparesteClick() {
    // The printer is shared so that the accepted handler keeps it alive after this function
    // returns; the dialog holds only the raw pointer.
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setPageSize(QPageSize(QPageSize::A4));
    printer->setDocName(invoiceTitle(*view_, row_));
    // Opened, not run: nothing of the program waits inside the dialog's own loop.
    auto* dialog = new QPrintDialog(printer.get(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, printer] {
        qv::ui::guarded([&] {
            printTo(printer.get());
            LabelRezultat->setText(QStringLiteral("Factura a fost trimisa la imprimanta."));
        });
    });
    dialog->open();
}

void TfFacturaQuorvela::ButtonSalveazaPdfClick() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Falls back to the home folder when the documents location is unknown or does not exist.
    if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
    const QString suggested = folder + QLatin1Char('/') + suggestedPdfName(*view_, row_);
    // A chooser replaces the file dialog and answers at once. An empty path from it saves nothing.
    if (chooser_) {
        savePdfChosen(chooser_(suggested));
        return;
    }
    auto* dialog = new QFileDialog(this, QStringLiteral("Salveaza factura ca PDF"), suggested, QStringLiteral("PDF (*.pdf)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString& path) { qv::ui::guarded([&] { savePdfChosen(path); }); });
    dialog->open();
}

void TfFacturaQuorvela::savePdfChosen(QString path) {
    if (path.isEmpty()) return;
    // ".pdf" is appended unless the name already ends with it in any case: "a.PDF" stays as it is,
    // "a" becomes "a.pdf".
    if (!path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) path += QStringLiteral(".pdf");
    savePdf(path);
    // The confirmation shows the path with the platform's own separators.
    LabelRezultat->setText(QStringLiteral("Salvata in %1").arg(QDir::toNativeSeparators(path)));
}
