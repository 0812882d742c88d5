// Reading, selecting, copying and exporting what the grid shows: tooltips and widths that fit, the
// detail line, multi-row selection and Ctrl+C, the context menu with the owner's actions, opening a
// record, and both export files read back.
#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QHelpEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolTip>
#include <QXmlStreamReader>

#include <map>

#include "gridtest.h"
#include "platform/grid/detailline.h"
#include "platform/grid/export.h"
#include "platform/grid/fit.h"
#include "platform/grid/menus.h"
#include "platform/ui/ui.h"

namespace {

using namespace gridtest;

// A note with what tab-separated and CSV text must quote: a tab, a line break, quotes, a semicolon.
void giveTrickyNote(qvtest::TempDb& db) {
    db.exec("update t_inv set note = E'rand 1\\trand \"2\"\\nrand 3; gata' where id = 5;");
}

TEST_F(GridTest, ClicksWithCtrlAndShiftSelectRowsAndCtrlCCopiesThemWithAHeaderLine) {
    giveTrickyNote(*db);
    q->refresh();
    clickHeader(Name);                    // shown: 30, 5, 3, 1, 2, 4
    view()->moveColumn(Note, 0);
    view()->setColumnVisible(Taken, false);
    view()->setColumnVisible(DocDate, false);
    QWidget* port = view()->viewport();
    QTest::mouseClick(port, Qt::LeftButton, {}, rowRect(5).center());
    QTest::mouseClick(port, Qt::LeftButton, Qt::ControlModifier, rowRect(2).center());
    EXPECT_EQ(ids(view()->selectedRecords()), (Ids{5, 2}));   // in the order shown
    QTest::mouseClick(port, Qt::LeftButton, Qt::ControlModifier, rowRect(5).center());
    EXPECT_EQ(ids(view()->selectedRecords()), (Ids{2}));
    // Shift selects from the last plain click to here, nothing else.
    QTest::mouseClick(port, Qt::LeftButton, {}, rowRect(2).center());
    QTest::mouseClick(port, Qt::LeftButton, Qt::ShiftModifier, rowRect(3).center());
    EXPECT_EQ(ids(view()->selectedRecords()), (Ids{3, 1, 2}));
    QTest::keyClick(view(), Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(ids(view()->selectedRecords()), (Ids{5, 3, 1, 2}));
    EXPECT_EQ(currentId(), 5);

    QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(),
              "note\tid\tchan\tname\tamount\r\n"
              "\"rand 1\trand \"\"2\"\"\nrand 3; gata\"\t5\tB2B\tîngeraș\t\r\n"
              "\t3\tb2b\tStefan Mare\t10.50\r\n"
              "\t1\tB2B\tȘtefan Pop\t10.50\r\n"
              "x\t2\tB2C\tȘTEFĂNESCU SRL\t200.00\r\n");
    // A filter keeps the selection; what it hides is not copied.
    type(Chan, "b2b");
    view()->copyToClipboard();
    EXPECT_EQ(QApplication::clipboard()->text().count(QStringLiteral("\r\n")), 4);
    // A plain move selects the focused record alone; with none selected the focused cell is copied.
    QTest::keyClick(view(), Qt::Key_Down);
    EXPECT_EQ(view()->selectedRecords().size(), 1u);
    QTest::keyClick(view(), Qt::Key_Space, Qt::ControlModifier);
    EXPECT_TRUE(view()->selectedRecords().empty());
    view()->setFocusedColumn(Name);
    view()->copyToClipboard();
    EXPECT_EQ(QApplication::clipboard()->text(), "name\r\n" + view()->displayText(view()->focusedRecord(), Name) + "\r\n");
    QTest::keyClick(view(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view()->selectedRecords().size(), 3u);
}

TEST_F(GridTest, ContextMenuListsTheOwnersActionsFirstThenCopyAndExport) {
    QAction move(QStringLiteral("Muta factura curenta"));
    int moved = 0;
    QObject::connect(&move, &QAction::triggered, [&] { ++moved; });
    view()->addRecordAction(&move);
    std::unique_ptr<QMenu> menu(GridMenus::recordMenu(view()));
    QStringList entries;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) entries << a->text();
    EXPECT_EQ(entries, (QStringList{"Muta factura curenta", "Copy", "Copy cell", "Select all", "Export to Excel (.xlsx)...",
                                    "Export to CSV (.csv)..."}));
    menu->actions().front()->trigger();
    EXPECT_EQ(moved, 1);
    q->setRecNo(3);
    view()->setFocusedColumn(Name);
    menu->findChild<QAction*>("actionCopyCell")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "ŢARA NOUĂ");
}

TEST_F(GridTest, DoubleClickOrCtrlEnterOpensARecordButEnterWalksTheCells) {
    QSignalSpy opened(view(), &GridView::recordActivated);
    QTest::mouseDClick(view()->viewport(), Qt::LeftButton, {}, rowRect(3).center());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(idOf(opened.takeFirst().at(0).toInt()), 3);
    QTest::keyClick(view(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(idOf(opened.takeFirst().at(0).toInt()), 3);
    QTest::keyClick(view(), Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(opened.size(), 1);
    opened.clear();
    const int col = view()->focusedColumn();
    QTest::keyClick(view(), Qt::Key_Return);
    EXPECT_NE(view()->focusedColumn(), col);
    // Neither a group row nor a header's edge opens anything.
    view()->groupByColumn(Chan);
    QTest::mouseDClick(view()->viewport(), Qt::LeftButton, {}, view()->viewRowRect(0).center());
    GridHeader* h = view()->header();
    QTest::mouseDClick(h->viewport(), Qt::LeftButton, {},
                       QPoint(h->sectionViewportPosition(Name) + h->sectionSize(Name) - 1, h->height() / 2));
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(GridTest, CutCellsShowTheirWholeTextAndTheHeaderEdgeFitsTheWidth) {
    giveTrickyNote(*db);
    q->refresh();
    view()->setColumnWidth(Name, 40);
    QApplication::processEvents();
    auto hideTip = [] {
        // QToolTip::hideText() lets the tip fade out; the next question needs it gone now.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("QTipLabel")) w->hide();
    };
    auto tipAt = [&](long long id, int col) {
        hideTip();
        const QRect r = rowRect(id);
        const QPoint p(view()->cellRect(view()->viewRowAt(r.center().y()), col).center());
        QHelpEvent e(QEvent::ToolTip, p, view()->viewport()->mapToGlobal(p));
        QApplication::sendEvent(view()->viewport(), &e);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_TRUE(tipAt(2, Name).contains("ȘTEFĂNESCU SRL"));
    EXPECT_TRUE(tipAt(5, Note).contains("rand 3; gata"));   // several lines, each kept
    EXPECT_TRUE(tipAt(5, Note).contains("<br>"));
    EXPECT_EQ(tipAt(1, Id), "");                            // shown whole: no tooltip
    hideTip();

    // A double-click on the right edge of the header fits the column to its longest value.
    GridHeader* h = view()->header();
    QTest::mouseDClick(h->viewport(), Qt::LeftButton, {},
                       QPoint(h->sectionViewportPosition(Name) + h->sectionSize(Name) - 1, h->height() / 2));
    const QFontMetrics fm(view()->font());
    EXPECT_GE(view()->columnWidth(Name), fm.horizontalAdvance(QStringLiteral("ȘTEFĂNESCU SRL")));
    EXPECT_EQ(view()->columnWidth(Name), fittingWidth(*view(), Name));
    EXPECT_EQ(tipAt(2, Name), "");
}

TEST_F(GridTest, TheDetailLineShowsTheFocusedRecordsColumnInFull) {
    giveTrickyNote(*db);
    q->refresh();
    grid->setDetailColumn(QStringLiteral("note"));
    ASSERT_TRUE(grid->detailLine()->isVisible());
    q->setRecNo(4);   // id 5
    EXPECT_EQ(grid->detailLine()->text(), "rand 1\trand \"2\"\nrand 3; gata");
    QTest::keyClick(view(), Qt::Key_Down);   // id 30
    EXPECT_EQ(grid->detailLine()->text(), "ABC");
    q->setRecNo(0);   // null note
    EXPECT_EQ(grid->detailLine()->text(), "");
    EXPECT_EQ(grid->detailLine()->editor()->focusPolicy(), Qt::ClickFocus);   // no Tab stop
}

// --- export --------------------------------------------------------------------------------------

struct XlsxCell {
    QString type;    // t="..." (empty: a number)
    QString style;   // s="..."
    QString value;
};

// The first sheet of an .xlsx, cell by cell ("A1" -> cell), read with unzip and Qt's XML reader.
std::map<QString, XlsxCell> readSheet(const QString& path) {
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), path, QStringLiteral("xl/worksheets/sheet1.xml")});
    EXPECT_TRUE(unzip.waitForFinished(30000));
    std::map<QString, XlsxCell> cells;
    QXmlStreamReader xml(unzip.readAllStandardOutput());
    QString ref;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("c")) {
            ref = xml.attributes().value("r").toString();
            cells[ref] = {xml.attributes().value("t").toString(), xml.attributes().value("s").toString(), {}};
        } else if (xml.isStartElement() && (xml.name() == QLatin1String("v") || xml.name() == QLatin1String("t"))) {
            cells[ref].value += xml.readElementText();
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return cells;
}

bool waitForExport(GridView* v, bool* written = nullptr) {
    ExportJob* job = v->exportJob();
    if (!job) return false;
    QSignalSpy done(job, &ExportJob::finished);
    if (!done.wait(60000)) return false;
    if (written) *written = done.front().at(0).toBool();
    return true;
}

TEST_F(GridTest, ExportToXlsxWritesTheRowsShownWithRealNumbersAndDates) {
    QTemporaryDir dir;
    giveTrickyNote(*db);
    db->exec("update t_inv set id = 9007199254740993 where id = 30;");   // past 2^53
    q->refresh();
    type(Note, "%");                 // ids 2, 3, 5 and the big one have a note
    view()->groupByColumn(Chan);     // B2B: 3, 5; B2C: 2, big
    clickHeader(Amount);             // inside the groups: null amounts first
    view()->moveColumn(Taken, 0);
    const QString path = dir.filePath("lista.xlsx");
    view()->exportRecords(ExportFormat::Xlsx, path);
    bool written = false;
    ASSERT_TRUE(waitForExport(view(), &written));
    ASSERT_TRUE(written);
    const auto cells = readSheet(path);
    // Header: the visible columns in order (the grouped one is not a column of its own).
    QStringList header;
    for (QChar c = 'A'; cells.count(QString(c) + "1"); c = QChar(c.unicode() + 1)) header << cells.at(QString(c) + "1").value;
    EXPECT_EQ(header, (QStringList{"taken", "id", "name", "amount", "doc_date", "note"}));
    // Rows in the grid's order: grouped by channel, then by amount.
    QStringList order;
    for (int r = 2; cells.count("B" + QString::number(r)); ++r) order << cells.at("B" + QString::number(r)).value;
    EXPECT_EQ(order, (QStringList{"5", "3", "9007199254740993", "2"}));
    EXPECT_EQ(cells.count("B6"), 0u);
    // Row 3 is id 3: numbers and dates are numbers (dates with a date format), text is text.
    EXPECT_EQ(cells.at("B3").type, "");
    EXPECT_EQ(cells.at("D3").value.toDouble(), 10.5);
    EXPECT_EQ(cells.at("E3").type, "");
    EXPECT_EQ(cells.at("E3").value.toDouble(), 45839);   // 2025-07-01
    EXPECT_FALSE(cells.at("E3").style.isEmpty());
    EXPECT_NEAR(cells.at("A3").value.toDouble(), 45840 + 8.0 / 24, 1e-9);   // 2025-07-02 08:00
    EXPECT_FALSE(cells.at("A3").style.isEmpty());
    EXPECT_EQ(cells.at("C3").type, "inlineStr");
    EXPECT_EQ(cells.at("C3").value, "Stefan Mare");
    EXPECT_EQ(cells.at("F2").value, "rand 1\trand \"2\"\nrand 3; gata");
    EXPECT_EQ(cells.count("D2"), 0u);                     // null amount: no cell
    EXPECT_EQ(cells.at("B4").type, "inlineStr");          // too long for a spreadsheet number
    EXPECT_EQ(cells.at("B4").value, "9007199254740993");
    EXPECT_FALSE(QFile::exists(path + ".part"));
}

TEST_F(GridTest, ExportToCsvWritesUtf8WithAByteOrderMarkAsTheGridShowsIt) {
    QTemporaryDir dir;
    giveTrickyNote(*db);
    q->refresh();
    clickHeader(Id);
    clickHeader(Id);   // descending
    view()->setColumnVisible(Taken, false);
    const QString path = dir.filePath("lista.csv");
    view()->exportRecords(ExportFormat::Csv, path);
    ASSERT_TRUE(waitForExport(view()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(QString::fromUtf8(bytes.mid(3)),
              "id;chan;name;amount;doc_date;note\r\n"
              "30;B2C;;3.00;02.07.2025;ABC\r\n"
              "5;B2B;îngeraș;;30.06.2025;\"rand 1\trand \"\"2\"\"\nrand 3; gata\"\r\n"
              "4;B2C;ŢARA NOUĂ;7.00;;\r\n"
              "3;b2b;Stefan Mare;10.50;01.07.2025;\r\n"
              "2;B2C;ȘTEFĂNESCU SRL;200.00;02.07.2025;x\r\n"
              "1;B2B;Ștefan Pop;10.50;01.07.2025;\r\n");
}

TEST_F(GridTest, ALongExportShowsProgressAndStopsLeavingNoFile) {
    QTemporaryDir dir;
    db->exec("insert into t_inv select g, 'B2B', 'Client ' || g, g, date '2025-01-01' + g % 300, "
             "timestamp '2025-01-01' + g * interval '1 minute', repeat('x', 40) from generate_series(100, 120000) g;");
    q->refresh();
    const QString path = dir.filePath("mare.xlsx");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older export");
    old.close();
    // The writer is held half-way until the user has pressed Stop.
    QSemaphore stopped;
    std::atomic<bool> held{false};
    setExportStepHook([&](int rows) {
        if (rows >= 20000 && !held.exchange(true)) stopped.acquire();
    });
    view()->exportRecords(ExportFormat::Xlsx, path);
    ExportJob* job = view()->exportJob();
    ASSERT_NE(job, nullptr);
    EXPECT_THROW(view()->exportRecords(ExportFormat::Csv, dir.filePath("b.csv")), AppError);   // one at a time
    ASSERT_TRUE(QTest::qWaitFor([&] { return job->progressDialog()->isVisible() && held; }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return job->progressDialog()->value() >= 20000; }, 5000));
    EXPECT_EQ(job->progressDialog()->maximum(), job->rowCount());
    EXPECT_EQ(job->rowCount(), 120000 - 100 + 1 + 6);
    QSignalSpy done(job, &ExportJob::finished);
    QPushButton* stop = job->progressDialog()->findChild<QPushButton*>();
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->text(), "Stop");
    stop->click();
    stopped.release();
    ASSERT_TRUE(done.wait(60000));
    setExportStepHook({});
    EXPECT_FALSE(done.front().at(0).toBool());
    EXPECT_TRUE(done.front().at(1).toString().isEmpty());
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "an older export");   // the older file stays as it was
    EXPECT_FALSE(QFile::exists(path + ".part"));
}

TEST_F(GridTest, AFileThatCannotBeWrittenIsAnErrorWithItsName) {
    QStringList messages;
    qv::ui::setMessageSink([&](const QString&, const QString& text) { messages << text; });
    view()->exportRecords(ExportFormat::Csv, "/nonexistent-folder/lista.csv");
    ASSERT_TRUE(waitForExport(view()));
    qv::ui::setMessageSink({});
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.front().contains("/nonexistent-folder/lista.csv"));
}

}  // namespace
