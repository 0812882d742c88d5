// The invoice view as a clerk uses it: opened from the import list for a good, a refused, a moved and an
// odd invoice; moving the invoice from it against the real server; bad input that it must show without an
// error; and its printout saved as PDF and read back with poppler's tools.
#include <QApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

#include "program_idle.h"
#include "../signin/qstring_print.h"
#include "app/startup.h"
#include "data/u_dmCon.h"
#include "import/decimal.h"
#include "import/invoice_lines_model.h"
#include "import/u_fFacturaQuorvela.h"
#include "import/u_fQuorvelaImportFactCI.h"
#include "platform/grid/datagrid.h"
#include "platform/grid/parts.h"
#include "platform/pg/pg.h"
#include "platform/ui/ui.h"
#include "simulator.h"
#include "import_window_fixture.h"
#include "signed_in.h"
#include "testdb.h"

using qv::import::InvoiceRow;

namespace {

// An invoice of n equal lines: each line's name, net and VAT amounts as JSON texts; the totals member as
// given, or the exact sums of the lines.
std::string invoiceJson(int n, const std::string& name = "\"Cazare 2 nopti\"", const std::string& net = "100.00",
                        const std::string& vat = "19.00", std::optional<std::string> totals = std::nullopt,
                        const std::string& buyer = "\"Alfa Turism SRL\"", const std::string& address = "\"Str. Lunga 3, Brasov\"") {
    // Builds the invoice JSON by string concatenation. The buyer, address, name, net and VAT
    // arguments are pasted in raw, so a caller can pass a quoted text, a bare number or any other
    // JSON value. The id 4001, the number QVB-004001 and the dates stay fixed, which is why the
    // tests can expect the title "Factura QVB-004001 din 01.07.2025" whatever else they vary.
    std::string json = R"({"invoiceId": 4001, "header": {"generalInformation": {"invoiceNumber": "QVB-004001",
        "invoiceDate": "2025-07-01", "dueDate": "2025-07-31", "currency": "RON"},
        "buyerInformation": {"buyerName": )" + buyer + R"(, "buyerVatCode": "RO12345678", "buyerAddress": )" + address +
                       R"(}}, "lines": [)";
    // With n = 0 the loop adds nothing, leaving an empty "lines" array; the "no lines" case relies
    // on that.
    for (int i = 1; i <= n; ++i) {
        if (i > 1) json += ", ";
        // The name "\"#\"" names each line "Articol i" so that the PDF test can check line order.
        // When net is a quoted text, unitPrice stays the number 1, so only netAmount (and
        // vatAmount if quoted) is odd.
        json += "{\"lineNo\": " + std::to_string(i) + ", \"itemCode\": \"ART-" + std::to_string(i) +
                "\", \"itemName\": " + (name == "\"#\"" ? "\"Articol " + std::to_string(i) + "\"" : name) +
                ", \"unit\": \"buc\", \"quantity\": 1, \"unitPrice\": " + (net.front() == '"' ? "1" : net) +
                ", \"vatRate\": 19, \"netAmount\": " + net + ", \"vatAmount\": " + vat + "}";
    }
    // The default totals assume 100/19 per line whatever net and VAT were given. For n = 3 that
    // gives 300.00, 57.00 and 357.00, and for the "1e20" case totals of 100.00 against a huge line
    // sum.
    if (!totals) {
        const std::string sn = std::to_string(n * 100) + ".00", sv = std::to_string(n * 19) + ".00",
                          sg = std::to_string(n * 119) + ".00";
        totals = R"("totals": {"netAmount": )" + sn + R"(, "vatAmount": )" + sv + R"(, "grossAmount": )" + sg + "}";
    }
    json += "]";
    // An empty totals text leaves out the "totals" member entirely, which is how the "missing
    // totals" case is built.
    if (!totals->empty()) json += ", " + *totals;
    return json + "}";
}

// Only id, channel and JSON are set; every other field of the row keeps its default, so no refusal
// and no QEM document are shown unless a test sets them.
InvoiceRow rowOf(const std::string& json) {
    InvoiceRow row;
    row.idFact = QStringLiteral("4001");
    row.channel = QStringLiteral("B2B");
    row.factCJson = json;
    return row;
}

// pages stays 0 when a tool fails and becomes -1 when pdfinfo runs but prints no "Pages:" line, so
// the two failures can be told apart.
struct Pdf {
    int pages = 0;
    QStringList pageTexts;
    QString text;
};

// pdfinfo's page count and pdftotext's text, one entry per page (it ends each page with a form feed).
Pdf readPdf(const QString& path) {
    Pdf pdf;
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {path});
    // Each tool gets 30 seconds. A failure is recorded as a non-fatal test failure and the partly
    // filled Pdf is returned, so the calling test goes on and reports its own mismatches.
    if (!info.waitForFinished(30000) || info.exitCode() != 0) {
        ADD_FAILURE() << "pdfinfo (poppler-utils, installed by the scripts) failed on " << path.toStdString() << ": "
                      << info.readAllStandardError().toStdString() << info.errorString().toStdString();
        return pdf;
    }
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(info.readAllStandardOutput()));
    pdf.pages = m.hasMatch() ? m.captured(1).toInt() : -1;
    QProcess text;
    // -layout keeps each table row on one text line, which the per-line "Articol n" and "[!]
    // \"100.00\"" matches depend on; "-" sends the text to standard output.
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!text.waitForFinished(30000) || text.exitCode() != 0) {
        ADD_FAILURE() << "pdftotext failed: " << text.readAllStandardError().toStdString();
        return pdf;
    }
    pdf.text = QString::fromUtf8(text.readAllStandardOutput());
    // The text after the last form feed is empty and is dropped, so for pages that carry text the
    // entry count equals pdf.pages.
    pdf.pageTexts = pdf.text.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    return pdf;
}

// The view flags a label through a boolean "marked" property rather than a style, so tests read
// the property.
bool marked(const QLabel* l) { return l->property("marked").toBool(); }

// Counts, over every row and column, the cells whose MarkedRole is true. For two lines with net as
// text and VAT as text, that gives 2 × 2 = 4.
int markedCells(const QTableView* grid) {
    int n = 0;
    const QAbstractItemModel* m = grid->model();
    for (int r = 0; r < m->rowCount(); ++r)
        for (int c = 0; c < m->columnCount(); ++c)
            n += m->index(r, c).data(qv::import::InvoiceLinesModel::MarkedRole).toBool() ? 1 : 0;
    return n;
}

// ---------------------------------------------------------------- the view alone

class InvoiceViewAlone : public ::testing::Test {
protected:
    // Every user message goes into messages, so a test can require that nothing was reported. The
    // PDF chooser records the suggested path and answers with pdfPath as it is at click time; an
    // empty pdfPath stands for a cancelled dialog.
    void SetUp() override {
        qv::ui::setMessageSink([this](const QString&, const QString& text) { messages << text; });
        view.setPdfPathChooser([this](const QString& suggested) {
            suggestedPaths << suggested;
            return pdfPath;
        });
    }
    // The sink is reset so that later code does not write into this fixture's list after it is
    // destroyed.
    void TearDown() override { qv::ui::setMessageSink({}); }
    // grab() renders the whole window, so layout and paint code runs for each input and not only
    // the model.
    void show(const std::string& json) {
        view.load(rowOf(json));
        view.show();
        QApplication::processEvents();   // laid out and painted
        view.grab();
    }
    // pdfPath must be set before the click, since the chooser lambda reads it during the click.
    QString savePdf(const char* name) {
        pdfPath = dir.path() + QLatin1Char('/') + QLatin1String(name);
        QTest::mouseClick(view.ButtonSalveazaPdf, Qt::LeftButton);
        return pdfPath;
    }

    // One view serves all cases of a test, so every load must fully replace what the previous
    // invoice left in labels, grid and notes.
    TfFacturaQuorvela view;
    QTemporaryDir dir;
    QString pdfPath;
    QStringList suggestedPaths, messages;
};

TEST_F(InvoiceViewAlone, BadInputOpensShowsWhatItCanAndMarksTheRest) {
    const std::string longName = "\"" + std::string(300, 'x') + "\"";
    struct Case {
        const char* why;
        std::string json;
        int rows;
        int markedCells;
        QStringList markedLabels;               // object names
        std::pair<const char*, QString> shows;   // a label and its text
        const char* note;                        // in the notes, "" for none shown
    };
    // Worked values: 500 lines × 100.00 give 50.000,00, with dots for thousands and a comma for
    // decimals. Three lines with net and VAT as texts mark 3 × 2 = 6 cells and both computed
    // labels, while the invoice's own totals still show 300,00. A net of 1e20 computes
    // 100.000.000.000.000.000.000,00 against totals of 100.00, so only the difference is marked.
    // Twenty decimals are kept, not rounded.
    const Case cases[] = {
        {"no lines", invoiceJson(0), 0, 0, {}, {"LabelCalculatFaraTva", "0,00"}, "Linii: lipseste"},
        {"500 lines", invoiceJson(500), 500, 0, {}, {"LabelCalculatFaraTva", "50.000,00"}, ""},
        {"missing totals", invoiceJson(3, "\"Cazare\"", "100.00", "19.00", ""), 3, 0,
         {"LabelFacturaFaraTva", "LabelFacturaTva", "LabelFacturaDePlata"}, {"LabelFacturaFaraTva", "(lipseste)"},
         "Total fara TVA: lipseste"},
        {"amounts as strings", invoiceJson(3, "\"Cazare\"", "\"100.00\"", "\"19.00\""), 3, 6,
         {"LabelCalculatFaraTva", "LabelCalculatTva"}, {"LabelFacturaFaraTva", "300,00"},
         "Linia 1, Valoare fara TVA: \"100.00\" - este text, nu numar"},
        {"a number with 20 decimals", invoiceJson(1, "\"Cazare\"", "100.00000000000000000001"), 1, 0, {},
         {"LabelCalculatFaraTva", "100,00000000000000000001"}, ""},
        {"1e20", invoiceJson(1, "\"Cazare\"", "1e20"), 1, 0, {"LabelDiferentaFaraTva"},
         {"LabelCalculatFaraTva", "100.000.000.000.000.000.000,00"}, ""},
        {"Romanian letters in every text",
         invoiceJson(2, "\"Înghețată și țuică\"", "100.00", "19.00", std::nullopt, "\"Țesătoria Ștefănești SRL\"",
                     "\"Str. Învățătorului 3, Brașov\""),
         2, 0, {}, {"LabelCumparator", QStringLiteral("Țesătoria Ștefănești SRL")}, ""},
        {"a 300-character item name", invoiceJson(1, longName), 1, 0, {}, {"LabelNumar", "QVB-004001"}, ""},
    };
    // Cases run one after another on the same view, which also checks that marks and notes from a
    // previous case are cleared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        show(c.json);
        EXPECT_TRUE(view.isVisible());
        EXPECT_EQ(view.LabelTitlu->text(), "Factura QVB-004001 din 01.07.2025");
        EXPECT_EQ(view.GridLinii->model()->rowCount(), c.rows);
        EXPECT_EQ(markedCells(view.GridLinii), c.markedCells);
        QStringList markedNow;
        for (QLabel* l : view.findChildren<QLabel*>())
            if (marked(l)) markedNow << l->objectName();
        markedNow.sort();
        QStringList expected = c.markedLabels;
        expected.sort();
        EXPECT_EQ(markedNow, expected);
        EXPECT_EQ(view.findChild<QLabel*>(QString::fromLatin1(c.shows.first))->text(), c.shows.second);
        // The notes group must appear exactly when a label is marked or a note is expected;
        // *c.note is false only for "".
        EXPECT_EQ(view.GroupObservatii->isVisibleTo(&view), !markedNow.isEmpty() || *c.note);
        if (*c.note) {
            // The note must be a whole line of the notes, not just a substring of one.
            EXPECT_TRUE(view.MemoObservatii->toPlainText().split('\n').contains(QString::fromUtf8(c.note)))
                << view.MemoObservatii->toPlainText().toStdString();
        }
    }
    // The long name is whole in the cell, only cut on screen.
    show(invoiceJson(1, longName));
    // Column 2 holds the item name; the model keeps all 300 characters.
    EXPECT_EQ(view.GridLinii->model()->index(0, 2).data().toString().size(), 300);
    // The name column is not widened beyond the visible area to fit the long text.
    EXPECT_LE(view.GridLinii->columnWidth(2), view.GridLinii->viewport()->width());
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

TEST_F(InvoiceViewAlone, AmountsAreRightAlignedAndTextsLeft) {
    show(invoiceJson(2));
    const QAbstractItemModel* m = view.GridLinii->model();
    for (int c = 0; c < m->columnCount(); ++c) {
        // Columns 0–3 (texts) must not be right-aligned and columns 4 and up (amounts) must be,
        // checked on the first row.
        const auto align = m->index(0, c).data(Qt::TextAlignmentRole).value<Qt::Alignment>();
        EXPECT_EQ(bool(align & Qt::AlignRight), c >= 4) << m->headerData(c, Qt::Horizontal).toString().toStdString();
    }
    EXPECT_TRUE(view.LabelFacturaFaraTva->alignment() & Qt::AlignRight);
    // Column 8 of the second line is its VAT, 19.00 in the JSON, shown as 19,00.
    EXPECT_EQ(m->index(1, 8).data().toString(), "19,00");
}

TEST_F(InvoiceViewAlone, ContentThatIsNoInvoiceIsShownAsReceived) {
    // Content that is not JSON gives no number, so the title falls back to the idFact; the notes
    // hold both the explanation and the raw text.
    InvoiceRow row = rowOf("<html>Eroare 502</html>");
    view.load(row);
    EXPECT_EQ(view.LabelTitlu->text(), "Factura idFact 4001");
    EXPECT_TRUE(view.MemoObservatii->toPlainText().contains("Continutul primit nu este JSON valid."));
    EXPECT_TRUE(view.MemoObservatii->toPlainText().contains("<html>Eroare 502</html>"));
    // Without any JSON content, the notes hold only the one sentence and the grid stays empty.
    row.factCJson.reset();
    view.load(row);
    EXPECT_EQ(view.MemoObservatii->toPlainText(), "Factura nu are continut JSON.");
    EXPECT_EQ(view.GridLinii->model()->rowCount(), 0);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(InvoiceViewAlone, APdfOfThreeLinesIsOnePage) {
    // Three lines of 119.00 gross give 357,00 in the printout, and nothing is marked, so no "[!]"
    // may appear.
    show(invoiceJson(3, "\"Cazare și mic dejun\""));
    const QString path = savePdf("trei.pdf");
    ASSERT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_EQ(suggestedPaths.size(), 1);
    // The suggested file name comes from the invoice number.
    EXPECT_TRUE(suggestedPaths.value(0).endsWith("/Factura_QVB-004001.pdf")) << suggestedPaths.value(0).toStdString();
    EXPECT_TRUE(view.LabelRezultat->text().startsWith("Salvata in ")) << view.LabelRezultat->text().toStdString();
    const Pdf pdf = readPdf(path);
    EXPECT_EQ(pdf.pages, 1);
    for (const char* text : {"Factura QVB-004001 din 01.07.2025", "Alfa Turism SRL", "RO12345678", "Denumire",
                             "Cazare și mic dejun", "ART-3", "357,00", "Nu este inca in QEM", "Total de plata"})
        EXPECT_TRUE(pdf.text.contains(QString::fromUtf8(text))) << text << "\n" << pdf.text.toStdString();
    EXPECT_FALSE(pdf.text.contains("[!]"));
}

TEST_F(InvoiceViewAlone, AFiveHundredLinePdfContinuesOnFurtherPagesUnderItsHeader) {
    // 500 lines named "Articol 1" to "Articol 500" cannot fit one page; their gross total is 500 ×
    // 119.00 = 59.500,00 and is expected on the last page.
    show(invoiceJson(500, "\"#\""));
    const Pdf pdf = readPdf(savePdf("cinci-sute.pdf"));
    EXPECT_GT(pdf.pages, 1);
    EXPECT_EQ(pdf.pageTexts.size(), pdf.pages);
    // Every line once, in order; every page that holds lines repeats the lines' header.
    int next = 1;
    for (const QString& page : pdf.pageTexts) {
        bool hasLines = false;
        for (const QString& l : page.split('\n')) {
            // The \b makes the captured number whole, so "Articol 12" is read as 12 and not as 1.
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Articol (\\d+)\\b")).match(l);
            if (!m.hasMatch()) continue;
            hasLines = true;
            EXPECT_EQ(m.captured(1).toInt(), next);
            ++next;
        }
        if (hasLines) {
            EXPECT_TRUE(page.contains("Valoare fara TVA")) << page.left(300).toStdString();
        }
    }
    EXPECT_EQ(next, 501);
    EXPECT_TRUE(pdf.pageTexts.last().contains("59.500,00")) << pdf.pageTexts.last().toStdString();
}

TEST_F(InvoiceViewAlone, ThePrintoutMarksOddFieldsAndShowsTheRefusal) {
    // The first line's net is the text "100.00"; the printout shows it prefixed with "[!]". A
    // stored refusal replaces the "not yet in QEM" line.
    InvoiceRow row = rowOf(invoiceJson(2, "\"Cazare\"", "\"100.00\""));
    row.errLaImport = QStringLiteral("Linia 1 a facturii are sume lipsa sau care nu sunt numere");
    view.load(row);
    const Pdf pdf = readPdf(savePdf("refuzata.pdf"));
    EXPECT_TRUE(pdf.text.contains("[!] \"100.00\"")) << pdf.text.toStdString();
    EXPECT_TRUE(pdf.text.contains("Linia 1 a facturii are sume lipsa sau care nu sunt numere"));
    EXPECT_FALSE(pdf.text.contains("Nu este inca in QEM"));
}

TEST_F(InvoiceViewAlone, APdfThatCannotBeWrittenIsReported) {
    show(invoiceJson(1));
    // The directory does not exist, so writing fails and exactly one message must start with "Nu
    // pot scrie fisierul".
    pdfPath = dir.path() + QStringLiteral("/nu/exista/factura.pdf");
    QTest::mouseClick(view.ButtonSalveazaPdf, Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("Nu pot scrie fisierul")) << messages[0].toStdString();
    pdfPath.clear();   // the clerk gave up in the dialog
    // An empty path returned by the chooser must add no message.
    QTest::mouseClick(view.ButtonSalveazaPdf, Qt::LeftButton);
    EXPECT_EQ(messages.size(), 1);
}

// ---------------------------------------------------------------- opened from the import window

class InvoiceViewFromList : public ImportWindow {
protected:
    // Fetches from a simulator with these options.
    void fetch(const std::vector<std::string>& options) {
        // Each fetch starts a new simulator and points the stored base URL at it before pressing
        // the fetch button; the fetch must report nothing.
        sim = std::make_unique<qvtest::Simulator>(options);
        q("update config_quorvela set base_url_quorvela = '" + sim->url() + "'");
        qvtest::clickAndWait(w->ButtonPreiaFactQuorvela);
        ASSERT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    }
    QString qs(const std::string& sql) const { return QString::fromStdString(db->exec(sql)); }
    qv::grid::GridView* grid() const { return w->cxGrid1->view(); }
    // An id can appear once per channel, so the row is found by both id (column 0) and
    // api_end_point; a missing row fails the test.
    void focus(const std::string& id, const char* channel = "B2B") {
        for (int r = 0; r < w->dsLogQuorvela->recordCount(); ++r)
            if (w->dsLogQuorvela->rawValue(r, 0) == id &&
                w->dsLogQuorvela->rawValue(r, w->dsLogQuorvela->fieldIndex("api_end_point")) == channel) {
                grid()->focusRecord(r);
                return;
            }
        FAIL() << id << " " << channel << " is not listed";
    }
    // Returns the window found by its object name, or nullptr when none was made, which the
    // empty-list test expects.
    TfFacturaQuorvela* openView() {
        qv::ui::guarded([this] { w->ShowInvoiceView(); });
        qvtest::waitProgramIdle();   // the stored JSON is read on the worker
        return w->findChild<TfFacturaQuorvela*>(QStringLiteral("fFacturaQuorvela"));
    }
    // What the list query makes of one stored invoice's JSON member, by path.
    std::string member(const std::string& id, const std::string& path) const {
        // The path is a comma list for PostgreSQL's #>> operator. "lines,0,netAmount" yields the
        // first line's net amount as text, the same value the view must show.
        return q("select fact_c_json::json#>>'{" + path + "}' from log_quorvela where id_fact = " + id);
    }
    // Formats as the view does, e.g. "100.00" becomes "100,00".
    static QString amount(const std::string& text) { return qv::import::Decimal::parse(text)->formatted(2); }
    // Converts an ISO day to the view's form: 2025-07-01 becomes 01.07.2025.
    static QString day(const std::string& iso) {
        return QDate::fromString(QString::fromStdString(iso), Qt::ISODate).toString("dd.MM.yyyy");
    }
    void clickMove(TfFacturaQuorvela* v) { qvtest::clickAndWait(v->ButtonMuta); }

    std::unique_ptr<qvtest::Simulator> sim;
};

TEST_F(InvoiceViewFromList, AGoodInvoiceShowsAsStoredAndNotYetInQem) {
    fetch({"--b2b-count", "3", "--b2c-count", "0"});
    const std::string id = q("select max(id_fact) from log_quorvela");
    focus(id);
    TfFacturaQuorvela* v = openView();
    ASSERT_NE(v, nullptr) << messages.join('\n').toStdString();
    EXPECT_TRUE(v->isVisible());
    EXPECT_TRUE(v->isWindow());
    EXPECT_EQ(v->LabelNumar->text().toStdString(), member(id, "header,generalInformation,invoiceNumber"));
    EXPECT_EQ(v->LabelData->text(), day(member(id, "header,generalInformation,invoiceDate")));
    EXPECT_EQ(v->LabelCumparator->text().toStdString(), member(id, "header,buyerInformation,buyerName"));
    EXPECT_EQ(v->LabelFurnizor->text().toStdString(), member(id, "header,sellerInformation,sellerName"));
    EXPECT_EQ(v->LabelCanal->text(), "B2B");
    EXPECT_EQ(v->LabelIdFact->text().toStdString(), id);
    EXPECT_EQ(std::to_string(v->GridLinii->model()->rowCount()),
              q("select json_array_length(fact_c_json::json->'lines') from log_quorvela where id_fact = " + id));
    EXPECT_EQ(v->GridLinii->model()->index(0, 7).data().toString(), amount(member(id, "lines,0,netAmount")));
    EXPECT_EQ(v->LabelFacturaDePlata->text(), amount(member(id, "totals,grossAmount")));
    // For a good invoice the sum of its lines equals its own net total.
    EXPECT_EQ(v->LabelCalculatFaraTva->text(), v->LabelFacturaFaraTva->text());
    EXPECT_EQ(v->LabelDocQem->text(), "Nu este inca in QEM");
    EXPECT_FALSE(v->MemoEroare->isVisibleTo(v));
    EXPECT_FALSE(v->GroupObservatii->isVisibleTo(v));
    EXPECT_TRUE(v->ButtonMuta->isEnabled());
    // The JSON view's way of reading: nothing is left open.
    EXPECT_FALSE(w->dsLogQuorvelaUnu->isActive());

    // Opening it for another row reuses the same window.
    const std::string other = q("select min(id_fact) from log_quorvela");
    // Focusing another row and opening again must refill the same window, not create a second one.
    focus(other);
    EXPECT_EQ(openView(), v);
    EXPECT_EQ(v->LabelIdFact->text().toStdString(), other);
    EXPECT_EQ(w->findChildren<TfFacturaQuorvela*>().size(), 1);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

TEST_F(InvoiceViewFromList, MovingFromTheViewMovesItsOwnInvoiceAndShowsTheDocument) {
    fetch({"--b2b-count", "3", "--b2c-count", "0"});
    const std::string id = q("select max(id_fact) from log_quorvela");
    focus(id);
    TfFacturaQuorvela* v = openView();
    ASSERT_NE(v, nullptr);
    // The clerk goes on in the list meanwhile: the view still moves its own invoice.
    focus(q("select min(id_fact) from log_quorvela"));
    clickMove(v);
    ASSERT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    // string_agg over all documents equals the id only if exactly that one invoice became a
    // document.
    EXPECT_EQ(q("select string_agg(id_fact::text, ',') from doc"), id);
    EXPECT_EQ(w->Memo1->toPlainText().split('\n').last().toStdString(), "S-a importat factura cu idFact \"" + id + "\"");
    const std::string doc = q("select tip_doc || ' nr ' || nr_doc || ' din ' || to_char(data_doc, 'DD.MM.YYYY') || "
                              "', partener ' || partener from doc where id_fact = " + id);
    EXPECT_EQ(v->LabelDocQem->text().toStdString(), doc);
    EXPECT_EQ(v->LabelRezultat->text(), "Factura a fost mutata in QEM.");
    EXPECT_FALSE(v->ButtonMuta->isEnabled());
    EXPECT_EQ(v->LabelIdFact->text().toStdString(), id);
    // The list shows the same, focused on the moved invoice.
    EXPECT_EQ(w->dsLogQuorvela->fieldByName("id_fact").asString().toStdString(), id);
    // A moved invoice shows its QEM document number in the list row.
    EXPECT_FALSE(w->dsLogQuorvela->fieldByName("nr_doc_qem").isNull());
}

TEST_F(InvoiceViewFromList, ARefusalIsShownInFullAndTheViewMarksWhatQemRefused) {
    // The second invoice's totals are one leu more than its lines.
    fetch({"--b2b-count", "2", "--b2c-count", "0", "--refuse-every", "1"});
    const std::string id = q("select max(id_fact) from log_quorvela");
    focus(id);
    TfFacturaQuorvela* v = openView();
    ASSERT_NE(v, nullptr);
    // Before any move, the view already marks the one leu difference between lines and totals.
    EXPECT_TRUE(marked(v->LabelDiferentaFaraTva));
    EXPECT_EQ(v->LabelDiferentaFaraTva->text(), "1,00");
    clickMove(v);
    ASSERT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    const QString refusal = qs("select err_la_import from log_quorvela where id_fact = " + id);
    ASSERT_FALSE(refusal.isEmpty());
    // The view shows the refusal exactly as stored for its row.
    EXPECT_EQ(v->MemoEroare->toPlainText(), refusal);
    EXPECT_TRUE(v->MemoEroare->isVisibleTo(v));
    EXPECT_EQ(v->LabelDocQem->text(), "Refuzata la mutarea in QEM:");
    EXPECT_EQ(v->LabelRezultat->text(), "QEM a refuzat factura; motivul e mai jos.");
    EXPECT_TRUE(v->ButtonMuta->isEnabled());   // it may be mended and moved again
    EXPECT_EQ(q("select count(*) from doc"), "0");

    // A refusal stored before is there when the view opens, whole, however long.
    const std::string longRefusal = "Motiv lung: " + std::string(3000, 'x') + " sfarsit";
    // The 3000-character refusal is stored directly, then the list is reloaded so the view reads
    // it on reopening; v stays valid because the window is reused.
    q("update log_quorvela set err_la_import = '" + longRefusal + "' where id_fact = " + id);
    qvtest::clickAndWait(w->ButtonFactPreluate);
    focus(id);
    openView();
    EXPECT_EQ(v->MemoEroare->toPlainText().toStdString(), longRefusal);
}

TEST_F(InvoiceViewFromList, AMovedInvoiceShowsItsDocumentAndCannotBeMovedAgain) {
    fetch({"--b2b-count", "2", "--b2c-count", "0"});
    const std::string id = q("select min(id_fact) from log_quorvela");
    focus(id);
    // The invoice is moved from the list, not the view, so the view must learn of the document
    // from stored data when opened.
    qvtest::clickAndWait(w->ButtonMutaFactCurenta);
    focus(id);
    TfFacturaQuorvela* v = openView();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->LabelDocQem->text().toStdString(),
              "FactCI nr " + member(id, "header,generalInformation,invoiceNumber") + " din " +
                  day(member(id, "header,generalInformation,invoiceDate")).toStdString() + ", partener " +
                  member(id, "header,buyerInformation,buyerName"));
    EXPECT_FALSE(v->MemoEroare->isVisibleTo(v));
    EXPECT_FALSE(v->ButtonMuta->isEnabled());
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

TEST_F(InvoiceViewFromList, AnOddInvoiceOpensShowingWhatItCanAndItsRefusalAfterAMove) {
    // Odd where the list does not look: a day that does not exist, an amount as text, a name as an object.
    std::string json = invoiceJson(2, "\"Cazare\"", "100.00", "19.00");
    json.replace(json.find("\"2025-07-31\""), 12, "\"2025-02-30\"");
    json.replace(json.find("\"netAmount\": 100.00"), 19, "\"netAmount\": \"100.00\"");
    json.replace(json.rfind("\"Cazare\""), 8, "{\"ro\": \"Cazare\"}");
    // $j$ dollar quoting lets the JSON's quotes pass into SQL without escaping.
    q("insert into log_quorvela (id_fact, api_end_point, fact_c_json) values (4001, 'B2B', $j$" + json + "$j$)");
    // Reloading the list must not report anything even though the stored JSON has odd fields.
    qvtest::clickAndWait(w->ButtonFactPreluate);
    ASSERT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    focus("4001");
    TfFacturaQuorvela* v = openView();
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_EQ(v->LabelNumar->text(), "QVB-004001");
    EXPECT_TRUE(marked(v->LabelScadenta));
    EXPECT_EQ(v->LabelScadenta->text(), "\"2025-02-30\"");
    EXPECT_EQ(v->LabelScadenta->toolTip(), "nu este o data valida (aaaa-ll-zz)");
    const QAbstractItemModel* m = v->GridLinii->model();
    EXPECT_EQ(m->index(0, 7).data().toString(), "\"100.00\"");
    EXPECT_EQ(m->index(1, 2).data().toString(), "{\"ro\":\"Cazare\"}");
    EXPECT_EQ(markedCells(v->GridLinii), 2);
    EXPECT_TRUE(v->GroupObservatii->isVisibleTo(v));
    EXPECT_TRUE(v->MemoObservatii->toPlainText().contains("Scadenta: \"2025-02-30\""));

    clickMove(v);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    // After the move the view shows whatever refusal was stored for 4001; it must not be empty,
    // and no document is made.
    EXPECT_EQ(v->MemoEroare->toPlainText(), qs("select err_la_import from log_quorvela where id_fact = 4001"));
    EXPECT_FALSE(v->MemoEroare->toPlainText().isEmpty());
    EXPECT_EQ(q("select count(*) from doc"), "0");
}

TEST_F(InvoiceViewFromList, TheViewMovesItsOwnChannelsRowEvenWhenTheFilterHidesIt) {
    // Two invoices with one id, one per channel; the view stands on the B2C one.
    const std::string b2b = invoiceJson(1, "\"Cazare\"", "100.00", "19.00", std::nullopt, "\"Client B2B\"");
    std::string b2c = invoiceJson(1, "\"Cazare\"", "100.00", "19.00", std::nullopt, "\"Client B2C\"");
    // Renumbers the B2C copy (10 characters) so the two invoices differ by number and by buyer.
    b2c.replace(b2c.find("QVB-004001"), 10, "QVC-004001");
    q("insert into log_quorvela (id_fact, api_end_point, fact_c_json) values (4001, 'B2B', '" + b2b + "'), "
      "(4001, 'B2C', '" + b2c + "')");
    qvtest::clickAndWait(w->ButtonFactPreluate);
    focus("4001", "B2C");
    TfFacturaQuorvela* v = openView();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->LabelCumparator->text(), "Client B2C");
    // The filter hides the B2C row the view stands on, leaving only the B2B one visible.
    grid()->setFilterText(grid()->columnIndex("api_end_point"), "B2B");
    ASSERT_EQ(grid()->filteredRecordCount(), 1);
    clickMove(v);
    // Whatever QEM made of it (a document, or a refusal of the shared id), it is the B2C invoice's.
    EXPECT_EQ(v->LabelCanal->text(), "B2C");
    EXPECT_EQ(v->LabelCumparator->text(), "Client B2C");
    EXPECT_EQ(v->MemoEroare->toPlainText(),
              qs("select coalesce(err_la_import, '') from log_quorvela where id_fact = 4001 and api_end_point = 'B2C'"));
    // The B2B row with the same id must be left untouched, with no refusal and no document.
    EXPECT_EQ(q("select coalesce(err_la_import, '<null>') from log_quorvela where api_end_point = 'B2B'"), "<null>");
    EXPECT_EQ(q("select count(*) from doc where partener = 'Client B2B'"), "0");
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

TEST_F(InvoiceViewFromList, AnInvoiceGoneFromTheListIsNotMovedInItsPlace) {
    fetch({"--b2b-count", "2", "--b2c-count", "0"});
    const std::string id = q("select max(id_fact) from log_quorvela");
    focus(id);
    TfFacturaQuorvela* v = openView();
    ASSERT_NE(v, nullptr);
    // The row is deleted and the list reloaded while the view is open, so a move must find nothing
    // to act on and report it once.
    q("delete from log_quorvela where id_fact = " + id);
    qvtest::clickAndWait(w->ButtonFactPreluate);
    clickMove(v);
    EXPECT_EQ(messages, QStringList{"Factura nu mai este in lista."});
    EXPECT_EQ(q("select count(*) from doc"), "0");
}

TEST_F(InvoiceViewFromList, AnEmptyListHasNoInvoiceToShow) {
    // Both tries, before and after reloading an empty list, open nothing and each add the same one
    // message.
    EXPECT_EQ(openView(), nullptr);
    qvtest::clickAndWait(w->ButtonFactPreluate);
    EXPECT_EQ(openView(), nullptr);
    EXPECT_EQ(messages, QStringList(2, "Nu aveti inregistrari."));
}

}  // namespace
