// The printable invoice: what the invoice view shows, as a text document laid out on A4 pages, the lines
// table continuing on further pages under its repeated header when it does not fit on one.
#pragma once

#include <QString>

#include <memory>

#include "import/invoice_view.h"

class QPagedPaintDevice;
class QTextDocument;

namespace qv::import {

std::unique_ptr<QTextDocument> invoiceDocument(const InvoiceView& view, const InvoiceRow& row);

// Prints onto a paged device (a printer, a PDF writer) as it is set up; page numbers at the foot.
void printInvoice(const InvoiceView& view, const InvoiceRow& row, QPagedPaintDevice* device);

// Writes the printout as an A4 PDF file, replaced whole. Throws AppError when the file cannot be written.
void saveInvoicePdf(const InvoiceView& view, const InvoiceRow& row, const QString& path);

// "Factura QVB-001501 din 01.07.2025" (what can be read of it), for the window's caption and the PDF's title.
QString invoiceTitle(const InvoiceView& view, const InvoiceRow& row);
// A file name for the PDF without a folder: letters, digits, "-" and "_" only.
QString suggestedPdfName(const InvoiceView& view, const InvoiceRow& row);

}  // namespace qv::import
