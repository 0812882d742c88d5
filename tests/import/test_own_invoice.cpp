// Every action acts on the invoice it started with: whatever a screen reader, a timer, a queued box or a
// deleted row does while a transfer runs, each row ends up holding its own invoice's state, and nothing
// started meanwhile acts at all.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QTimer>

#include <libpq-fe.h>

#include <chrono>
#include <functional>

#include "import_window_fixture.h"

namespace {

class OwnInvoice : public WithInvoices {
protected:
    void SetUp() override {
        WithInvoices::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ids = {q("select max(id_fact) from log_quorvela"), q("select min(id_fact) from log_quorvela")};
        other = PQconnectdb(db->conninfo("prefer").c_str());
        ASSERT_EQ(PQstatus(other), CONNECTION_OK);
    }
    void TearDown() override {
        if (other) PQfinish(other);
        WithInvoices::TearDown();
    }
    std::string otherExec(const std::string& sql) {
        PGresult* r = PQexec(other, sql.c_str());
        std::string v = PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
        PQclear(r);
        return v;
    }
    // Another clerk's transaction holds the invoice's log row: a transfer of it waits until released.
    void holdRow(const std::string& id) {
        otherExec("BEGIN");
        otherExec("SELECT 1 FROM log_quorvela WHERE id_fact = " + id + " FOR UPDATE");
    }
    std::string err(const std::string& id) {
        return q("select coalesce(err_la_import, '<null>') from log_quorvela where id_fact = " + id);
    }
    std::string docs() { return q("select count(*) from doc"); }
    // The view row (as a screen reader counts them) of the invoice with this id.
    int viewRowOf(const std::string& id) {
        const std::vector<int>& records = view()->records();
        for (size_t v = 0; v < records.size(); ++v)
            if (w->dsLogQuorvela->rawValue(records[v], 0) == id) return int(v);
        return -1;
    }
    // What a screen reader does through the accessibility bus: select a row, press a button.
    void selectRowAsAScreenReader(const std::string& id) {
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(view());
        ASSERT_NE(table, nullptr);
        ASSERT_NE(table->tableInterface(), nullptr);
        table->tableInterface()->selectRow(viewRowOf(id));
    }
    void pressAsAScreenReader(QWidget* button) {
        QAccessibleInterface* b = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(b, nullptr);
        b->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    // Runs `step` once, `after` into the wait that the next click starts.
    void during(std::chrono::milliseconds after, std::function<void()> step) {
        QTimer::singleShot(after, w, std::move(step));
    }
    // `step` runs once, as soon as `ready` holds (checked every 20 ms while the test waits).
    void once(std::function<bool()> ready, std::function<void()> step) {
        auto* t = new QTimer(w);
        QObject::connect(t, &QTimer::timeout, w, [t, ready = std::move(ready), step = std::move(step)] {
            if (!ready()) return;
            t->stop();
            t->deleteLater();
            step();
        });
        t->start(20);
    }

    std::vector<std::string> ids;   // [0]: the first invoice of the list, [1]: the last
    PGconn* other = nullptr;
};

TEST_F(OwnInvoice, WhileATransferRunsAScreenReaderSelectsButItsPressesStartNothing) {
    struct Case {
        const char* what;
        bool refused;   // the invoice that waits is refused by QEM once it gets its turn
    };
    const Case cases[] = {{"the transfer that waits succeeds", false}, {"the transfer that waits is refused", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        q("delete from doc; update log_quorvela set err_la_import = null");
        const std::string a = ids[0], b = ids[1];
        if (c.refused)
            q("update log_quorvela set fact_c_json = replace(fact_c_json, nr_doc_json, 'NUMAR-PREA-LUNG-PENTRU-QEM') "
              "where id_fact = " + a);
        click(w->ButtonFactPreluate);
        focusId(a);
        holdRow(a);
        bool sawBusy = false;
        int listReads = 0;
        QObject::connect(w->dsLogQuorvela, &qv::pg::Query::opened, w, [&] { ++listReads; });
        // 300 ms into the transfer: the screen reader selects the other invoice, asks for the list again and
        // presses "move the current invoice"; at 700 ms the other clerk lets go.
        during(std::chrono::milliseconds(300), [&] {
            sawBusy = w->isBusy();
            selectRowAsAScreenReader(b);
            pressAsAScreenReader(w->ButtonFactPreluate);
            pressAsAScreenReader(w->ButtonMutaFactCurenta);
            EXPECT_EQ(current("id_fact").toStdString(), b);   // reading and selecting go on
        });
        during(std::chrono::milliseconds(700), [&] { otherExec("ROLLBACK"); });
        const qsizetype before = logLines().size();
        click(w->ButtonMutaFactCurenta);
        ASSERT_TRUE(sawBusy);
        QTest::qWait(200);

        // The transfer's outcome is on its own invoice, and only there; the presses started nothing.
        const QStringList said = logLines().mid(before);
        ASSERT_EQ(said.size(), 1) << said.join('\n').toStdString();
        if (c.refused) {
            EXPECT_TRUE(said[0].startsWith(QString::fromStdString("Eroare import idFact \"" + a + "\" - ")))
                << said[0].toStdString();
            EXPECT_NE(err(a), "<null>");
        } else {
            EXPECT_EQ(said[0].toStdString(), "S-a importat factura cu idFact \"" + a + "\"");
            EXPECT_EQ(err(a), "<null>");
        }
        EXPECT_EQ(err(b), "<null>");
        EXPECT_EQ(listReads, 0);
        EXPECT_EQ(current("id_fact").toStdString(), b);
        EXPECT_EQ(docs(), c.refused ? "0" : "1");
        EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
        QObject::disconnect(w->dsLogQuorvela, &qv::pg::Query::opened, w, nullptr);
    }
}

TEST_F(OwnInvoice, ARowDeletedAfterTheListWasReadIsSaidToBeGoneAndNoOtherRowIsTouched) {
    // "err_la_import" of every other row is compared before and after.
    auto errors = [this] { return q("select string_agg(id_fact || '=' || coalesce(err_la_import, '-'), ',' "
                                    "order by id_fact) from log_quorvela"); };
    struct Case {
        const char* what;
        bool all;
    };
    for (const Case& c : {Case{"single move", false}, Case{"move all", true}}) {
        SCOPED_TRACE(c.what);
        q("delete from doc; update log_quorvela set err_la_import = 'refuz vechi'");
        click(w->ButtonFactPreluate);
        const std::string gone = ids[0];
        focusId(gone);
        // Deleted by someone else while the transfer's statement is on its way.
        q("delete from log_quorvela where id_fact = " + gone);
        const std::string before = errors();
        const qsizetype lines = logLines().size();
        if (c.all) {
            // "Move all" took the invoice's key with the rest when pressed; its turn finds it gone and skips it.
            click(w->ButtonMutaToateFacturile);
            EXPECT_TRUE(logLines().mid(lines).contains(QString::fromStdString(
                "Factura cu idFact \"" + gone + "\" (B2B) nu mai este in lista; nu a fost mutata")))
                << logLines().mid(lines).join('\n').toStdString();
            EXPECT_EQ(docs(), "2");
        } else {
            click(w->ButtonMutaFactCurenta);
            const QStringList said = logLines().mid(lines);
            EXPECT_EQ(said.last().toStdString(), "Factura cu idFact \"" + gone + "\" (B2B) nu mai este in lista; "
                                                  "nu a fost mutata");
            EXPECT_EQ(errors(), before);   // no other invoice got its refusal
            EXPECT_EQ(docs(), "0");
        }
        EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
        // The other invoices are still what they were, and the next fetch brings the deleted one back.
        click(w->ButtonPreiaFactQuorvela);
        ids = {q("select max(id_fact) from log_quorvela"), q("select min(id_fact) from log_quorvela")};
    }
}

TEST_F(OwnInvoice, ARowDeletedBetweenTheLoopsReadAndItsTurnIsLoggedAndSkipped) {
    // Move all reads the list, then works through it; an invoice deleted meanwhile is named and skipped.
    const std::string gone = ids[1];
    bool deleted = false;
    QObject::connect(w->Memo1, &QPlainTextEdit::textChanged, w, [&] {
        if (deleted || !w->Memo1->toPlainText().contains("S-a importat")) return;
        deleted = true;
        q("delete from log_quorvela where id_fact = " + gone);
    });
    click(w->ButtonMutaToateFacturile);
    ASSERT_TRUE(deleted);
    const QStringList lines = logLines();
    EXPECT_TRUE(lines.contains(QString::fromStdString("Factura cu idFact \"" + gone +
                                                      "\" (B2B) nu mai este in lista; nu a fost mutata")))
        << lines.join('\n').toStdString();
    EXPECT_EQ(docs(), "2");
    EXPECT_EQ(q("select count(*) from log_quorvela where err_la_import is not null"), "0");
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

TEST_F(OwnInvoice, ABoxShownWhileATransferRunsLeavesTheTransferStanding) {
    const std::string a = ids[0];
    focusId(a);
    holdRow(a);
    QStringList logAtBox;
    qv::ui::setMessageSink([&](const QString&, const QString& text) {
        messages << text;
        logAtBox = logLines();
    });
    // An export's error box, delivered by a queued event in the middle of the transfer's wait.
    during(std::chrono::milliseconds(200), [&] {
        QMetaObject::invokeMethod(w, [] { qv::ui::showError(QStringLiteral("Nu pot scrie fisierul export.xlsx")); },
                                  Qt::QueuedConnection);
    });
    during(std::chrono::milliseconds(1500), [&] { otherExec("ROLLBACK"); });
    click(w->ButtonMutaFactCurenta);
    for (int i = 0; i < 50 && messages.isEmpty(); ++i) QTest::qWait(20);
    EXPECT_EQ(messages, QStringList{"Nu pot scrie fisierul export.xlsx."});
    // The box came while the transfer waited for the other clerk; the transfer went on regardless, and nothing
    // says the invoice was lost.
    EXPECT_FALSE(logAtBox.join('\n').contains("idFact")) << logAtBox.join('\n').toStdString();
    EXPECT_EQ(logLines().last().toStdString(), "S-a importat factura cu idFact \"" + a + "\"");
    EXPECT_EQ(docs(), "1");
}

TEST_F(OwnInvoice, WhileATransferRunsTheOtherButtonsWaitAndOpresteStopsTheStatement) {
    const std::string a = ids[0];
    focusId(a);
    holdRow(a);
    bool stopOffered = false;
    int clicksIn = 0;
    QObject::connect(w->ButtonFactPreluate, &QPushButton::clicked, w, [&] { ++clicksIn; });
    // Soon into the wait the window offers Opreste; a click elsewhere does nothing, nor does it take the
    // focus; the list still moves with the keys.
    QWidget* focusBefore = nullptr;
    once([&] { return w->ButtonOpresteMutarea->isVisible(); }, [&] {
        stopOffered = true;
        focusBefore = QApplication::focusWidget();
        press(w->ButtonFactPreluate);
        EXPECT_EQ(QApplication::focusWidget(), focusBefore);
        press(w->ButtonOpresteMutarea);
    });
    const auto started = std::chrono::steady_clock::now();
    click(w->ButtonMutaFactCurenta);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));   // not the 5 s lock wait
    EXPECT_TRUE(stopOffered);
    QApplication::processEvents();
    EXPECT_EQ(clicksIn, 0);
    // Stopped is not a refusal of the invoice: logged, nothing recorded against it, nothing made.
    EXPECT_EQ(logLines().last().toStdString(),
              "Eroare import idFact \"" + a + "\" - Mutarea a fost oprita de utilizator; factura nu a fost mutata");
    EXPECT_EQ(err(a), "<null>");
    EXPECT_EQ(docs(), "0");
    EXPECT_FALSE(w->ButtonOpresteMutarea->isVisible());
    otherExec("ROLLBACK");
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

TEST_F(OwnInvoice, AnInvoiceWithoutAChannelIsMovedAsOne) {
    q("update log_quorvela set api_end_point = null where id_fact = " + ids[0]);
    click(w->ButtonFactPreluate);
    focusId(ids[0]);
    click(w->ButtonMutaFactCurenta);
    EXPECT_EQ(logLines().last().toStdString(), "S-a importat factura cu idFact \"" + ids[0] + "\"");
    EXPECT_EQ(docs(), "1");
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

}  // namespace

namespace {

TEST_F(ImportWindow, AHundredMegabyteAnswerWithARefusedEscapeIsStoredWholeAndNotCut) {
    // Storing takes as long as it takes: no limit of ours cuts a statement that is still working.
    qvtest::Simulator sim({"--b2b-count", "2000", "--b2c-count", "0", "--page-size", "5000", "--odd", "number-nul",
                           "--pad-bytes", "100000000"});
    useBackOffice(sim);
    click(w->ButtonPreiaFactQuorvela);
    const QStringList lines = logLines();
    EXPECT_TRUE(lines.contains("Sfarsit preluare facturi B2B")) << lines.join('\n').toStdString();
    EXPECT_FALSE(lines.join('\n').contains("Eroare preluare")) << lines.join('\n').toStdString();
    EXPECT_EQ(q("select count(*) from log_quorvela"), "2001");
    EXPECT_EQ(q("select count(*) from log_quorvela where fact_c_json like '%\\\\u0000%'"), "1");
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

}  // namespace
