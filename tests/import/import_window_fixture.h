// The import window after the real start-up, signed in to a throwaway QEM database, with the error box and
// the desktop's "open" collected instead of shown; WithInvoices adds three fetched B2B invoices.
#pragma once

#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "data/u_dmCon.h"
#include "import/u_fQuorvelaImportFactCI.h"
#include "platform/grid/datagrid.h"
#include "platform/grid/gridview.h"
#include "platform/ui/ui.h"
#include "signed_in.h"
#include "simulator.h"
#include "testdb.h"

namespace {

class ImportWindow : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_SERVERS();
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        db = std::make_unique<qvtest::TempDb>(qvtest::tlsServer(), "qv_tpl_qem_demo");
        createApplicationObjects();
        qvtest::signedInTo(*db);
        qv::ui::setMessageSink([this](const QString&, const QString& text) { messages << text; });
        qv::ui::setFileOpener([this](const QString& path) {
            opened << path;
            return false;
        });
        w = fQuorvelaImportFactCI;
        w->show();
    }
    void TearDown() override {
        if (dmCon) destroyApplicationObjects();
        qv::ui::setMessageSink({});
        qv::ui::setFileOpener({});
    }

    void useBackOffice(const qvtest::Simulator& sim) {
        db->exec("update config_quorvela set base_url_quorvela = '" + sim.url() + "'");
    }
    // A clerk's click, then the wait for what it started: the window runs its statements on the database
    // worker and says it is done by leaving busy.
    void click(QPushButton* b) {
        QTest::mouseClick(b, Qt::LeftButton);
        waitIdle();
    }
    // A click while an action runs, without waiting for anything.
    static void press(QWidget* b) { QTest::mouseClick(b, Qt::LeftButton); }
    void waitIdle(std::chrono::milliseconds upTo = std::chrono::minutes(3)) {
        const auto giveUpAt = std::chrono::steady_clock::now() + upTo;
        while (w->isBusy() || dmCon->worker->pending() > 0) {
            if (std::chrono::steady_clock::now() > giveUpAt) {
                ADD_FAILURE() << "the window stayed busy";
                return;
            }
            QTest::qWait(5);
        }
    }
    // The log as the runs write it, without the summaries that close each run (those are tested on their own).
    QStringList logLines() const {
        QStringList lines;
        for (const QString& line : allLogLines())
            if (!isRunSummaryLine(line)) lines << line;
        return lines;
    }
    QStringList allLogLines() const { return w->Memo1->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    static bool isRunSummaryLine(const QString& line) {
        return line.startsWith(QLatin1String("Rezumat ")) || line.startsWith(QLatin1String("  nesalvata ")) ||
               line.startsWith(QLatin1String("  ... si inca "));
    }
    std::string q(const std::string& sql) const { return db->exec(sql); }
    qv::grid::GridView* view() const { return w->cxGrid1->view(); }
    QString current(const char* field) const { return w->dsLogQuorvela->fieldByName(QString::fromLatin1(field)).asString(); }
    // Focuses the list's record with this id (the first when it is listed twice).
    void focusId(const std::string& id) {
        for (int r = 0; r < w->dsLogQuorvela->recordCount(); ++r)
            if (w->dsLogQuorvela->rawValue(r, 0) == id) {
                view()->focusRecord(r);
                return;
            }
        FAIL() << "id " << id << " is not listed";
    }

    QTemporaryDir config;
    std::unique_ptr<qvtest::TempDb> db;
    TfQuorvelaImportFactCI* w = nullptr;
    QStringList messages;
    QStringList opened;
};

class WithInvoices : public ImportWindow {
protected:
    void SetUp() override {
        ImportWindow::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        sim = std::make_unique<qvtest::Simulator>(std::vector<std::string>{"--b2b-count", "3", "--b2c-count", "0"});
        useBackOffice(*sim);
        click(w->ButtonPreiaFactQuorvela);
        ASSERT_EQ(w->dsLogQuorvela->recordCount(), 3);
    }
    std::unique_ptr<qvtest::Simulator> sim;
};

// Counts the paint events a widget gets: proof that the window kept answering.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w) : w_(w) { w->installEventFilter(this); }
    ~PaintCounter() override { if (w_) w_->removeEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }

private:
    QPointer<QWidget> w_;
};

}  // namespace
