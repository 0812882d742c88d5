// The rules behind the import window's counts and run summaries: the kind of each refusal QEM words, the
// state of an invoice, a count as the window writes it, and the closing lines of a fetch and a "move all".
#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "import/list_counts.h"
#include "import/refusal_kinds.h"
#include "import/run_summary.h"

using namespace qv::import;

namespace {

// Pairs a refusal text with the kind that refusalKindOf must give it; the table below drives
// EachTextQemRaisesHasItsKind.
struct KindCase {
    const char* text;
    RefusalKind kind;
};

// The texts as the transfer's stored function raises them (data/sql/qem), with the values it fills in.
const KindCase kKindCases[] = {
    {"Liniile facturii nu dau totalul fara TVA: suma liniilor este 300.00, totalul este 310.00; diferenta de 10.00 "
     "depaseste rotunjirea unei linii (cel mult 0.005)", RefusalKind::TotalsMismatch},
    {"Liniile facturii nu dau totalul TVA: suma liniilor este 27.00, totalul este 28.00; diferenta de 1.00 depaseste "
     "rotunjirea celor 2 linii (cel mult 0.010)", RefusalKind::TotalsMismatch},
    {"Totalul facturii 330.00 nu este egal cu valoarea fara TVA 300.00 plus TVA 27.00", RefusalKind::TotalsMismatch},
    {"Factura nu are totalurile ca numere (totals: netAmount, vatAmount, grossAmount)", RefusalKind::AmountsUnreadable},
    {"Linia 2 a facturii are sume lipsa sau care nu sunt numere", RefusalKind::AmountsUnreadable},
    {"Totalul facturii (totals.grossAmount) 12345678901234 este prea mare pentru QEM (cel mult 13 cifre inainte de "
     "virgula)", RefusalKind::TotalsTooLarge},
    {"Totalul TVA (totals.vatAmount) 27.001 are mai mult de doua zecimale; in QEM totalurile au doua zecimale",
     RefusalKind::TotalsTooLarge},
    {"Totalul fara TVA (totals.netAmount) 1e20 este prea mare pentru QEM (cel mult 13 cifre inainte de virgula)",
     RefusalKind::TotalsTooLarge},
    {"Data facturii (invoiceDate) nu este o data valida (aaaa-ll-zz): \"2025-02-30\"", RefusalKind::DateUnreadable},
    {"Data scadentei (dueDate) nu este o data valida (aaaa-ll-zz): \"31.07.2025\"", RefusalKind::DateUnreadable},
    // Written before the dates were stored beside the invoice, and still in old rows.
    {"Data facturii \"2025-13-01\" nu este o data valida (aaaa-ll-zz)", RefusalKind::DateUnreadable},
    {"Factura nu are data (invoiceDate)", RefusalKind::DateOrNumberMissing},
    {"Factura nu are numar (invoiceNumber)", RefusalKind::DateOrNumberMissing},
    {"Factura nu are cumparator (buyerName)", RefusalKind::BuyerMissing},
    {"Numarul facturii \"QVB-0000000000000001501\" are 23 caractere; in QEM numarul are cel mult 15",
     RefusalKind::NumberTooLong},
    {"Numele cumparatorului \"Alfa Turism Societate cu Raspundere Lim...\" are 130 caractere; in QEM partenerul are "
     "cel mult 100", RefusalKind::BuyerTooLong},
    {"Numarul facturii (invoiceNumber) nu se poate citi ca text: {\"nr\": 1}", RefusalKind::FieldUnreadable},
    {"Numele cumparatorului (buyerName) nu se poate citi ca text: \"\\ud800\"", RefusalKind::FieldUnreadable},
    {"Moneda (currency) nu se poate citi ca text: {\"cod\": \"RON\"}", RefusalKind::FieldUnreadable},
    {"Codul fiscal al cumparatorului (buyerVatCode) nu se poate citi ca text: [1]", RefusalKind::FieldUnreadable},
    {"Linia 1 a facturii: itemName nu se poate citi ca text: \"\\u0000\"", RefusalKind::FieldUnreadable},
    {"Moneda facturii \"EURO\" nu este un cod de 3 litere", RefusalKind::CurrencyInvalid},
    {"Factura nu are linii (lines)", RefusalKind::NoLines},
    {"Factura cu idFact 1501 nu a fost preluata din Quorvela", RefusalKind::UnknownId},
    {"Factura cu idFact 1501 nu a fost preluata din Quorvela pe canalul B2C", RefusalKind::UnknownId},
    {"Lipseste idFact-ul facturii", RefusalKind::UnknownId},
    {"Factura cu idFact 5 este preluata pe mai multe canale (B2B si B2C); nu se poate alege una dintre ele",
     RefusalKind::IdOnBothChannels},
    {"Utilizatorul \"ion\" nu exista in QEM", RefusalKind::UnknownUser},
    {"Factura cu idFact 7 nu are continut JSON", RefusalKind::JsonMissing},
    {"Factura cu idFact 7 nu are un JSON valid", RefusalKind::JsonMissing},
    {"Factura QVB-001501 din 2025-07-01 exista deja in QEM", RefusalKind::AlreadyInQem},
    {"Factura cu idFact 660001 exista deja in QEM ca documentul ED-1 din 2025-07-01", RefusalKind::AlreadyInQem},
    {"Linia 1 a facturii: quantity 1e400000 este prea mare pentru QEM", RefusalKind::TotalsTooLarge},
    {"Linia 2 a facturii: vatAmount 1e-400000 are prea multe zecimale pentru QEM", RefusalKind::TotalsTooLarge},
    {"Factura cu idFact 7 este mutata chiar acum de alt utilizator; incercati din nou peste cateva momente",
     RefusalKind::BeingMoved},
    {"O alta factura cu numarul QVB-1 din 2025-07-01 este mutata chiar acum; incercati din nou peste cateva momente",
     RefusalKind::BeingMoved},
    // What the message quotes from the invoice does not decide its kind.
    {"Numarul facturii \"Liniile facturii nu dau totalul\" are 31 caractere; in QEM numarul are cel mult 15",
     RefusalKind::NumberTooLong},
    {"Numele cumparatorului \"Factura X exista deja in QEM...\" are 120 caractere; in QEM partenerul are cel mult 100",
     RefusalKind::BuyerTooLong},
    // Surrounding blanks, as a text edited by hand may have them.
    {"  Factura nu are linii (lines)\n", RefusalKind::NoLines},
    // Anything else is still a refusal, of no kind known here.
    {"Partenerul RO10007919 nu exista in QEM", RefusalKind::Other},
    {"server closed the connection unexpectedly", RefusalKind::Other},
    {"Factura cu idFact 9 a patit ceva nou", RefusalKind::Other},
    {"   ", RefusalKind::Other},
    {"", RefusalKind::None},
};

// Each text in the table goes through refusalKindOf. The cases show four rules. The kind follows
// the wording QEM uses, not any invoice value quoted inside it. Surrounding blanks and newlines
// are ignored. A text of blanks only is still a refusal, of kind Other. Only the empty text has
// kind None.
TEST(RefusalKinds, EachTextQemRaisesHasItsKind) {
    for (const KindCase& c : kKindCases) {
        // The trace carries the text itself, so a failure names the message that got the wrong
        // kind.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(refusalKindOf(c.text), c.kind);
    }
}

// Every kind except None must have a label that is not empty and that no other kind uses. An empty
// label for None lets an invoice with no refusal show nothing.
TEST(RefusalKinds, EveryKindButNoneHasItsOwnLabel) {
    std::set<std::string_view> labels;
    // Walks the enum by its integer values from just after None up to Other. This covers every
    // kind only while None is the first value, Other the last, and the values between them have no
    // gaps.
    for (int k = int(RefusalKind::None) + 1; k <= int(RefusalKind::Other); ++k) {
        const std::string_view label = refusalKindLabel(RefusalKind(k));
        EXPECT_FALSE(label.empty()) << k;
        // std::set::insert returns false in .second when the label is already present, which is
        // how a shared label is caught.
        EXPECT_TRUE(labels.insert(label).second) << "label used twice: " << label;
    }
    EXPECT_TRUE(refusalKindLabel(RefusalKind::None).empty());
    // The empty text has kind None, so its label must also be empty.
    EXPECT_TRUE(refusalKindLabelOf("").empty());
}

// invoiceStateOf checks the document before the refusal text. An invoice that has a document is
// InQem whatever error is stored. Without a document, a null or empty error means ToMove. Any
// other text, even a single blank, means Refused.
TEST(InvoiceState, ADocumentWinsThenAnyRefusalText) {
    struct Case {
        bool hasDocument;
        bool errorNull;
        const char* error;
        InvoiceState state;
    };
    // Each case is listed as hasDocument, errorNull, error and the expected state.
    const Case cases[] = {
        {true, false, "Factura nu are linii (lines)", InvoiceState::InQem},   // moved by another clerk after a refusal
        {true, true, "", InvoiceState::InQem},
        {false, true, "", InvoiceState::ToMove},
        {false, false, "", InvoiceState::ToMove},                              // a refusal cleared by a later success
        {false, false, " ", InvoiceState::Refused},
        {false, false, "Factura nu are linii (lines)", InvoiceState::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(invoiceStateOf(c.hasDocument, c.errorNull, c.error), c.state);
    }
}

// countText writes the label, a colon and the total. The three counts are added: {10, 2, 0} gives
// 12. The per-channel breakdown follows only when split is asked for and both of the first two
// counts are nonzero. The third count appears as "alte" when present: {1, 1, 3} gives 5 with all
// three named.
TEST(CountText, SplitByChannelOnlyWhereBothChannelsHaveSome) {
    struct Case {
        ChannelCounts counts;
        bool split;
        const char* text;
    };
    // The last case shows the thousands separator: 1200 + 34 = 1234 is written "1.234", and each
    // part is grouped the same way.
    const Case cases[] = {
        {{10, 2, 0}, true, "De mutat: 12 (B2B 10, B2C 2)"},
        {{12, 0, 0}, true, "De mutat: 12"},
        {{0, 12, 0}, true, "De mutat: 12"},
        {{0, 0, 0}, true, "De mutat: 0"},
        {{10, 2, 0}, false, "De mutat: 12"},
        {{1, 1, 3}, true, "De mutat: 5 (B2B 1, B2C 1, alte 3)"},
        {{1200, 34, 0}, true, "De mutat: 1.234 (B2B 1.200, B2C 34)"},   // thousands as a Romanian clerk writes them
    };
    // The same label, "De mutat", is used for every case, so only the counts and the split flag
    // vary.
    for (const Case& c : cases) EXPECT_EQ(countText(QStringLiteral("De mutat"), c.counts, c.split), c.text);
}

// refusedByKind is indexed by the kind's integer value. The text has one line per kind with a
// nonzero count, with the kind's label and its count, highest count first, joined by newlines.
// Here 5, 2 and 1 come out in that order, whatever order they were set in.
TEST(CountText, RefusalsByKindMostFrequentFirst) {
    ListCounts c;
    c.refusedByKind[size_t(RefusalKind::NoLines)] = 2;
    c.refusedByKind[size_t(RefusalKind::TotalsMismatch)] = 5;
    c.refusedByKind[size_t(RefusalKind::Other)] = 1;
    EXPECT_EQ(refusedByKindText(c), "Totaluri care nu se potrivesc: 5\nFactura fara linii: 2\nAlt motiv: 1");
    // A ListCounts with no refusals gives an empty string rather than any lines.
    EXPECT_EQ(refusedByKindText(ListCounts{}), "");
}

// Builds a ChannelFetch for the summary cases. The list of invoices not kept is moved in. The
// error text is read as UTF-8.
ChannelFetch channel(const char* name, ChannelFetch::Result result, int stored, QStringList notStored = {},
                     const char* error = "") {
    ChannelFetch c;
    c.channel = QString::fromLatin1(name);
    c.result = result;
    c.stored = stored;
    c.notStored = std::move(notStored);
    c.error = QString::fromUtf8(error);
    return c;
}

// fetchSummaryLines gives one "Rezumat preluare" line per channel in the order given. Each invoice
// not kept adds an indented "nesalvata" line with its reason. fetchStatusText puts the whole run
// on one line behind the time written as hh:mm.
TEST(RunSummary, Fetch) {
    using R = ChannelFetch::Result;
    // The time is fixed so the status texts can be compared exactly.
    const QTime at(14, 32);
    struct Case {
        const char* why;
        FetchOutcome outcome;
        QStringList lines;
        const char* status;
    };
    // The Romanian wording depends on the count. 0 gives "nicio factura noua", 1 gives the
    // singular "factura noua", 12 gives "facturi noi", and 120 takes "de". The status line adds ",
    // nesalvate: N" only when some invoices were not kept.
    const Case cases[] = {
        {"both channels answered",
         {{channel("B2B", R::Done, 12), channel("B2C", R::Done, 1)}},
         {"Rezumat preluare B2B: 12 facturi noi", "Rezumat preluare B2C: 1 factura noua"},
         "Preluare 14:32: B2B noi: 12; B2C noi: 1"},
        {"nothing new; Romanian counts of twenty and more take \"de\"",
         {{channel("B2B", R::Done, 0), channel("B2C", R::Done, 120)}},
         {"Rezumat preluare B2B: nicio factura noua", "Rezumat preluare B2C: 120 de facturi noi"},
         "Preluare 14:32: B2B noi: 0; B2C noi: 120"},
        {"invoices not kept are named with their reason",
         {{channel("B2B", R::Done, 3, {"Factura de pe pozitia 2 din raspuns nu are \"invoiceId\"",
                                       "Factura de pe pozitia 4 din raspuns are \"invoiceId\" repetat"})}},
         {"Rezumat preluare B2B: 3 facturi noi, 2 nesalvate",
          "  nesalvata B2B: Factura de pe pozitia 2 din raspuns nu are \"invoiceId\"",
          "  nesalvata B2B: Factura de pe pozitia 4 din raspuns are \"invoiceId\" repetat"},
         "Preluare 14:32: B2B noi: 3, nesalvate: 2"},
        {"a channel that failed, one stopped, one not asked",
         {{channel("B2B", R::Failed, 0, {}, "Timeout was reached"), channel("B2C", R::Stopped, 0)}},
         {"Rezumat preluare B2B: preluarea a esuat (Timeout was reached)",
          "Rezumat preluare B2C: oprita de utilizator, nu s-a salvat nimic din raspuns"},
         "Preluare 14:32: B2B esuata; B2C oprita"},
        {"an answer that is no stored success (an expired subscription) is not a quiet day",
         {{channel("B2B", R::NotFetched, 0, {}, "status false: Abonamentul API a expirat"), channel("B2C", R::Done, 2)}},
         {"Rezumat preluare B2B: nepreluat (status false: Abonamentul API a expirat)",
          "Rezumat preluare B2C: 2 facturi noi"},
         "Preluare 14:32: B2B nepreluat; B2C noi: 2"},
        {"the run ended before the second channel",
         {{channel("B2B", R::Stopped, 0), channel("B2C", R::NotAsked, 0)}},
         {"Rezumat preluare B2B: oprita de utilizator, nu s-a salvat nimic din raspuns",
          "Rezumat preluare B2C: nu s-a mai cerut"},
         "Preluare 14:32: B2B oprita; B2C necerut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(fetchSummaryLines(c.outcome), c.lines);
        EXPECT_EQ(fetchStatusText(c.outcome, at), c.status);
    }
}

// The second argument caps how many reasons are named. Of 25 reasons, the first 3 are listed in
// order. One closing line counts the other 25 - 3 = 22, and it takes "de" because 22 is twenty or
// more. The header's own count of 25 also takes "de".
TEST(RunSummary, FetchNamesAFewRefusalsAndCountsTheRest) {
    QStringList why;
    for (int i = 1; i <= 25; ++i) why << QStringLiteral("motiv %1").arg(i);
    const QStringList lines = fetchSummaryLines({{channel("B2C", ChannelFetch::Result::Done, 0, why)}}, 3);
    EXPECT_EQ(lines, (QStringList{"Rezumat preluare B2C: nicio factura noua, 25 de nesalvate",
                                  "  nesalvata B2C: motiv 1", "  nesalvata B2C: motiv 2", "  nesalvata B2C: motiv 3",
                                  "  ... si inca 22 de nesalvate (mai sus in jurnal)"}));
}

// MoveAllOutcome is filled with designated initializers, so every member left out is zero or
// false. The summary gives "sarite" as skippedInQem plus skippedGone (5 + 1 = 6). The breakdown in
// brackets appears only when some invoice was skipped. The "ocupate de alt utilizator" part
// appears only when busy is nonzero.
TEST(RunSummary, MoveAll) {
    const QTime at(9, 5);
    struct Case {
        const char* why;
        MoveAllOutcome outcome;
        const char* line;
        const char* status;
    };
    // When the run was stopped, the untried count is listed minus moved, refused and skipped: 21 -
    // 9 - 1 = 11, and 1 - 1 = 0. A zero is still written, which shows the stop came after the last
    // invoice. The time 9:05 is written with a leading zero.
    const Case cases[] = {
        {"everything moved", {.listed = 3, .moved = 3},
         "Rezumat mutare (3 facturi): mutate: 3, refuzate: 0, sarite: 0", "Mutare 09:05: mutate: 3, refuzate: 0, sarite: 0"},
        {"refused and skipped, each skip with its reason",
         {.listed = 40, .moved = 30, .refused = 4, .skippedInQem = 5, .skippedGone = 1},
         "Rezumat mutare (40 de facturi): mutate: 30, refuzate: 4, sarite: 6 (deja in QEM: 5, nu mai erau in lista: 1)",
         "Mutare 09:05: mutate: 30, refuzate: 4, sarite: 6 (deja in QEM: 5, nu mai erau in lista: 1)"},
        {"held by another clerk: neither moved nor refused", {.listed = 2, .moved = 1, .busy = 1},
         "Rezumat mutare (2 facturi): mutate: 1, refuzate: 0, ocupate de alt utilizator: 1, sarite: 0",
         "Mutare 09:05: mutate: 1, refuzate: 0, ocupate de alt utilizator: 1, sarite: 0"},
        {"stopped halfway", {.listed = 21, .moved = 9, .refused = 1, .stopped = true},
         "Rezumat mutare (21 de facturi): mutate: 9, refuzate: 1, sarite: 0; oprita de utilizator, 11 facturi neincercate",
         "Mutare 09:05: mutate: 9, refuzate: 1, sarite: 0, oprita (neincercate: 11)"},
        {"stopped after the last one", {.listed = 1, .moved = 1, .stopped = true},
         "Rezumat mutare (1 factura): mutate: 1, refuzate: 0, sarite: 0; oprita de utilizator, 0 facturi neincercate",
         "Mutare 09:05: mutate: 1, refuzate: 0, sarite: 0, oprita (neincercate: 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A "move all" always closes with exactly one summary line, unlike a fetch, which can add
        // a line for each invoice not kept.
        EXPECT_EQ(moveAllSummaryLines(c.outcome), QStringList{c.line});
        EXPECT_EQ(moveAllStatusText(c.outcome, at), c.status);
    }
}

}  // namespace
