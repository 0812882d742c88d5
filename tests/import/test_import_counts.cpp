// The import window's line of counts, driven as a clerk drives it, through the real start-up, against the
// real server and the back-office simulator: the counts after each thing that changes the list, each
// count's view against what SQL finds for the same rule, the refused invoices grouped by kind, and the
// status line of the last run.
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/startup.h"
#include "data/u_dmCon.h"
#include "import/counts_bar.h"
#include "import/list_counts.h"
#include "import/run_status_line.h"
#include "import/u_fQuorvelaImportFactCI.h"
#include "platform/grid/datagrid.h"
#include "platform/pg/pg.h"
#include "platform/ui/ui.h"
#include "import_window_fixture.h"
#include "signed_in.h"
#include "simulator.h"
#include "testdb.h"

namespace {

using qv::import::CountsBar;

// The rule written in SQL alone, over the table and the documents: one invoice per (id, channel).
const char* kCountsSql = R"sql(
with inv as (
  select l.api_end_point as ch, coalesce(l.err_la_import, '') <> '' as refused,
         exists (select 1 from doc d where d.tip_doc = 'FactCI' and d.data_doc = l.data_doc_json
                                       and d.nr_doc = l.nr_doc_json) as in_qem
    from log_quorvela l)
select concat_ws(' ',
  count(*) filter (where not in_qem and not refused and ch = 'B2B'),
  count(*) filter (where not in_qem and not refused and ch = 'B2C'),
  count(*) filter (where not in_qem and refused and ch = 'B2B'),
  count(*) filter (where not in_qem and refused and ch = 'B2C'),
  count(*) filter (where in_qem and ch = 'B2B'),
  count(*) filter (where in_qem and ch = 'B2C'))
  from inv)sql";

// The list's rows (once per matching document) where the condition holds, as "id|channel,...".
std::string rowsWhere(const std::string& where) {
    return "select coalesce(string_agg(l.id_fact || '|' || l.api_end_point, ',' order by l.id_fact, l.api_end_point), '')"
           " from log_quorvela l left join doc d on d.data_doc = l.data_doc_json and d.nr_doc = l.nr_doc_json"
           " and d.tip_doc = 'FactCI' where " + where;
}

// The list's rows that the same rule puts in each state.
std::string rowsSql(CountsBar::Shown state) {
    std::string where;
    switch (state) {
    case CountsBar::Shown::ToMove: where = "d.nr_doc is null and coalesce(l.err_la_import, '') = ''"; break;
    case CountsBar::Shown::Refused: where = "d.nr_doc is null and coalesce(l.err_la_import, '') <> ''"; break;
    case CountsBar::Shown::InQem: where = "d.nr_doc is not null"; break;
    case CountsBar::Shown::All: where = "true"; break;
    }
    return rowsWhere(where);
}

class ImportCounts : public ImportWindow {
protected:
    void fetchFrom(const std::vector<std::string>& options) {
        sim = std::make_unique<qvtest::Simulator>(options);
        q("update config_quorvela set base_url_quorvela = '" + sim->url() + "'");
        click(w->ButtonPreiaFactQuorvela);
        ASSERT_TRUE(w->dsLogQuorvela->isActive());
    }
    CountsBar* bar() const { return w->PanelContoare; }

    // The window's counts in the order of kCountsSql.
    std::string counted() const {
        const qv::import::ListCounts& c = w->listCounter->counts();
        std::string s;
        for (int n : {c.toMove.b2b, c.toMove.b2c, c.refused.b2b, c.refused.b2c, c.inQem.b2b, c.inQem.b2c})
            s += (s.empty() ? "" : " ") + std::to_string(n);
        return s;
    }
    // The rows the grid shows, as rowsSql lists them.
    std::string shownRows() const {
        std::vector<std::pair<long long, std::string>> rows;
        for (int r : view()->records())
            rows.emplace_back(std::stoll(std::string(w->dsLogQuorvela->rawValue(r, w->dsLogQuorvela->fieldIndex("id_fact")))),
                              std::string(w->dsLogQuorvela->rawValue(r, w->dsLogQuorvela->fieldIndex("api_end_point"))));
        std::sort(rows.begin(), rows.end());
        std::string s;
        for (const auto& [id, ch] : rows) s += (s.empty() ? "" : ",") + std::to_string(id) + "|" + ch;
        return s;
    }
    QPushButton* buttonOf(CountsBar::Shown state) const {
        switch (state) {
        case CountsBar::Shown::ToMove: return bar()->ButtonDeMutat;
        case CountsBar::Shown::Refused: return bar()->ButtonRefuzate;
        default: return bar()->ButtonInQem;
        }
    }
    // Each count agrees with SQL, and pressing it shows exactly the rows SQL finds for its state; pressing it
    // again shows them all.
    void expectCountsAndViewsAsSql() {
        EXPECT_EQ(counted(), q(kCountsSql));
        // The one statement the administrator's counts use says the same.
        const std::string shared = q("select concat_ws(' ', de_mutat_b2b, de_mutat_b2c, refuzate_b2b, refuzate_b2c, "
                                     "in_qem_b2b, in_qem_b2c) from (" +
                                     qv::import::listCountsSql().join('\n').toStdString() + ") s");
        EXPECT_EQ(shared, q(kCountsSql));
        for (CountsBar::Shown state : {CountsBar::Shown::ToMove, CountsBar::Shown::Refused, CountsBar::Shown::InQem}) {
            SCOPED_TRACE(int(state));
            click(buttonOf(state));
            EXPECT_TRUE(buttonOf(state)->isChecked());
            EXPECT_EQ(shownRows(), q(rowsSql(state)));
            click(buttonOf(state));
            EXPECT_FALSE(buttonOf(state)->isChecked());
            EXPECT_FALSE(view()->hasFilter());
            EXPECT_EQ(shownRows(), q(rowsSql(CountsBar::Shown::All)));
        }
    }

    std::unique_ptr<qvtest::Simulator> sim;
};

TEST_F(ImportCounts, TheLineShowsOnceTheListIsOpenWithEachChannelsShare) {
    EXPECT_FALSE(bar()->isVisible());   // nothing read yet: no counts to claim
    EXPECT_EQ(w->findChild<CountsBar*>("PanelContoare"), bar());
    for (const char* name : {"ButtonDeMutat", "ButtonRefuzate", "ButtonInQem"})
        EXPECT_NE(bar()->findChild<QPushButton*>(name), nullptr) << name;
    EXPECT_EQ(w->findChild<qv::import::RunStatusLine*>("LabelUltimaRulare"), w->LabelUltimaRulare);
    fetchFrom({"--b2b-count", "6", "--b2c-count", "4"});
    ASSERT_TRUE(bar()->isVisible());
    EXPECT_EQ(bar()->ButtonDeMutat->text(), "De mutat: 10 (B2B 6, B2C 4)");
    EXPECT_EQ(bar()->ButtonRefuzate->text(), "Refuzate: 0");
    EXPECT_EQ(bar()->ButtonInQem->text(), "In QEM: 0");
    // On the title line, right of the title, clear of the buttons below it.
    EXPECT_GT(bar()->geometry().left(), w->Label2->geometry().right());
    EXPECT_LE(bar()->geometry().bottom(), w->ButtonFactPreluate->geometry().top());
    expectCountsAndViewsAsSql();
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

TEST_F(ImportCounts, MoveAllWithRefusalsAndAnInvoiceMatchingTwoDocuments) {
    fetchFrom({"--b2b-count", "6", "--b2c-count", "3", "--refuse-every", "3"});
    click(w->ButtonMutaToateFacturile);
    ASSERT_NE(q(rowsSql(CountsBar::Shown::Refused)), "");
    expectCountsAndViewsAsSql();

    // A second document for a moved invoice: listed twice, counted once.
    const std::string id = q("select min(d.id_fact) from doc d");
    q("insert into doc (tip_doc, data_doc, nr_doc, partener) select tip_doc, data_doc, nr_doc, 'Alt partener' from doc "
      "where id_fact = " + id);
    click(w->ButtonFactPreluate);
    expectCountsAndViewsAsSql();
    EXPECT_EQ(q("select count(*) from log_quorvela"), std::to_string(w->listCounter->counts().toMove.total() +
                                                                      w->listCounter->counts().refused.total() +
                                                                      w->listCounter->counts().inQem.total()));
}

TEST_F(ImportCounts, AFetchWithOddInvoicesGroupsItsRefusalsByKind) {
    fetchFrom({"--b2b-count", "2", "--b2c-count", "2", "--odd", "all"});
    expectCountsAndViewsAsSql();   // dates that are no day, numbers that are objects, ids both channels use
    click(w->ButtonMutaToateFacturile);
    expectCountsAndViewsAsSql();

    // The refused view grouped by kind: a group per kind, each as large as the window counts it, and every
    // text QEM raised for these invoices has a kind of its own.
    click(bar()->ButtonRefuzate);
    const int kind = view()->columnIndex(QStringLiteral("motiv_refuz"));
    ASSERT_GE(kind, 0);
    view()->groupByColumn(kind);
    const qv::import::ListCounts& c = w->listCounter->counts();
    std::map<QString, int> groups;
    for (const qv::grid::GroupNode& g : view()->engine().groups())
        groups[view()->displayText(view()->records()[size_t(g.begin)], kind)] = g.count();
    std::map<QString, int> expected;
    for (size_t k = 1; k < c.refusedByKind.size(); ++k)
        if (c.refusedByKind[k] > 0) {
            const std::string_view label = qv::import::refusalKindLabel(qv::import::RefusalKind(k));
            expected[QString::fromUtf8(label.data(), qsizetype(label.size()))] = c.refusedByKind[k];
        }
    EXPECT_EQ(groups, expected);
    EXPECT_GE(groups.size(), 4u) << "the odd invoices are refused for several reasons";
    EXPECT_EQ(groups.count(QStringLiteral("Alt motiv")), 0u)
        << q("select string_agg(err_la_import, E'\\n') from log_quorvela");
    EXPECT_TRUE(bar()->ButtonRefuzate->toolTip().contains(groups.begin()->first));
}

TEST_F(ImportCounts, ASingleMoveThatAlsoMatchesAnotherRowsDocumentCountsBothWithoutReadingTheList) {
    fetchFrom({"--b2b-count", "3", "--b2c-count", "0"});
    // Another invoice (of the other channel) with the same date and number: the new document matches it too.
    const std::string id = q("select max(id_fact) from log_quorvela");
    q("insert into log_quorvela (id_fact, api_end_point, fact_c_json) select 5, 'B2C', fact_c_json from log_quorvela "
      "where id_fact = " + id);
    click(w->ButtonFactPreluate);
    EXPECT_EQ(bar()->ButtonDeMutat->text(), "De mutat: 4 (B2B 3, B2C 1)");
    click(bar()->ButtonDeMutat);

    int wholeReads = 0;
    QObject::connect(w->dsLogQuorvela, &qv::pg::Query::opened, [&] { ++wholeReads; });
    const int row = w->dsLogQuorvela->rowsOfKey({id, std::string("B2B")}).at(0);
    view()->focusRecord(row);
    click(w->ButtonMutaFactCurenta);
    EXPECT_EQ(wholeReads, 0);
    EXPECT_EQ(bar()->ButtonDeMutat->text(), "De mutat: 2");
    EXPECT_EQ(bar()->ButtonInQem->text(), "In QEM: 2");
    // The view of the invoices to move let both go at once, and still says what it shows.
    EXPECT_TRUE(bar()->ButtonDeMutat->isChecked());
    EXPECT_EQ(shownRows(), q(rowsSql(CountsBar::Shown::ToMove)));
    click(bar()->ButtonDeMutat);
    expectCountsAndViewsAsSql();
}

TEST_F(ImportCounts, AnotherClerksMoveShowsAfterARefresh) {
    fetchFrom({"--b2b-count", "2", "--b2c-count", "2"});
    const std::string id = q("select min(id_fact) from log_quorvela where api_end_point = 'B2C'");
    q("select * from o_quorvela_fact_ins('contabil', " + id + ", 'B2C')");
    EXPECT_EQ(bar()->ButtonDeMutat->text(), "De mutat: 4 (B2B 2, B2C 2)");   // the list as it was read
    click(w->ButtonFactPreluate);
    EXPECT_EQ(bar()->ButtonDeMutat->text(), "De mutat: 3 (B2B 2, B2C 1)");
    EXPECT_EQ(bar()->ButtonInQem->text(), "In QEM: 1");
    expectCountsAndViewsAsSql();
}

TEST_F(ImportCounts, MoveAllStoppedHalfwayLeavesTheCountsTrue) {
    fetchFrom({"--b2b-count", "5", "--b2c-count", "3"});
    int moved = 0;
    QObject::connect(w->Memo1, &QPlainTextEdit::textChanged, [&] {
        if (w->isMovingAll() && w->ButtonOpresteMutarea->isVisible() && ++moved == 3) press(w->ButtonOpresteMutarea);
    });
    click(w->ButtonMutaToateFacturile);
    const QStringList lines = w->Memo1->toPlainText().split('\n');
    ASSERT_GE(lines.size(), 2);
    ASSERT_EQ(lines[lines.size() - 2], "Mutarea a fost oprita de utilizator.");
    EXPECT_TRUE(lines.last().startsWith("Rezumat mutare (8 facturi): mutate: 3")) << lines.last().toStdString();
    EXPECT_NE(q("select count(*) from doc"), "0");
    EXPECT_NE(q(rowsSql(CountsBar::Shown::ToMove)), "");
    expectCountsAndViewsAsSql();
}

TEST_F(ImportCounts, EachViewIsTheFiltersOwnAndGoesWithIt) {
    fetchFrom({"--b2b-count", "4", "--b2c-count", "0", "--refuse-every", "2"});
    click(w->ButtonMutaToateFacturile);
    click(bar()->ButtonRefuzate);
    // The filter row shows what the count put there, and the filter box says it in words.
    const int nrDoc = view()->columnIndex("nr_doc_qem"), error = view()->columnIndex("err_la_import");
    EXPECT_EQ(view()->filterEditor(nrDoc)->text(), "=");
    EXPECT_EQ(view()->filterEditor(error)->text(), "<>");
    EXPECT_EQ(view()->filterDescription(), "err_la_import IS NOT BLANK AND nr_doc_qem IS BLANK");
    // Esc in a filter cell clears its condition: the view is no longer the count's.
    QTest::keyClick(view()->filterEditor(error), Qt::Key_Escape);
    EXPECT_FALSE(bar()->ButtonRefuzate->isChecked());
    EXPECT_EQ(shownRows(), q(rowsWhere("d.nr_doc is null")));
    // Another count replaces what the clerk typed: its number is what the view then shows.
    view()->setFilterText(view()->columnIndex("partener_json"), QStringLiteral("zzz"));
    click(bar()->ButtonInQem);
    EXPECT_TRUE(bar()->ButtonInQem->isChecked());
    EXPECT_EQ(view()->filteredRecordCount(), w->listCounter->counts().inQem.total());
    // While "move all" holds the grid's filter still, the counts cannot change it.
    view()->setLayoutLocked(true);
    EXPECT_FALSE(bar()->ButtonDeMutat->isEnabled());
    view()->setLayoutLocked(false);
    EXPECT_TRUE(bar()->ButtonDeMutat->isEnabled());

    // A screen reader's Toggle filters as a click does, and the count's checked state is the list's.
    QAccessibleInterface* refused = QAccessible::queryAccessibleInterface(bar()->ButtonRefuzate);
    refused->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(refused->state().checked);
    EXPECT_EQ(view()->filterDescription(), "err_la_import IS NOT BLANK AND nr_doc_qem IS BLANK");
    refused->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(refused->state().checked);
    EXPECT_FALSE(view()->hasFilter());
    // Its Press clicks a moment later: landing after "move all" locked the list, it changes nothing.
    refused->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    view()->setLayoutLocked(true);
    QTest::qWait(300);
    EXPECT_FALSE(refused->state().checked);
    EXPECT_FALSE(view()->hasFilter());
    view()->setLayoutLocked(false);
}

TEST_F(ImportCounts, TheStatusLineShowsTheLastRunAndGivesWayWhileOneRuns) {
    w->showRunSummary({"Rezumat mutare (3 facturi): mutate: 3, refuzate: 0, sarite: 0"},
                      QStringLiteral("Mutare 09:05: mutate: 3, refuzate: 0, sarite: 0"));
    EXPECT_EQ(w->Memo1->toPlainText().split('\n').last(), "Rezumat mutare (3 facturi): mutate: 3, refuzate: 0, sarite: 0");
    EXPECT_TRUE(w->LabelUltimaRulare->isVisible());
    EXPECT_EQ(w->LabelUltimaRulare->text(), "Mutare 09:05: mutate: 3, refuzate: 0, sarite: 0");
    w->ProgressMutaToate->show();
    EXPECT_FALSE(w->LabelUltimaRulare->isVisible());
    w->ProgressMutaToate->hide();
    EXPECT_TRUE(w->LabelUltimaRulare->isVisible());
}

}  // namespace
