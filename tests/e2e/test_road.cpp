// The road of one invoice through the whole program: sign in to the demo company, open the import window,
// fetch both channels from the back office, move one invoice, move the rest, fetch again, and look at what
// the database holds at the end.
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "program_idle.h"
#include "app/u_fMenuQuorvela.h"
#include "data/u_dmCon.h"
#include "import/u_fQuorvelaImportFactCI.h"
#include "platform/grid/datagrid.h"
#include "platform/grid/parts.h"
#include "platform/pg/pg.h"
#include "platform/ui/ui.h"
#include "road.h"

namespace {

TEST(Road, OneInvoiceFromTheBackOfficeIntoQem) {
    QV_REQUIRE_SERVERS();
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    // Every fifth invoice is one QEM must refuse.
    qvtest::Road road({"--b2b-count", "6", "--b2c-count", "4", "--refuse-every", "5"});
    auto q = [&](const std::string& sql) { return road.world.qem.exec(sql); };

    fMenuQuorvela->show();
    ASSERT_EQ(road.signIn(), QDialog::Accepted) << road.messages.join('\n').toStdString();
    EXPECT_TRUE(fMenuQuorvela->PanelMenu->isVisible());
    EXPECT_EQ(fMenuQuorvela->LabelUser->text(), "User contabil");
    EXPECT_EQ(fMenuQuorvela->LabelDataBase->text().toStdString(), road.world.qem.name());
    EXPECT_EQ(dmCon->glUser, "contabil");

    qvtest::clickAndWait(fMenuQuorvela->ButtonImportFact);
    TfQuorvelaImportFactCI* w = fQuorvelaImportFactCI;
    ASSERT_TRUE(w->isVisible());

    qvtest::clickAndWait(w->ButtonPreiaFactQuorvela);
    ASSERT_EQ(w->dsLogQuorvela->recordCount(), 10);

    // The first invoice in the list, by hand.
    w->cxGrid1->view()->focusFirst();
    const QString first = w->dsLogQuorvela->fieldByName("id_fact").asString();
    qvtest::clickAndWait(w->ButtonMutaFactCurenta);
    qvtest::clickAndWait(w->ButtonMutaToateFacturile);
    qvtest::clickAndWait(w->ButtonPreiaFactQuorvela);   // nothing new after the highest ids

    // Every invoice logged once per channel.
    EXPECT_EQ(q("select count(*) from log_quorvela"), "10");
    EXPECT_EQ(q("select count(*) from (select distinct id_fact, api_end_point from log_quorvela) x"), "10");
    EXPECT_EQ(q("select count(*) from log_quorvela where api_end_point = 'B2C'"), "4");
    // One document per moved invoice; the refused ones keep their message and have none.
    const std::string refused = q("select count(*) from log_quorvela where coalesce(err_la_import, '') <> ''");
    EXPECT_GE(std::stoi(refused), 1);
    EXPECT_EQ(q("select count(*) from doc"), std::to_string(10 - std::stoi(refused)));
    EXPECT_EQ(q("select count(*) from (select id_fact from doc group by id_fact having count(*) > 1) x"), "0");
    EXPECT_EQ(q("select count(*) from log_quorvela l join doc d on d.id_fact = l.id_fact "
                "where coalesce(l.err_la_import, '') <> ''"),
              "0");

    // The log, in order: two fetches around the moves, each move once, each run closed by its summary.
    QStringList lines, summaries;
    for (const QString& line : w->Memo1->toPlainText().split('\n'))
        (line.startsWith("Rezumat ") ? summaries : lines) << line;
    // The invoice moved by hand is one "move all" finds in QEM already.
    ASSERT_EQ(summaries.size(), 5) << summaries.join('\n').toStdString();
    EXPECT_EQ(summaries.mid(0, 2), (QStringList{"Rezumat preluare B2B: 6 facturi noi", "Rezumat preluare B2C: 4 facturi noi"}));
    EXPECT_TRUE(summaries[2].startsWith("Rezumat mutare (10 facturi): mutate: ")) << summaries[2].toStdString();
    EXPECT_TRUE(summaries[2].contains(QString::fromStdString(", refuzate: " + refused + ", sarite: 1 (deja in QEM: 1)")))
        << summaries[2].toStdString();
    EXPECT_EQ(summaries.mid(3), (QStringList{"Rezumat preluare B2B: nicio factura noua",
                                            "Rezumat preluare B2C: nicio factura noua"}));
    const QStringList fetch = {"Incepe preluarea facturilor B2B...", "Sfarsit preluare facturi B2B",
                               "----------------------------------", "Incepe preluarea facturilor B2C...",
                               "Sfarsit preluare facturi B2C"};
    ASSERT_EQ(lines.size(), 5 + 10 + 5) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.mid(0, 5), fetch);
    EXPECT_EQ(lines.mid(15, 5), fetch);
    EXPECT_TRUE(lines[5].startsWith("S-a importat factura cu idFact \"" + first + "\"") ||
                lines[5].startsWith("Eroare import idFact \"" + first + "\" - "))
        << lines[5].toStdString();
    QStringList movedIds;
    for (const QString& line : lines.mid(5, 10)) {
        ASSERT_TRUE(line.startsWith("S-a importat factura cu idFact \"") || line.startsWith("Eroare import idFact \""))
            << line.toStdString();
        movedIds << line.section('"', 1, 1);
    }
    movedIds.removeDuplicates();
    EXPECT_EQ(movedIds.size(), 10);
    EXPECT_EQ(lines.mid(5, 10).filter("Eroare import").size(), std::stoi(refused));
    EXPECT_TRUE(road.messages.isEmpty()) << road.messages.join('\n').toStdString();
}

}  // namespace

namespace {

TEST(Road, OddInvoicesMixedIntoAFetchNeitherJamTheListNorStopTheGoodOnes) {
    QV_REQUIRE_SERVERS();
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    // Every odd kind the simulator knows, after four regular B2B invoices; two regular B2C invoices and one
    // that uses the first B2B id.
    qvtest::Road road({"--b2b-count", "4", "--b2c-count", "2", "--odd", "all"});
    auto q = [&](const std::string& sql) { return road.world.qem.exec(sql); };
    fMenuQuorvela->show();
    ASSERT_EQ(road.signIn(), QDialog::Accepted) << road.messages.join('\n').toStdString();
    qvtest::clickAndWait(fMenuQuorvela->ButtonImportFact);
    TfQuorvelaImportFactCI* w = fQuorvelaImportFactCI;

    qvtest::clickAndWait(w->ButtonPreiaFactQuorvela);
    // The seven invoices without a usable id are named in the log, between their channel's lines; the
    // others are stored and listed.
    QStringList fetch;
    for (const QString& line : w->Memo1->toPlainText().split('\n'))
        if (!line.startsWith("Rezumat ") && !line.startsWith("  ")) fetch << line;
    ASSERT_EQ(fetch.size(), 5 + 7) << fetch.join('\n').toStdString();
    EXPECT_EQ(fetch[0], "Incepe preluarea facturilor B2B...");
    for (const QString& line : fetch.mid(1, 7)) EXPECT_TRUE(line.startsWith("Factura de pe pozitia ")) << line.toStdString();
    EXPECT_EQ(fetch[8], "Sfarsit preluare facturi B2B");
    EXPECT_EQ(q("select count(*) from log_quorvela"), "24");
    ASSERT_TRUE(w->dsLogQuorvela->isActive());
    EXPECT_EQ(w->dsLogQuorvela->recordCount(), 24);

    qvtest::clickAndWait(w->ButtonMutaToateFacturile);
    EXPECT_TRUE(road.messages.isEmpty()) << road.messages.join('\n').toStdString();
    ASSERT_TRUE(w->dsLogQuorvela->isActive());
    // The six regular invoices, a number given as a number, a buyer given as a number, Romanian letters,
    // lines rounded one by one, the B2C invoice whose id B2B uses too, and the three dates PostgreSQL reads
    // year-month-day (short, with a time, as a number): fourteen documents. Every other invoice keeps the
    // reason it was refused.
    EXPECT_EQ(q("select count(*) from doc"), "14");
    EXPECT_EQ(q("select count(*) from doc where api_end_point = 'B2C' and id_fact = 1001"), "1");
    EXPECT_EQ(q("select count(*) from log_quorvela where coalesce(err_la_import, '') <> ''"), "10");
    EXPECT_EQ(q("select count(*) from log_quorvela l where coalesce(err_la_import, '') = '' and not exists "
                "(select 1 from doc d where d.id_fact = l.id_fact and d.api_end_point = l.api_end_point)"),
              "0");
    EXPECT_EQ(q("select err_la_import from log_quorvela where fact_c_json like '%2025-02-30%'"),
              "Data facturii (invoiceDate) nu este o data valida (aaaa-ll-zz): \"2025-02-30\"");
    EXPECT_EQ(q("select err_la_import from log_quorvela where fact_c_json like '%QVB\\\\u0000%'"),
              "Numarul facturii (invoiceNumber) nu se poate citi ca text: \"QVB\\u0000" +
                  q("select id_fact from log_quorvela where fact_c_json like '%QVB\\\\u0000%'") + "\"");

    // Fetching again stores nothing twice and names the same seven invoices again, nothing else.
    qvtest::clickAndWait(w->ButtonPreiaFactQuorvela);
    EXPECT_EQ(q("select count(*) from log_quorvela"), "24");
    EXPECT_TRUE(road.messages.isEmpty()) << road.messages.join('\n').toStdString();
}

}  // namespace
