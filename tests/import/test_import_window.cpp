// The import window driven as a user would, through the real start-up, against the real server and the
// back-office simulator.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QRegularExpression>
#include <QTimer>

#include <libpq-fe.h>

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "data/u_dmCon.h"
#include "import/u_fProc_Quorvela.h"
#include "import/u_fQuorvelaImportFactCI.h"
#include "platform/grid/datagrid.h"
#include "platform/grid/parts.h"
#include "platform/pg/pg.h"
#include "platform/ui/ui.h"
#include "app/u_fMenuQuorvela.h"
#include "simulator.h"
#include "tcp_proxy.h"
#include "import_window_fixture.h"
#include "program_idle.h"
#include "signed_in.h"
#include "testdb.h"

namespace {

// Opening the window must not touch the database. The list's dataset stays closed, dmCon->conQem
// has not connected, and the grid has no rows. A query started from a constructor or a show
// handler would break any of these three checks.
TEST_F(ImportWindow, ShowingTheWindowRunsNoQuery) {
    EXPECT_FALSE(w->dsLogQuorvela->isActive());
    EXPECT_FALSE(dmCon->conQem->isConnected());
    EXPECT_EQ(view()->filteredRecordCount(), 0);
    EXPECT_TRUE(messages.isEmpty());
}

// The window must be the active one before QApplication::focusWidget() reports anything. The first
// focus is then expected on the log, and six Tab presses must walk the rest of the window in a
// fixed order.
TEST_F(ImportWindow, TheLogHasTheFocusFirstAndTabFollowsTheWindowsOrder) {
    QApplication::setActiveWindow(w);
    ASSERT_EQ(QApplication::focusWidget(), w->Memo1);
    QStringList visited;
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* f = QApplication::focusWidget();
        // Tab inside the grid lands on one of its inner widgets, whose object name is not the
        // grid's. Any widget under cxGrid1 is therefore recorded as "cxGrid1", so the expected
        // list names the grid once.
        visited << (w->cxGrid1->isAncestorOf(f) ? QStringLiteral("cxGrid1") : f->objectName());
    }
    EXPECT_EQ(visited, (QStringList{"cxGrid1", "ButtonFactPreluate", "Button2", "ButtonPreiaFactQuorvela",
                                    "ButtonMutaToateFacturile", "ButtonMutaFactCurenta"}));
    // Tab must move the focus and never type a tab character into the log.
    EXPECT_TRUE(w->Memo1->toPlainText().isEmpty());
}

// With a page size of 2, the first fetch takes one page per channel: B2B 2 of 3, B2C 2 of 2, so 4
// rows. Later fetches must resume after each channel's own highest stored id.
TEST_F(ImportWindow, FetchLogsBothChannelsAndResumesFromTheHighestId) {
    qvtest::Simulator sim({"--b2b-count", "3", "--b2c-count", "2", "--page-size", "2"});
    useBackOffice(sim);
    click(w->ButtonPreiaFactQuorvela);
    const QStringList expected = {"Incepe preluarea facturilor B2B...", "Sfarsit preluare facturi B2B",
                                  "----------------------------------", "Incepe preluarea facturilor B2C...",
                                  "Sfarsit preluare facturi B2C"};
    EXPECT_EQ(logLines(), expected);
    EXPECT_EQ(q("select count(*) from log_quorvela"), "4");  // one page of two per channel
    EXPECT_TRUE(w->dsLogQuorvela->isActive());
    EXPECT_EQ(w->dsLogQuorvela->recordCount(), 4);

    click(w->ButtonPreiaFactQuorvela);   // the third B2B invoice; B2C has nothing after its highest id
    // The third fetch finds nothing new on either channel. If a fetch restarted from an id that
    // was too low, it would store a duplicate, and the totals and the distinct-pair check below
    // would show it.
    click(w->ButtonPreiaFactQuorvela);
    EXPECT_EQ(q("select count(*) from log_quorvela where api_end_point = 'B2B'"), "3");
    EXPECT_EQ(q("select count(*) from log_quorvela where api_end_point = 'B2C'"), "2");
    // Every (id, channel) pair must be stored only once. Count minus distinct pairs is 0 only if
    // no invoice was stored twice.
    EXPECT_EQ(q("select count(*) - count(distinct (id_fact, api_end_point)) from log_quorvela"), "0");
    EXPECT_EQ(w->dsLogQuorvela->recordCount(), 5);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

// The simulator numbers its three invoices 2999999999, 3000000000 and 3000000001. These are above
// 2147483647, the largest signed 32-bit value, so the start id must travel as a 64-bit number.
TEST_F(ImportWindow, AStartIdPast32BitsIsAskedForAsItself) {
    qvtest::Simulator sim({"--first-id", "2999999999", "--b2b-count", "3", "--b2c-count", "0"});
    useBackOffice(sim);
    // This seeded row makes 3000000000 the highest stored B2B id. The fetch should therefore ask
    // only for ids after it.
    q("insert into log_quorvela (id_fact, api_end_point, fact_c_json) values (3000000000, 'B2B', '{}')");
    click(w->ButtonPreiaFactQuorvela);
    // Only the invoice after 3000000000; a cut id would have asked for all three.
    EXPECT_EQ(q("select string_agg(id_fact::text, ',' order by id_fact) from log_quorvela"), "3000000000,3000000001");
}

TEST_F(ImportWindow, AFailingBackOfficeLogsEachChannelAndTheRunGoesOn) {
    // Nothing listens on port 1, so each channel's request fails at once. That keeps the test fast
    // and the error deterministic.
    db->exec("update config_quorvela set base_url_quorvela = 'http://127.0.0.1:1'");
    click(w->ButtonPreiaFactQuorvela);
    const QStringList lines = logLines();
    // There are five lines, with no end-of-fetch line for either channel. B2C is still attempted
    // after B2B fails, each failure is logged under its own channel, and the list is opened
    // anyway.
    ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], "Incepe preluarea facturilor B2B...");
    EXPECT_TRUE(lines[1].startsWith("Eroare preluare B2B = REST request failed: ")) << lines[1].toStdString();
    EXPECT_EQ(lines[2], "----------------------------------");
    EXPECT_EQ(lines[3], "Incepe preluarea facturilor B2C...");
    EXPECT_TRUE(lines[4].startsWith("Eroare preluare B2C = REST request failed: ")) << lines[4].toStdString();
    EXPECT_TRUE(w->dsLogQuorvela->isActive());
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(ImportWindow, FetchWithoutConfigurationStopsWithAMessage) {
    // With the configuration table empty, the run stops before either channel starts. It shows one
    // message box and writes nothing to the log.
    q("delete from config_quorvela");
    click(w->ButtonPreiaFactQuorvela);
    EXPECT_EQ(messages, QStringList{"Nu aveti configurata tabela config_quorvela."});
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(ImportWindow, ButtonsThatNeedARecordRefuseAnEmptyList) {
    // Five refusals are expected in all. Three come before the list has ever been opened, and two
    // come after the refresh has opened it empty. The refresh itself is not refused.
    click(w->ButtonMutaFactCurenta);     // list not opened yet
    click(w->ButtonMutaToateFacturile);
    click(w->Button2);
    click(w->ButtonFactPreluate);        // opened, but empty
    click(w->ButtonMutaFactCurenta);
    click(w->Button2);
    EXPECT_EQ(messages, QStringList(5, "Nu aveti inregistrari."));
    // No refused button may go on to open a viewer or write a file. In particular, no file named
    // only ".json" may be written from an empty id.
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(QFile::exists(config.path() + "/.json"));
}

TEST_F(ImportWindow, TheListShowsLongIdsEmptyTextsNullsAndLongTextsAsStored) {
    const std::string longName(300, 'x');
    // These rows test the edges of the list. The largest signed 64-bit id has an empty-string
    // invoice number and a 300-character buyer name. A second row has a null error and null JSON.
    q("insert into log_quorvela (id_fact, api_end_point, err_la_import, fact_c_json) values "
      "(9223372036854775807, 'B2B', '', '{\"header\": {\"generalInformation\": {\"invoiceNumber\": \"\"}, "
      "\"buyerInformation\": {\"buyerName\": \"" + longName + "\"}}}'), "
      "(1, 'B2C', null, null)");
    click(w->ButtonFactPreluate);
    // Row 0 is the larger id, because the list puts higher ids first. The lambda below reads cells
    // as the grid displays them, not as raw values.
    ASSERT_EQ(w->dsLogQuorvela->recordCount(), 2);
    qv::grid::GridView* v = view();
    auto cell = [&](int row, const char* column) { return v->displayText(row, v->columnIndex(column)); };
    EXPECT_EQ(cell(0, "id_fact"), "9223372036854775807");
    EXPECT_EQ(cell(0, "err_la_import"), "");
    EXPECT_EQ(cell(0, "nr_doc_json"), "");
    // The buyer name must reach the grid whole, with no cut to a column width or a fixed buffer.
    EXPECT_EQ(cell(0, "partener_json").toStdString(), longName);
    EXPECT_EQ(cell(1, "id_fact"), "1");
    EXPECT_EQ(cell(1, "partener_json"), "");
    // An empty string and a null both display as blank, yet they must stay apart in the dataset.
    // The null JSON gives a null buyer, and the empty invoice number stays non-null.
    EXPECT_TRUE(w->dsLogQuorvela->isNull(1, w->dsLogQuorvela->fieldIndex("partener_json")));
    EXPECT_FALSE(w->dsLogQuorvela->isNull(0, w->dsLogQuorvela->fieldIndex("nr_doc_json")));
    // The 64-bit id reaches the stored function whole.
    view()->focusRecord(0);
    click(w->ButtonMutaFactCurenta);
    // rfind(prefix, 0) == 0 is a starts-with test. The refusal reason after the dash comes from
    // the stored function and is not pinned down here.
    EXPECT_EQ(logLines().last().toStdString().rfind("Eroare import idFact \"9223372036854775807\" - ", 0), 0u);
}

TEST_F(WithInvoices, TheListShowsMatchingDocumentsOncePerDocument) {
    const std::string id = q("select min(id_fact) from log_quorvela");
    const std::string date = q("select fact_c_json::json->'header'->'generalInformation'->>'invoiceDate' from "
                               "log_quorvela where id_fact = " + id);
    const std::string nr = q("select fact_c_json::json->'header'->'generalInformation'->>'invoiceNumber' from "
                             "log_quorvela where id_fact = " + id);
    const std::string values = "'" + date + "', '" + nr + "'";
    // Two documents of type FactCI share the invoice's date and number. A third document has
    // another type and must not appear in the list.
    q("insert into doc (tip_doc, data_doc, nr_doc, partener) values ('FactCI', " + values + ", 'Client Unu'), "
      "('FactCI', " + values + ", 'Client Doi'), ('AvizCI', " + values + ", 'Nu se vede')");
    click(w->ButtonFactPreluate);
    // The fixture holds 3 invoices. The one with two FactCI documents is listed twice and the
    // others once each, so the list has 3 + 1 = 4 rows.
    ASSERT_EQ(w->dsLogQuorvela->recordCount(), 4);
    QStringList partners;
    for (int r = 0; r < 4; ++r) {
        view()->focusRecord(r);
        if (current("id_fact").toStdString() != id) {
            // Rows for the other invoices have no matching document, so every document column from
            // the join is null.
            EXPECT_TRUE(w->dsLogQuorvela->fieldByName("nr_doc_qem").isNull());
            EXPECT_TRUE(w->dsLogQuorvela->fieldByName("tip_doc_qem").isNull());
            continue;
        }
        EXPECT_EQ(current("tip_doc_qem"), "FactCI");
        EXPECT_EQ(current("nr_doc_qem").toStdString(), nr);
        EXPECT_EQ(current("data_doc_qem").toStdString(), date);
        EXPECT_EQ(current("nr_doc_json").toStdString(), nr);
        EXPECT_FALSE(current("partener_json").isEmpty());
        partners << current("partener_qem");
    }
    // The order of the two rows for the same invoice is not fixed, so the partners are sorted
    // before they are compared.
    partners.sort();
    EXPECT_EQ(partners, (QStringList{"Client Doi", "Client Unu"}));
    // The grid shows the columns in its own order, headed by their field names.
    EXPECT_EQ(view()->columnCaption(0), "id_fact");
    EXPECT_EQ(view()->columnCaption(1), "data_preluare_json");
    EXPECT_EQ(view()->columnWidth(2), 257);
}

TEST_F(WithInvoices, RefreshKeepsTheFocusedInvoice) {
    const std::string id = q("select min(id_fact) from log_quorvela");
    focusId(id);
    // A new row can shift the rows' positions. Keeping the focused invoice after a refresh
    // therefore means finding it again by key, not by its old row index.
    q("insert into log_quorvela (id_fact, api_end_point, fact_c_json) values (999999999999, 'B2C', '{}')");
    click(w->ButtonFactPreluate);
    EXPECT_EQ(w->dsLogQuorvela->recordCount(), 4);
    EXPECT_EQ(current("id_fact").toStdString(), id);
    // The grid's focused record and the dataset's current record must name the same row. The
    // buttons act on the dataset's current record.
    EXPECT_EQ(view()->focusedRecord(), w->dsLogQuorvela->recNo());
}

TEST_F(WithInvoices, TheJsonViewWritesTheStoredTextWithBomAndCrLf) {
    const std::string id = q("select max(id_fact) from log_quorvela");
    focusId(id);
    click(w->Button2);
    // The second write must replace the file, not append to it. The content check below would fail
    // if the file held two copies.
    click(w->Button2);   // the same file again, replaced
    const QString path = config.path() + "/" + QString::fromStdString(id) + ".json";
    EXPECT_EQ(opened, QStringList({path, path}));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray expected =
        QByteArray("\xEF\xBB\xBF") + QByteArray::fromStdString(q("select fact_c_json from log_quorvela where id_fact = " + id)) +
        QByteArray("\r\n");
    EXPECT_EQ(f.readAll(), expected);
    // The file is written without opening the second dataset.
    EXPECT_FALSE(w->dsLogQuorvelaUnu->isActive());

    // A row whose JSON is null still writes a file, holding only the byte order mark and the line
    // end.
    q("insert into log_quorvela (id_fact, api_end_point, fact_c_json) values (5, 'B2C', null)");
    click(w->ButtonFactPreluate);
    focusId("5");
    click(w->Button2);
    QFile empty(config.path() + "/5.json");
    ASSERT_TRUE(empty.open(QIODevice::ReadOnly));
    EXPECT_EQ(empty.readAll(), QByteArray("\xEF\xBB\xBF\r\n"));
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(WithInvoices, AnUnwritableJsonFileIsReported) {
    const std::string id = q("select max(id_fact) from log_quorvela");
    focusId(id);
    // A folder with the file's name makes opening it for writing fail. This checks that the
    // failure is reported as exactly one message.
    QDir(config.path()).mkdir(QString::fromStdString(id) + ".json");   // a folder where the file should go
    click(w->Button2);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("Nu pot scrie fisierul")) << messages[0].toStdString();
}

TEST_F(WithInvoices, AnInvoiceWhoseFieldsCannotBeReadIsListedWithThemEmpty) {
    // A day that does not exist, a number that is an object, a buyer holding \u0000: the list opens, those
    // cells are empty, every other row and cell is as before; moving it says which field and what it holds.
    const std::string odd = "{\"invoiceId\": 7, \"header\": {\"generalInformation\": {\"invoiceDate\": \"2025-13-45\", "
                            "\"invoiceNumber\": {\"n\": 1}}, \"buyerInformation\": {\"buyerName\": \"A\\u0000B\"}}}";
    // The odd invoice goes in through the same stored function a fetch uses, on the B2C channel.
    // It then sits beside the fixture's three rows.
    q("select * from o_quorvela_log_ins('{\"status\": true, \"invoices\": [" + odd + "]}', 'B2C')");
    click(w->ButtonFactPreluate);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    ASSERT_EQ(w->dsLogQuorvela->recordCount(), 4);
    focusId("7");
    for (const char* field : {"data_doc_json", "nr_doc_json", "partener_json"})
        EXPECT_TRUE(w->dsLogQuorvela->fieldByName(field).isNull()) << field;
    // Column 0 is id_fact, so this reads each row's id. Every row but id 7 must keep its invoice
    // number.
    for (int r = 0; r < 4; ++r)
        if (w->dsLogQuorvela->rawValue(r, 0) != "7") {
            EXPECT_FALSE(w->dsLogQuorvela->isNull(r, w->dsLogQuorvela->fieldIndex("nr_doc_json")));
        }

    click(w->ButtonMutaFactCurenta);
    // Of the odd fields, the date is the one the refusal names, and it is quoted as received.
    EXPECT_EQ(q("select err_la_import from log_quorvela where id_fact = 7"),
              "Data facturii (invoiceDate) nu este o data valida (aaaa-ll-zz): \"2025-13-45\"");
    EXPECT_EQ(current("id_fact"), "7");
    EXPECT_EQ(current("err_la_import").toStdString(), q("select err_la_import from log_quorvela where id_fact = 7"));
    click(w->Button2);   // the JSON view still writes it, as received
    QFile f(config.path() + "/7.json");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("\xEF\xBB\xBF") + QByteArray::fromStdString(odd) + QByteArray("\r\n"));
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

TEST_F(ImportWindow, AnIdBothChannelsUseStaysWithItsChannel) {
    // Two invoices under id 7, one per channel. Every step that acts on "the current row" must act on the
    // B2C one once it is focused: refresh, the JSON view, the transfer.
    auto invoiceOf = [](const char* number) {
        return std::string("{\"invoiceId\": 7, \"header\": {\"generalInformation\": {\"invoiceNumber\": \"") + number +
               "\", \"invoiceDate\": \"2025-07-01\"}, \"buyerInformation\": {\"buyerName\": \"Alfa\"}}, "
               "\"lines\": [{\"netAmount\": 1, \"vatAmount\": 0}], \"totals\": {\"netAmount\": 1, \"vatAmount\": 0, "
               "\"grossAmount\": 1}}";
    };
    // Both invoices use id 7 and differ only by channel and number. Only the number shows which
    // channel's row an action used.
    q("select * from o_quorvela_log_ins('{\"status\": true, \"invoices\": [" + invoiceOf("QVB-7") + "]}', 'B2B')");
    q("select * from o_quorvela_log_ins('{\"status\": true, \"invoices\": [" + invoiceOf("QVC-7") + "]}', 'B2C')");
    click(w->ButtonFactPreluate);
    ASSERT_EQ(w->dsLogQuorvela->recordCount(), 2);
    int b2c = -1;
    for (int r = 0; r < 2; ++r)
        if (w->dsLogQuorvela->rawValue(r, w->dsLogQuorvela->fieldIndex("api_end_point")) == "B2C") b2c = r;
    view()->focusRecord(b2c);

    // The refresh must find the focused row again by id and channel together. An id-only lookup
    // could land on the B2B row.
    click(w->ButtonFactPreluate);
    EXPECT_EQ(current("api_end_point"), "B2C");
    click(w->Button2);
    QFile f(config.path() + "/7.json");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file is named by id alone. Only its content shows which channel's text was written.
    EXPECT_TRUE(f.readAll().contains("QVC-7"));
    click(w->ButtonMutaFactCurenta);
    // Exactly one document exists, and it carries the B2C channel and number.
    EXPECT_EQ(q("select api_end_point || ' ' || nr_doc from doc"), "B2C QVC-7");
    EXPECT_EQ(current("api_end_point"), "B2C");
    EXPECT_EQ(current("nr_doc_qem"), "QVC-7");
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

TEST_F(WithInvoices, ASingleMoveReadsItsRowsNotTheList) {
    // Another log row carries the same date and number as the one moved: the new document shows on both at
    // once, and the list is never read whole.
    const std::string id = q("select max(id_fact) from log_quorvela");
    // Row (5, B2C) copies the newest invoice's JSON, so it has the same date and number. A
    // document made for the newest invoice therefore matches it too.
    q("insert into log_quorvela (id_fact, api_end_point, fact_c_json) select 5, 'B2C', fact_c_json from log_quorvela "
      "where id_fact = " + id);
    click(w->ButtonFactPreluate);
    ASSERT_EQ(w->dsLogQuorvela->recordCount(), 4);
    focusId(id);
    int wholeReads = 0;
    // Each full reopen of the list's dataset emits opened. A count of zero shows that the move
    // updated only the affected rows in place.
    QObject::connect(w->dsLogQuorvela, &qv::pg::Query::opened, [&] { ++wholeReads; });
    click(w->ButtonMutaFactCurenta);
    EXPECT_EQ(wholeReads, 0);
    EXPECT_EQ(current("id_fact").toStdString(), id);
    EXPECT_FALSE(w->dsLogQuorvela->fieldByName("nr_doc_qem").isNull());
    // rowsOfKey finds the other row by (id, channel). Its document column must already show the
    // new document, with the same number the grid displays for the moved row.
    const int five = w->dsLogQuorvela->rowsOfKey({std::string("5"), std::string("B2C")}).at(0);
    EXPECT_FALSE(w->dsLogQuorvela->isNull(five, w->dsLogQuorvela->fieldIndex("nr_doc_qem")));
    EXPECT_EQ(view()->displayText(five, view()->columnIndex("nr_doc_qem")), current("nr_doc_qem"));
}

TEST_F(WithInvoices, MoveAllJudgesEachRowOnItsStateWhenItsTurnComes) {
    // Row 5 repeats the date and number of the newest invoice, so moving that one puts row 5 in QEM too; the
    // oldest invoice gets its document from another clerk while the loop runs. Neither is refused.
    const std::string newest = q("select max(id_fact) from log_quorvela");
    const std::string oldest = q("select min(id_fact) from log_quorvela");
    q("insert into log_quorvela (id_fact, api_end_point, fact_c_json) select 5, 'B2C', fact_c_json from log_quorvela "
      "where id_fact = " + newest);
    click(w->ButtonFactPreluate);
    bool otherClerk = false;
    QList<bool> lockedDuringLoop;
    // The slot runs on every change to the log while the loop is moving. Each run types into the
    // filter row and checks that the grid's layout is locked and the number of shown rows has not
    // moved.
    QObject::connect(w->Memo1, &QPlainTextEdit::textChanged, [&] {
        if (!w->isMovingAll()) return;
        // What a clerk might type into the filter row meanwhile changes nothing the loop works through.
        const int shown = view()->filteredRecordCount();
        if (QLineEdit* filter = view()->filterEditor(view()->columnIndex("nr_doc_json"))) QTest::keyClicks(filter, "zzz");
        lockedDuringLoop << (view()->isLayoutLocked() && view()->filteredRecordCount() == shown);
        if (otherClerk) return;
        otherClerk = true;
        // On the first log change only, a document for the oldest invoice is written straight
        // through the stored function. This acts as another clerk, behind the loop's back.
        q("select o_quorvela_fact_ins('contabil', " + oldest + ", 'B2B')");
    });
    click(w->ButtonMutaToateFacturile);
    ASSERT_TRUE(otherClerk);
    // There are three documents: the two the loop moved and the one the other clerk added. The
    // extra row shares a document with the newest invoice.
    EXPECT_EQ(q("select count(*) from doc"), "3");
    EXPECT_EQ(q("select count(*) from log_quorvela where err_la_import is not null"), "0");
    EXPECT_EQ(logLines().filter("Eroare").size(), 0) << logLines().join('\n').toStdString();
    // Only two rows are moved by the loop. The other two already have a document when their turn
    // comes, so they are skipped rather than refused or moved twice.
    EXPECT_EQ(logLines().filter("S-a importat").size(), 2);
    EXPECT_FALSE(lockedDuringLoop.isEmpty());
    EXPECT_FALSE(lockedDuringLoop.contains(false));
    EXPECT_FALSE(view()->isLayoutLocked());
    // Every row shows its document when the loop ends, without a manual refresh.
    for (int r = 0; r < w->dsLogQuorvela->recordCount(); ++r)
        EXPECT_FALSE(w->dsLogQuorvela->isNull(r, w->dsLogQuorvela->fieldIndex("nr_doc_qem")));
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

TEST_F(WithInvoices, MoveAllSkipsARowThatLeftTheListAndMovesNoOtherInItsPlace) {
    const std::string oldest = q("select min(id_fact) from log_quorvela");
    bool removed = false;
    QObject::connect(w->Memo1, &QPlainTextEdit::textChanged, [&] {
        if (!w->isMovingAll() || removed) return;
        removed = true;
        // On the first log change, the oldest invoice is deleted from the table, and a refresh is
        // pressed while the loop still runs.
        q("delete from log_quorvela where id_fact = " + oldest);
        press(w->ButtonFactPreluate);   // waits while the loop runs: the row is simply gone when its turn comes
    });
    click(w->ButtonMutaToateFacturile);
    ASSERT_TRUE(removed);
    // Only the two invoices still in the table are moved. The loop must not move a different row
    // in the deleted one's place.
    EXPECT_EQ(q("select count(*) from doc"), "2");
    EXPECT_EQ(logLines().last().toStdString(),
              "Factura cu idFact \"" + oldest + "\" (B2B) nu mai este in lista; nu a fost mutata");
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

TEST_F(WithInvoices, MoveCurrentRecordsARefusalAndClearsItOnSuccess) {
    const std::string id = q("select max(id_fact) from log_quorvela");
    focusId(id);
    // The user name does not exist on the server side, so the move is refused. The reason is
    // stored on the row, logged, and shown in the grid.
    dmCon->glUser = QStringLiteral("nimeni");
    click(w->ButtonMutaFactCurenta);
    const std::string refusal = q("select err_la_import from log_quorvela where id_fact = " + id);
    EXPECT_EQ(refusal, "Utilizatorul \"nimeni\" nu exista in QEM");
    EXPECT_EQ(logLines().last().toStdString(), "Eroare import idFact \"" + id + "\" - " + refusal);
    EXPECT_EQ(current("err_la_import").toStdString(), refusal);
    EXPECT_EQ(current("id_fact").toStdString(), id);

    dmCon->glUser = QStringLiteral("contabil");
    click(w->ButtonMutaFactCurenta);
    EXPECT_EQ(logLines().last().toStdString(), "S-a importat factura cu idFact \"" + id + "\"");
    // A success after a refusal clears the error to an empty string, not null. The coalesce tells
    // the two apart.
    EXPECT_EQ(q("select coalesce(err_la_import, '<null>') from log_quorvela where id_fact = " + id), "");
    EXPECT_EQ(q("select count(*) from doc where id_fact = " + id), "1");
    EXPECT_EQ(current("id_fact").toStdString(), id);
    EXPECT_FALSE(w->dsLogQuorvela->fieldByName("nr_doc_qem").isNull());

    click(w->ButtonMutaFactCurenta);
    // A third move of an invoice that already has a document is stopped with a message and makes
    // no second document.
    EXPECT_EQ(messages, QStringList{"Factura exista in QEM."});
    EXPECT_EQ(q("select count(*) from doc"), "1");

    // A first-time success leaves a null error alone.
    const std::string other = q("select min(id_fact) from log_quorvela");
    focusId(other);
    click(w->ButtonMutaFactCurenta);
    EXPECT_EQ(q("select coalesce(err_la_import, '<null>') from log_quorvela where id_fact = " + other), "<null>");
}

TEST_F(WithInvoices, MoveAllSkipsMovedInvoicesAndKeepsTheButtonsAwayMeanwhile) {
    // The middle invoice is already in QEM.
    const std::string middle = q("select id_fact from log_quorvela order by id_fact offset 1 limit 1");
    focusId(middle);
    click(w->ButtonMutaFactCurenta);
    const int before = int(logLines().size());

    QList<bool> enabledDuringLoop;
    // This records, at every log line during the loop, whether any of the three action buttons was
    // enabled. All the entries must be false.
    QObject::connect(w->Memo1, &QPlainTextEdit::textChanged, [&] {
        if (w->isMovingAll())
            enabledDuringLoop << (w->ButtonPreiaFactQuorvela->isEnabled() || w->ButtonMutaFactCurenta->isEnabled() ||
                                  w->ButtonMutaToateFacturile->isEnabled());
    });
    click(w->ButtonMutaToateFacturile);
    const QStringList lines = logLines().mid(before);
    // The expected order is descending id without the middle invoice, which is the list's order.
    // It gives the two lines the loop should write, in turn.
    const std::string ids = q("select string_agg(id_fact::text, ',' order by id_fact desc) from log_quorvela where "
                              "id_fact <> " + middle);
    const QStringList moved = QString::fromStdString(ids).split(',');
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], "S-a importat factura cu idFact \"" + moved[0] + "\"");
    EXPECT_EQ(lines[1], "S-a importat factura cu idFact \"" + moved[1] + "\"");
    EXPECT_EQ(q("select count(*) from doc"), "3");
    // Three documents with three distinct ids means no invoice was moved twice.
    EXPECT_EQ(q("select count(distinct id_fact) from doc"), "3");
    EXPECT_FALSE(enabledDuringLoop.isEmpty());
    EXPECT_FALSE(enabledDuringLoop.contains(true));
    EXPECT_TRUE(w->ButtonPreiaFactQuorvela->isEnabled());
    EXPECT_TRUE(w->ButtonMutaToateFacturile->isEnabled());
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    for (int r = 0; r < w->dsLogQuorvela->recordCount(); ++r)
        EXPECT_FALSE(w->dsLogQuorvela->isNull(r, w->dsLogQuorvela->fieldIndex("nr_doc_qem")));
}

TEST_F(WithInvoices, AListReadWholeDuringMoveAllShiftsNoInvoice) {
    // Mid-loop the user asks to read the list again, and a newer invoice has arrived meanwhile. The loop goes
    // on with the invoices it started with, each once.
    const std::string snapshot = q("select string_agg(id_fact::text, ',' order by id_fact desc) from log_quorvela");
    bool reread = false;
    QObject::connect(w->Memo1, &QPlainTextEdit::textChanged, [&] {
        if (!w->isMovingAll() || reread) return;
        reread = true;
        q("insert into log_quorvela (id_fact, api_end_point, fact_c_json) values (999999999, 'B2C', '{}')");
        // The new invoice, 999999999, arrives while the loop runs. It must not be moved by this
        // loop, and no started invoice may be skipped or repeated.
        press(w->ButtonFactPreluate);   // waits until the loop is done
    });
    click(w->ButtonMutaToateFacturile);
    ASSERT_TRUE(reread);
    EXPECT_EQ(q("select string_agg(id_fact::text, ',' order by id_fact desc) from doc"), snapshot);
    EXPECT_EQ(logLines().filter("S-a importat").size(), 3);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

TEST_F(WithInvoices, MoveAllMovesOnlyTheFilteredInvoices) {
    const std::string id = q("select min(id_fact) from log_quorvela");
    const std::string nr = q("select fact_c_json::json->'header'->'generalInformation'->>'invoiceNumber' from "
                             "log_quorvela where id_fact = " + id);
    // The filter is given the number in lower case. The assertion below needs it to match exactly
    // that one row, and only that row is moved.
    view()->setFilterText(view()->columnIndex("nr_doc_json"), QString::fromStdString(nr).toLower());
    ASSERT_EQ(view()->filteredRecordCount(), 1);
    click(w->ButtonMutaToateFacturile);
    EXPECT_EQ(q("select string_agg(id_fact::text, ',') from doc"), id);
}

TEST_F(WithInvoices, MoveAllStopsAfterTheCurrentInvoiceWhenAsked) {
    QObject::connect(w->Memo1, &QPlainTextEdit::textChanged, [&] {
        // The stop button is pressed at the first log line, so the loop ends after the invoice
        // under way. That leaves one document.
        if (w->isMovingAll() && w->ButtonOpresteMutarea->isVisible()) press(w->ButtonOpresteMutarea);
    });
    click(w->ButtonMutaToateFacturile);
    EXPECT_EQ(q("select count(*) from doc"), "1");
    EXPECT_EQ(logLines().last(), "Mutarea a fost oprita de utilizator.");
    EXPECT_FALSE(w->ProgressMutaToate->isVisible());
}

TEST_F(ImportWindow, MoveAllRecordsRefusalsAndGoesOn) {
    // Every second invoice is refused by the simulator, so four invoices end as two moved and two
    // refused.
    qvtest::Simulator sim({"--b2b-count", "4", "--b2c-count", "0", "--refuse-every", "2"});
    useBackOffice(sim);
    click(w->ButtonPreiaFactQuorvela);
    click(w->ButtonMutaToateFacturile);
    EXPECT_EQ(q("select count(*) from doc"), "2");
    EXPECT_EQ(q("select count(*) from log_quorvela where err_la_import <> ''"), "2");
    // No refused invoice may also have a document.
    EXPECT_EQ(q("select count(*) from log_quorvela l where err_la_import <> '' and exists "
                "(select 1 from doc d where d.id_fact = l.id_fact)"),
              "0");
    EXPECT_EQ(logLines().filter("Eroare import idFact").size(), 2);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(ImportWindow, MoveAllFollowsTheGroupedOrderAndSkipsGroupRows) {
    qvtest::Simulator sim({"--b2b-count", "2", "--b2c-count", "2"});
    useBackOffice(sim);
    click(w->ButtonPreiaFactQuorvela);
    // The list puts B2C first (higher ids); grouped by channel, B2B comes first.
    view()->groupByColumn(view()->columnIndex("api_end_point"));
    QStringList shown;
    for (int row : view()->records()) shown << QString::fromUtf8(w->dsLogQuorvela->rawValue(row, 0).data());
    ASSERT_EQ(shown.size(), 4);
    ASSERT_LT(shown.first().toLongLong(), shown.last().toLongLong());   // B2B's group first
    const int before = int(logLines().size());
    click(w->ButtonMutaToateFacturile);
    QStringList moved;
    // Each move line quotes the id between its first pair of double quotes, so section('"', 1, 1)
    // extracts it.
    for (const QString& line : logLines().mid(before)) moved << line.section('"', 1, 1);
    // The loop follows the rows in the order the grid shows them. Group header rows are not
    // records, so they are never tried.
    EXPECT_EQ(moved, shown);
    EXPECT_EQ(q("select count(*) from doc"), "4");
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

TEST_F(ImportWindow, TheDatabaseGoingAwayEndsMoveAllWithoutLosingOrDoublingAnything) {
    qvtest::Simulator sim({"--b2b-count", "5", "--b2c-count", "0"});
    useBackOffice(sim);
    click(w->ButtonPreiaFactQuorvela);
    int imported = 0;
    bool cut = false;
    QObject::connect(w->Memo1, &QPlainTextEdit::textChanged, [&] {
        // Only lines ending in a double quote count, which are the success lines that end with the
        // quoted id. The cut falls after the second move.
        if (!w->isMovingAll() || cut || !w->Memo1->toPlainText().endsWith('"')) return;
        if (++imported < 2) return;
        cut = true;
        // Refusing new connections and ending the existing ones means that any reconnect during
        // the loop fails as well.
        qvtest::adminExec(db->server(), "postgres",
                          "alter database " + db->name() + " allow_connections false; "
                          "select pg_terminate_backend(pid) from pg_stat_activity where datname = '" + db->name() + "'");
    });
    click(w->ButtonMutaToateFacturile);
    ASSERT_TRUE(cut);
    // The loop ends with one message, and "move all" is offered again.
    EXPECT_EQ(messages.size(), 1) << messages.join('\n').toStdString();
    EXPECT_TRUE(w->ButtonMutaToateFacturile->isEnabled());

    qvtest::adminExec(db->server(), "postgres", "alter database " + db->name() + " allow_connections true");
    messages.clear();
    // After connections are allowed again, a second run must finish the rest. Five documents with
    // five distinct ids means nothing was lost or moved twice across the cut.
    click(w->ButtonMutaToateFacturile);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_EQ(q("select count(*) from doc"), "5");
    EXPECT_EQ(q("select count(distinct id_fact) from doc"), "5");
}

}  // namespace

namespace {

TEST_F(ImportWindow, TheWindowRepaintsAndTakesOpresteDuringASlowFetch) {
    // A back office that trickles its answer a byte at a time: the window goes on painting, shows how much
    // came, and "Opreste" ends the run with nothing of that answer stored.
    qvtest::Simulator sim({"--trickle", "200", "--b2b-count", "5"});
    useBackOffice(sim);
    // PaintCounter counts paint events on the log's viewport. The 100 ms timer asks for a repaint,
    // and that repaint happens only while the event loop keeps running during the fetch.
    PaintCounter counter(w->Memo1->viewport());
    QTimer repaint;
    QObject::connect(&repaint, &QTimer::timeout, w, [this] { w->Memo1->viewport()->update(); });
    int paintsWhileFetching = -1;
    QString shown;
    // After 1.5 s, in the middle of the fetch, the state is captured and the stop button is
    // clicked from inside the event loop.
    QTimer::singleShot(1500, w, [&] {
        shown = w->LabelPreluare->isVisible() ? w->LabelPreluare->text() : QString();
        paintsWhileFetching = counter.paints;
        EXPECT_TRUE(w->isFetching());
        EXPECT_TRUE(w->ButtonOpresteMutarea->isVisible());
        EXPECT_FALSE(w->ButtonPreiaFactQuorvela->isEnabled());
        click(w->ButtonOpresteMutarea);
    });
    repaint.start(100);
    const auto started = std::chrono::steady_clock::now();
    click(w->ButtonPreiaFactQuorvela);
    repaint.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
    // In 1.5 s at one request per 100 ms, up to about 15 paints are possible. More than 3 shows
    // the window did not freeze while waiting.
    EXPECT_GT(paintsWhileFetching, 3);
    EXPECT_TRUE(shown.startsWith("Preluare B2B: ") && shown.endsWith(" primiti")) << shown.toStdString();
    EXPECT_EQ(logLines(), (QStringList{"Incepe preluarea facturilor B2B...",
                                       "Preluarea facturilor B2B a fost oprita de utilizator; nu s-a salvat nimic din "
                                       "raspunsul ei"}));
    // The partial answer is discarded, so no row is stored.
    EXPECT_EQ(q("select count(*) from log_quorvela"), "0");
    EXPECT_TRUE(w->dsLogQuorvela->isActive());
    EXPECT_TRUE(w->ButtonPreiaFactQuorvela->isEnabled());
    EXPECT_FALSE(w->ButtonOpresteMutarea->isVisible());
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

TEST_F(ImportWindow, ACallPastItsDeadlineSaysSoAndTheOtherChannelStillRuns) {
    qvtest::Simulator sim({"--trickle", "300"});
    useBackOffice(sim);
    // The deadline of 2 s applies to each call, so both channels overrun it. Each still logs its
    // own error, with the limit in seconds.
    fProc_Quorvela->setDeadline(std::chrono::seconds(2));
    click(w->ButtonPreiaFactQuorvela);
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
    for (int i : {1, 4}) {
        EXPECT_TRUE(lines[i].startsWith(i == 1 ? "Eroare preluare B2B = REST request failed: " : "Eroare preluare B2C = "))
            << lines[i].toStdString();
        EXPECT_TRUE(lines[i].endsWith("(raspunsul nu s-a incheiat in limita de 2 s a unui apel)")) << lines[i].toStdString();
    }
    EXPECT_EQ(q("select count(*) from log_quorvela"), "0");
}

TEST_F(ImportWindow, ClosingTheMainWindowStopsTheFetchAndEndsTheProgram) {
    // The import window stays open; the main window's close box ends the program all the same, once the
    // call under way has given up.
    qvtest::Simulator sim({"--trickle", "200"});
    useBackOffice(sim);
    fMenuQuorvela->show();
    // The fetch starts from a zero-delay timer, so it runs inside QApplication::exec() below. The
    // main window's close then arrives through that event loop.
    QTimer::singleShot(0, w, [this] { click(w->ButtonPreiaFactQuorvela); });
    QTimer::singleShot(1000, fMenuQuorvela, [] { fMenuQuorvela->close(); });
    QTimer watchdog;   // a program that does not end fails the test instead of hanging it
    watchdog.setSingleShot(true);
    // The watchdog exits with 7 after 20 s, so a program that never ends fails the exec() check
    // instead of hanging.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    watchdog.start(20000);
    // A return of 0 means the close of the main window ended the program in the normal way.
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(logLines().contains("Preluarea facturilor B2B a fost oprita de utilizator; nu s-a salvat nimic din "
                                    "raspunsul ei"))
        << logLines().join('\n').toStdString();
    EXPECT_EQ(q("select count(*) from log_quorvela"), "0");
    EXPECT_FALSE(w->isFetching());
}

TEST_F(ImportWindow, ClosingTheMainWindowDuringMoveAllEndsAfterTheInvoiceUnderWay) {
    qvtest::Simulator sim({"--b2b-count", "30", "--b2c-count", "0"});
    useBackOffice(sim);
    click(w->ButtonPreiaFactQuorvela);
    ASSERT_EQ(w->dsLogQuorvela->recordCount(), 30);
    fMenuQuorvela->show();
    bool closed = false;
    QObject::connect(w->Memo1, &QPlainTextEdit::textChanged, w, [&] {
        // The main window is closed once the first invoice has been moved during the loop.
        if (!w->isMovingAll() || closed || !w->Memo1->toPlainText().contains("S-a importat")) return;
        closed = true;
        fMenuQuorvela->close();
    });
    // As above, the loop starts from inside the event loop that the close must end.
    QTimer::singleShot(0, w, [this] { click(w->ButtonMutaToateFacturile); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    watchdog.start(60000);
    EXPECT_EQ(QApplication::exec(), 0);
    ASSERT_TRUE(closed);
    // Every invoice the log says moved has its document, and no more than those: nothing half done.
    const int moved = int(logLines().filter("S-a importat").size());
    EXPECT_LT(moved, 30);
    // Every success line in the log has its document, and there are fewer than 30. So the loop
    // stopped early, and no invoice was left half moved.
    EXPECT_EQ(q("select count(*) from doc"), std::to_string(moved));
    EXPECT_FALSE(w->isMovingAll());
}

TEST_F(WithInvoices, AnInvoiceAnotherClerkIsMovingIsRefusedSoonAndNotRecordedAgainstIt) {
    const std::string id = q("select max(id_fact) from log_quorvela");
    focusId(id);
    // A second session holds the invoice's log row with FOR UPDATE, as a clerk in the middle of
    // moving it would.
    PGconn* other = PQconnectdb(db->conninfo("prefer").c_str());
    ASSERT_EQ(PQstatus(other), CONNECTION_OK);
    PQclear(PQexec(other, "BEGIN"));
    PQclear(PQexec(other, ("SELECT 1 FROM log_quorvela WHERE id_fact = " + id + " FOR UPDATE").c_str()));

    const auto started = std::chrono::steady_clock::now();
    click(w->ButtonMutaFactCurenta);
    // The move must give up within 15 s rather than wait for the other session's lock.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(logLines().last().toStdString(),
              "Eroare import idFact \"" + id + "\" - Factura cu idFact " + id +
                  " este mutata chiar acum de alt utilizator; incercati din nou peste cateva momente");
    // The refusal is logged, but the row's error stays null. A clash with another clerk is not
    // stored as a fault of the invoice.
    EXPECT_EQ(q("select coalesce(err_la_import, '<null>') from log_quorvela where id_fact = " + id), "<null>");
    EXPECT_EQ(q("select count(*) from doc"), "0");
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();

    // Rolling back releases the lock. The same move then succeeds.
    PQclear(PQexec(other, "ROLLBACK"));
    PQfinish(other);
    click(w->ButtonMutaFactCurenta);
    EXPECT_EQ(logLines().last().toStdString(), "S-a importat factura cu idFact \"" + id + "\"");
}

TEST_F(WithInvoices, ASilentDatabaseIsWaitedForWithOpresteAndTheWindowRepaints) {
    // Between the program and the server, a relay that can go silent (a server that stopped answering while
    // its connection stays up) or vanish (a server stopped at once).
    qvtest::TcpProxy proxy(db->server().host, db->server().port);
    dmCon->conQem->setPort(proxy.port());
    // The grace of 1 s and the connect timeout of 2 s appear in the two expected messages below.
    dmCon->conQem->setCancelGrace(std::chrono::seconds(1));
    dmCon->conQem->setConnectTimeout(2);
    // The first read through the relay opens the list normally, with the fixture's three rows.
    click(w->ButtonFactPreluate);
    ASSERT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();

    PaintCounter counter(w->Memo1->viewport());
    QTimer repaint;
    QObject::connect(&repaint, &QTimer::timeout, w, [this] { w->Memo1->viewport()->update(); });
    repaint.start(100);
    // The clerk gives up on the wait once Opreste is offered (it is, after a second).
    QTimer clerk;
    QObject::connect(&clerk, &QTimer::timeout, w, [this] {
        // Clicking only when the button is visible, every 200 ms, acts as a clerk who gives up on
        // the wait.
        if (w->ButtonOpresteMutarea->isVisible()) click(w->ButtonOpresteMutarea);
    });
    clerk.start(200);
    struct Case {
        const char* what;
        bool connected;   // the connection was open before the server went silent
        QString message;
    };
    // The order of the cases matters. The first case ends by closing the connection, so the second
    // case's refresh must reconnect, and it meets the silence at connect time.
    const Case cases[] = {
        {"silent while connected", true,
         "The statement was stopped; the database server did not confirm it in 1 s, so the connection to it was "
         "closed."},
        {"silent at connecting", false,
         QString::fromStdString("Serverul bazei de date (" + db->server().host + ":" + std::to_string(proxy.port()) +
                                ") nu a raspuns in 2 s la conectare.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        proxy.resume();
        messages.clear();
        // Connected: the list's read reaches the server and waits behind another session's lock, and the
        // server goes silent while it waits.
        PGconn* other = nullptr;
        QTimer silencer;
        if (c.connected) {
            other = PQconnectdb(db->conninfo("prefer").c_str());
            ASSERT_EQ(PQstatus(other), CONNECTION_OK);
            PQclear(PQexec(other, "BEGIN"));
            // The exclusive lock makes the list's read wait on the server. The relay is silenced
            // during that wait, so the silence falls in the middle of a statement.
            PQclear(PQexec(other, "LOCK TABLE log_quorvela IN ACCESS EXCLUSIVE MODE"));
            QObject::connect(&silencer, &QTimer::timeout, w, [&] {
                // This query runs on the test's own connection, not through the relay. It polls
                // every 20 ms until some session is seen waiting on a lock.
                if (q("select count(*) from pg_stat_activity where datname = current_database() and "
                  "wait_event_type = 'Lock'") == "0") return;
                proxy.silence();
                silencer.stop();
            });
            silencer.start(20);
        } else {
            proxy.silence();
        }
        const int paintsBefore = counter.paints;
        const auto started = std::chrono::steady_clock::now();
        click(w->ButtonFactPreluate);
        // The lock is released only after the click returns, so it cannot end the wait early.
        if (other) {
            PQclear(PQexec(other, "ROLLBACK"));
            PQfinish(other);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
        EXPECT_GT(counter.paints - paintsBefore, 5);
        EXPECT_EQ(messages.join(QLatin1Char(10)).toStdString(), c.message.toStdString());
        // A failed refresh leaves the three rows already on screen in place.
        EXPECT_EQ(w->dsLogQuorvela->recordCount(), 3);   // the rows on screen stay
        // Processing events lets the stop button's hiding take effect before it is checked.
        QApplication::processEvents();
        EXPECT_FALSE(w->ButtonOpresteMutarea->isVisible());   // offered for that statement only
    }
    clerk.stop();
    repaint.stop();

    // Vanished: a move fails with the server's own words and changes nothing; back, everything works.
    proxy.resume();
    // Cutting drops the relay's connections outright. The move fails with a single message and
    // creates no document, and after the relay resumes the same move succeeds.
    proxy.cut();
    messages.clear();
    click(w->ButtonMutaFactCurenta);
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(q("select count(*) from doc"), "0");
    proxy.resume();
    messages.clear();
    click(w->ButtonMutaFactCurenta);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_EQ(q("select count(*) from doc"), "1");
}

}  // namespace

namespace {

TEST_F(ImportWindow, TheProgramsConnectionEndedMidFetchSaysSoAndTheNextFetchLosesNothing) {
    // Slow enough that the run's first line reaches the window before the back office answers.
    qvtest::Simulator sim({"--b2b-count", "3", "--b2c-count", "2", "--slow", "1000"});
    useBackOffice(sim);
    // The run's connection (the worker's), ended by the server's administrator while the back office is asked.
    bool ended = false;
    QObject::connect(w->Memo1, &QPlainTextEdit::textChanged, w, [&] {
        // The first log line marks the point where the worker's connection has started the B2B run
        // and is waiting on the slow back office.
        if (ended || !w->Memo1->toPlainText().startsWith("Incepe preluarea facturilor B2B")) return;
        ended = true;
        // Only sessions named wQuorvela in this database are ended. The window's and the test's
        // own connections are untouched.
        qvtest::adminExec(db->server(), "postgres",
                          "select pg_terminate_backend(pid) from pg_stat_activity where application_name = 'wQuorvela' "
                          "and datname = '" + db->name() + "'");
    });
    click(w->ButtonPreiaFactQuorvela);
    ASSERT_TRUE(ended);
    // The channel whose answer was being stored says it failed and why, in its summary too; the next
    // channel runs on a new connection.
    const QString log = w->Memo1->toPlainText();
    // Depending on timing, either the server's termination text or the client library's
    // connection-closed text is reported. The pattern accepts both.
    EXPECT_TRUE(log.contains(QRegularExpression("Eroare preluare B2B = .*(terminating connection due to administrator "
                                                "command|closed unexpectedly)")))
        << log.toStdString();
    EXPECT_TRUE(log.contains("Rezumat preluare B2B: preluarea a esuat")) << log.toStdString();
    // B2C still finishes, on a new connection.
    EXPECT_TRUE(log.contains("Sfarsit preluare facturi B2C")) << log.toStdString();
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_TRUE(w->ButtonPreiaFactQuorvela->isEnabled());

    messages.clear();
    click(w->ButtonPreiaFactQuorvela);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    // A fresh fetch brings the table to 3 + 2 = 5 invoices without duplicates. Whatever B2B lost
    // to the cut is fetched again.
    EXPECT_EQ(q("select count(*) from log_quorvela"), "5");
    EXPECT_EQ(q("select count(*) - count(distinct (id_fact, api_end_point)) from log_quorvela"), "0");
}

}  // namespace

namespace {

TEST_F(WithInvoices, ADoubleClickCtrlEnterOrTheRowsMenuOpensTheInvoiceOfThatRow) {
    auto viewOpen = [this] {
        auto* v = w->findChild<QWidget*>(QStringLiteral("fFacturaQuorvela"));
        return v && v->isVisible();
    };
    const QRect cell = view()->cellRect(1, view()->columnIndex("nr_doc_json"));
    // A double click on row 1's invoice-number cell should open that row's invoice view.
    QTest::mouseDClick(view()->viewport(), Qt::LeftButton, {}, cell.center());
    // The view opens through queued work, so the test waits until the program is idle before
    // checking.
    qvtest::waitProgramIdle();
    EXPECT_TRUE(viewOpen());
    // The dataset's current record follows the row that was double-clicked.
    EXPECT_EQ(w->dsLogQuorvela->recNo(), view()->focusedRecord());
    // Each opening is followed by a hide, so that the next shortcut's opening is seen afresh and
    // not mistaken for the previous one.
    w->findChild<QWidget*>(QStringLiteral("fFacturaQuorvela"))->hide();

    QTest::keyClick(view(), Qt::Key_Return, Qt::ControlModifier);
    qvtest::waitProgramIdle();
    EXPECT_TRUE(viewOpen());
    w->findChild<QWidget*>(QStringLiteral("fFacturaQuorvela"))->hide();

    // The rows' menu lists the window's own action first.
    ASSERT_FALSE(view()->recordActions().empty());
    // The first of the rows' actions must be the window's own "view invoice" action. Triggering it
    // opens the same view.
    QAction* action = view()->recordActions().front();
    EXPECT_EQ(action->text(), "Vezi factura");
    action->trigger();
    qvtest::waitProgramIdle();
    EXPECT_TRUE(viewOpen());
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

}  // namespace
