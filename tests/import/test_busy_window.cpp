// While an action runs its statements on the database worker, the window answers but starts nothing else,
// "move all" moves the rows the clerk saw, and a stop says what really happened to the invoice.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QTimer>

#include <libpq-fe.h>

#include <chrono>
#include <functional>

#include "app/u_fMenuQuorvela.h"
#include "import/counts_bar.h"
#include "import_window_fixture.h"
#include "tcp_proxy.h"

namespace {

using namespace std::chrono_literals;

class BusyWindow : public WithInvoices {
protected:
    void SetUp() override {
        WithInvoices::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        other = PQconnectdb(db->conninfo("prefer").c_str());
        ASSERT_EQ(PQstatus(other), CONNECTION_OK);
    }
    void TearDown() override {
        if (other) PQfinish(other);
        WithInvoices::TearDown();
    }
    void otherExec(const std::string& sql) { PQclear(PQexec(other, sql.c_str())); }
    // Another clerk's transaction holds the invoice's log row: a transfer of it waits until released.
    void holdRow(const std::string& id) {
        otherExec("BEGIN");
        otherExec("SELECT 1 FROM log_quorvela WHERE id_fact = " + id + " FOR UPDATE");
    }
    static void pressAsAScreenReader(QWidget* button) {
        QAccessibleInterface* b = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(b, nullptr);
        b->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    void at(std::chrono::milliseconds after, std::function<void()> step) { QTimer::singleShot(after, w, std::move(step)); }
    // `step` runs once the program's transfer waits for the row another clerk holds (however long the
    // connection took on a loaded machine).
    void onceWaitingForTheRow(std::function<void()> step) {
        auto* watch = new QTimer(w);
        QObject::connect(watch, &QTimer::timeout, w, [this, watch, step = std::move(step)] {
            if (q("select count(*) from pg_stat_activity where datname = current_database() and "
                  "wait_event_type = 'Lock'") == "0") return;
            watch->stop();
            watch->deleteLater();
            step();
        });
        watch->start(20);
    }
    std::string docs() { return q("select count(*) from doc"); }

    PGconn* other = nullptr;
};

// Opreste on a transfer that waits for another clerk, and the stop never reaches the server (the network
// drops it): the program closes its connection after the grace, ends the old session from a new one and
// looks, so the log says what QEM holds, never "not moved" for a moved invoice; nothing is stored as the
// invoice's refusal.
TEST_F(BusyWindow, AStopTheServerNeverConfirmedIsLookedUpBeforeTheLogSaysWhatHappened) {
    struct Case {
        const char* what;
        bool otherLetsGo;   // the other clerk lets go while the stop is lost: the transfer commits
        bool networkBack;   // the server can be reached again to look
        const char* line;   // after `Eroare import idFact "N" - ` or `S-a importat factura cu idFact "N"`
        const char* docs;   // documents in QEM afterwards, where that is known
    };
    const Case cases[] = {
        {"the transfer went on and committed", true, true, " (oprirea a venit dupa ce QEM a salvat-o)", "1"},
        {"the transfer was still waiting", false, true,
         " - Mutarea a fost oprita de utilizator; factura nu a fost mutata", "0"},
        // What QEM ends up holding is not known here (the old session may still get the row once the other
        // clerk lets go): that is why the line sends the clerk to look.
        {"the server cannot be reached to look", false, false,
         " - Mutarea a fost oprita, dar nu s-a putut verifica daca factura a ajuns in QEM; verificati cu Vezi "
         "facturi preluate",
         nullptr},
    };
    const std::string id = q("select max(id_fact) from log_quorvela");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        q("delete from doc");
        qvtest::TcpProxy proxy(db->server().host, db->server().port);
        dmCon->conQem->setPort(proxy.port());
        dmCon->conQem->setCancelGrace(800ms);
        click(w->ButtonFactPreluate);
        focusId(id);
        holdRow(id);
        // Once the transfer waits for the row: the network drops everything, the clerk presses Opreste, and
        // (in one case) the other clerk lets go; later the network comes back, or the server is gone.
        onceWaitingForTheRow([&] {
            proxy.silence();
            press(w->ButtonOpresteMutarea);
            if (c.otherLetsGo) at(200ms, [&] { otherExec("ROLLBACK"); });
            at(1300ms, [&] {
                if (c.networkBack)
                    proxy.resume();
                else
                    proxy.cut();
            });
        });
        const qsizetype before = logLines().size();
        press(w->ButtonMutaFactCurenta);
        waitIdle();
        if (!c.otherLetsGo) otherExec("ROLLBACK");
        const QStringList said = logLines().mid(before);
        ASSERT_EQ(said.size(), 1) << said.join('\n').toStdString();
        const std::string head = c.otherLetsGo ? "S-a importat factura cu idFact \"" + id + "\""
                                               : "Eroare import idFact \"" + id + "\"";
        EXPECT_EQ(said[0].toStdString(), head + c.line);
        if (c.docs) EXPECT_EQ(docs(), c.docs);
        EXPECT_EQ(q("select count(*) from log_quorvela where err_la_import is not null"), "0");
        EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
        dmCon->conQem->setPort(db->server().port);
    }
}

// The keys are taken when the button is pressed: whatever happens to the list's filter afterwards, only the
// invoice the filtered list showed is moved.
TEST_F(BusyWindow, MoveAllMovesTheRowsTheListShowedWhenItWasPressed) {
    const std::string id = q("select min(id_fact) from log_quorvela");
    const int idCol = view()->columnIndex(QStringLiteral("id_fact"));
    view()->setHeaderFilter(idCol, {QString::fromStdString(id)}, false);
    ASSERT_EQ(view()->records().size(), 1u);
    press(w->ButtonMutaToateFacturile);
    EXPECT_TRUE(w->isBusy());
    // Anything that tries to widen the list meanwhile (here, the grid's own call) changes nothing moved.
    qv::ui::guarded([&] { view()->clearFilter(); });
    waitIdle();
    EXPECT_EQ(docs(), "1");
    EXPECT_EQ(q("select count(*) from doc d join log_quorvela l on l.nr_doc_json = d.nr_doc where l.id_fact = " + id),
              "1");
}

// During "move all" the other buttons and the counts wait, whatever presses them: a screen reader's press
// starts no fetch in the middle of the loop and filters nothing; Opreste still answers.
TEST_F(BusyWindow, WhileMoveAllRunsPressesOnTheOtherControlsStartNothingAndOpresteStopsIt) {
    const std::string id = q("select max(id_fact) from log_quorvela");
    holdRow(id);   // the first invoice waits, so that the presses come while the loop runs
    bool pressed = false;
    onceWaitingForTheRow([&] {
        pressed = w->isMovingAll();
        pressAsAScreenReader(w->ButtonPreiaFactQuorvela);
        pressAsAScreenReader(w->ButtonFactPreluate);
        pressAsAScreenReader(w->PanelContoare->ButtonRefuzate);
        press(w->ButtonMutaFactCurenta);
        press(w->ButtonOpresteMutarea);
        at(400ms, [&] { otherExec("ROLLBACK"); });
    });
    const qsizetype before = allLogLines().size();
    press(w->ButtonMutaToateFacturile);
    waitIdle();
    ASSERT_TRUE(pressed);
    const QString said = allLogLines().mid(before).join('\n');
    EXPECT_FALSE(said.contains("Incepe preluarea")) << said.toStdString();
    EXPECT_TRUE(said.contains("Mutarea a fost oprita de utilizator.")) << said.toStdString();
    EXPECT_EQ(docs(), "1");   // the invoice under way when Opreste was pressed, and no other
    EXPECT_EQ(view()->records().size(), 3u);   // no count's filter applied
    // Each control is back as it was before.
    for (QWidget* b : {static_cast<QWidget*>(w->ButtonPreiaFactQuorvela), static_cast<QWidget*>(w->ButtonFactPreluate),
                       static_cast<QWidget*>(w->ButtonMutaToateFacturile), static_cast<QWidget*>(w->PanelContoare)})
        EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

// Closing the main window during "move all" ends it after the invoice under way, then closes.
TEST_F(BusyWindow, ClosingTheMainWindowDuringMoveAllEndsItAfterTheCurrentInvoiceThenCloses) {
    const std::string id = q("select max(id_fact) from log_quorvela");
    fMenuQuorvela->show();
    holdRow(id);
    bool openWhileBusy = false;
    onceWaitingForTheRow([&] {
        fMenuQuorvela->close();
        openWhileBusy = fMenuQuorvela->isVisible();
        at(400ms, [&] { otherExec("ROLLBACK"); });
    });
    press(w->ButtonMutaToateFacturile);
    waitIdle();
    QTest::qWait(50);
    EXPECT_TRUE(openWhileBusy);
    EXPECT_FALSE(fMenuQuorvela->isVisible());
    EXPECT_EQ(docs(), "1");
}

}  // namespace
