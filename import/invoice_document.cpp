/*
 * Builds one invoice as HTML from its parsed view, whose fields carry a state, and its log row
 * (channel, idFact, QEM outcome), then loads it into a QTextDocument. That document serves both
 * for printing to any paged device and for writing a PDF. cell is the one place where a marked
 * field gets its colours and the "[!]" prefix, so the on-screen colours and the printed sign stay
 * together. The title from invoiceTitle names the heading, the document's metadata and the PDF.
 */
#include "import/invoice_document.h"

#include <QColor>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>

#include "import/invoice_lines_model.h"
#include "platform/error.h"

namespace qv::import {

namespace {

// Every text from the view or the row passes through here before entering the HTML, so a '<' or
// '&' in received data shows as text.
QString esc(const QString& s) { return s.toHtmlEscaped(); }

// A marked field keeps a sign of it on a black-and-white printer too.
QString cell(const InvoiceField& f, bool numeric, const char* tag = "td") {
    QString style;
    QString text = esc(f.text);
    if (f.marked()) {
        style = QStringLiteral(" style=\"color:%1; background-color:%2\"")
                    .arg(QColor(QRgb(kMarkedText)).name(), QColor(QRgb(kMarkedBackground)).name());
        text = QStringLiteral("[!] ") + text;
    }
    // The multi-argument arg fills all placeholders in one pass, so a '%1' inside invoice text is
    // not replaced again. Numeric cells are right-aligned only while unmarked.
    return QStringLiteral("<%1%2%3>%4</%1>")
        .arg(QLatin1String(tag), numeric && !f.marked() ? QStringLiteral(" align=\"right\"") : QString(), style, text);
}

QString labelRow(const char* label, const InvoiceField& f) {
    return QStringLiteral("<tr><td><b>%1</b></td>%2</tr>").arg(esc(QString::fromUtf8(label)), cell(f, false));
}

QString plainRow(const char* label, const QString& value) {
    return QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>").arg(esc(QString::fromUtf8(label)), esc(value));
}

// Each total shows its stated, computed and difference cells side by side, all treated as numbers.
QString totalRow(const char* label, const TotalCheck& c) {
    return QStringLiteral("<tr><td><b>%1</b></td>%2%3%4</tr>")
        .arg(esc(QString::fromUtf8(label)), cell(c.stated, true), cell(c.computed, true), cell(c.difference, true));
}

}  // namespace

// The number and date enter the title only in state Ok. Otherwise the title falls back to "Factura
// idFact" followed by the row's id, and the date is left out.
QString invoiceTitle(const InvoiceView& v, const InvoiceRow& row) {
    QString title = QStringLiteral("Factura");
    if (v.number.state == FieldState::Ok) title += QLatin1Char(' ') + v.number.text;
    else title += QStringLiteral(" idFact ") + row.idFact;
    if (v.date.state == FieldState::Ok) title += QStringLiteral(" din ") + v.date.text;
    return title;
}

// Keeps ASCII letters, digits, '-' and '_' and turns every other character into '_': number "AB/12
// 3" gives "Factura_AB_12_3.pdf". The 80-character cut counts the "Factura_" prefix.
QString suggestedPdfName(const InvoiceView& v, const InvoiceRow& row) {
    QString base = QStringLiteral("Factura_") + (v.number.state == FieldState::Ok ? v.number.text : row.idFact);
    QString out;
    for (QChar c : base) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_');
        out += plain ? c : QLatin1Char('_');
    }
    return out.left(80) + QStringLiteral(".pdf");
}

std::unique_ptr<QTextDocument> invoiceDocument(const InvoiceView& v, const InvoiceRow& row) {
    QString html;
    // Reserving an estimate of 400 characters per line spares most reallocations while appending.
    html.reserve(4096 + qsizetype(v.lineList.size()) * 400);
    html += QStringLiteral("<html><body>");
    html += QStringLiteral("<h2>%1</h2>").arg(esc(invoiceTitle(v, row)));

    // When the view has a problem, it and the raw received content lead the page, and the notes
    // list further down is left out.
    if (!v.problem.isEmpty()) {
        html += QStringLiteral("<p style=\"color:%1\"><b>[!] %2</b></p>").arg(QColor(QRgb(kMarkedText)).name(), esc(v.problem));
        if (!v.received.isEmpty())
            html += QStringLiteral("<p>Continut primit:</p><pre>%1</pre>").arg(esc(v.received));
    }

    // The header, buyer and seller side by side.
    html += QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"2\"><tr><td width=\"45%\" valign=\"top\">");
    html += QStringLiteral("<table cellspacing=\"0\" cellpadding=\"2\">");
    html += labelRow(label::kNumber, v.number);
    html += labelRow(label::kDate, v.date);
    html += labelRow(label::kDueDate, v.dueDate);
    html += labelRow(label::kCurrency, v.currency);
    html += plainRow("Canal", row.channel);
    html += plainRow("idFact", row.idFact);
    html += QStringLiteral("</table></td><td valign=\"top\"><table cellspacing=\"0\" cellpadding=\"2\">");
    html += labelRow(label::kBuyer, v.buyerName);
    html += labelRow(label::kBuyerVatCode, v.buyerVatCode);
    html += labelRow(label::kBuyerAddress, v.buyerAddress);
    if (v.hasSeller) {
        html += labelRow(label::kSeller, v.sellerName);
        html += labelRow(label::kSellerVatCode, v.sellerVatCode);
    }
    html += QStringLiteral("</table></td></tr></table>");

    // What QEM made of it.
    if (row.inQem)
        html += QStringLiteral("<p><b>In QEM:</b> %1</p>").arg(esc(qemDocumentText(row)));
    // The error is escaped first and only then are line breaks turned into <br/>, so the inserted
    // tags are not escaped themselves.
    if (!row.errLaImport.isEmpty())
        html += QStringLiteral("<p><b>Refuzata la mutarea in QEM:</b><br/>%1</p>")
                    .arg(esc(row.errLaImport).replace(QLatin1Char('\n'), QStringLiteral("<br/>")));
    // Neither in QEM nor refused means the invoice still waits to be moved.
    if (!row.inQem && row.errLaImport.isEmpty()) html += QStringLiteral("<p><b>Nu este inca in QEM</b></p>");

    // The lines; the header row repeats on every page.
    html += QStringLiteral("<table width=\"100%\" border=\"1\" cellspacing=\"0\" cellpadding=\"2\" "
                           "style=\"border-collapse: collapse; border-color: #808080\"><thead><tr>");
    for (int c = 0; c < kLineColumnCount; ++c)
        html += QStringLiteral("<th%1>%2</th>")
                    .arg(isNumericLineColumn(c) ? QStringLiteral(" align=\"right\"") : QString(),
                         esc(QString::fromUtf8(label::kLineColumns[c])));
    html += QStringLiteral("</tr></thead><tbody>");
    for (const InvoiceLine& line : v.lineList) {
        html += QStringLiteral("<tr>");
        // An Odd element gets no per-column cells. It stands third, after two empty cells, and the
        // rest are filled empty, so the row still has kLineColumnCount cells.
        if (line.element.state == FieldState::Odd) {
            html += QStringLiteral("<td></td><td></td>") + cell(line.element, false);
            for (int c = 3; c < kLineColumnCount; ++c) html += QStringLiteral("<td></td>");
        } else {
            for (int c = 0; c < kLineColumnCount; ++c) html += cell(lineColumn(line, c), isNumericLineColumn(c));
        }
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</tbody></table>");
    // A marked line list shows its mark under the table.
    if (v.lines.marked())
        html += QStringLiteral("<p>") + cell(v.lines, false, "span") + QStringLiteral("</p>");

    // Totals beside what they are checked against.
    html += QStringLiteral("<p></p><table cellspacing=\"0\" cellpadding=\"3\" border=\"1\" "
                           "style=\"border-collapse: collapse; border-color: #808080\">"
                           "<tr><th></th><th align=\"right\">In factura</th><th align=\"right\">Calculat</th>"
                           "<th align=\"right\">Diferenta</th></tr>");
    html += totalRow(label::kNetTotal, v.net);
    html += totalRow(label::kVatTotal, v.vat);
    html += totalRow(label::kGrossTotal, v.gross);
    html += QStringLiteral("</table><p><small>Calculat: suma liniilor; la totalul de plata, total fara TVA + total TVA."
                           "</small></p>");

    if (v.problem.isEmpty() && !v.notes.isEmpty()) {
        html += QStringLiteral("<p><b>Campuri care nu se pot citi sau nu se potrivesc</b></p><ul>");
        for (const QString& n : v.notes) html += QStringLiteral("<li>") + esc(n) + QStringLiteral("</li>");
        html += QStringLiteral("</ul>");
    }
    html += QStringLiteral("</body></html>");

    auto doc = std::make_unique<QTextDocument>();
    doc->setDefaultFont(QFont(QStringLiteral("Segoe UI"), 8));
    doc->setHtml(html);
    // Records the same title inside the document itself.
    doc->setMetaInformation(QTextDocument::DocumentTitle, invoiceTitle(v, row));
    return doc;
}

void printInvoice(const InvoiceView& v, const InvoiceRow& row, QPagedPaintDevice* device) {
    // A fresh document is built for each call and destroyed once printed; nothing is kept between
    // calls.
    invoiceDocument(v, row)->print(device);
}

void saveInvoicePdf(const InvoiceView& v, const InvoiceRow& row, const QString& path) {
    // QSaveFile writes to a temporary file and replaces path only on commit, so a failed write
    // leaves any existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw qv::AppError(QStringLiteral("Nu pot scrie fisierul %1: %2").arg(path, file.errorString()));
    {
        QPdfWriter writer(&file);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageOrientation(QPageLayout::Portrait);
        writer.setTitle(invoiceTitle(v, row));
        writer.setCreator(QStringLiteral("wQuorvela"));
        printInvoice(v, row, &writer);
    }   // the writer finishes the file when it goes
    // The commit comes after the writer's block, so the whole PDF is in the file; a failed commit
    // throws with QSaveFile's reason.
    if (!file.commit())
        throw qv::AppError(QStringLiteral("Nu pot scrie fisierul %1: %2").arg(path, file.errorString()));
}

}  // namespace qv::import
