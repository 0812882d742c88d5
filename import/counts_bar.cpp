/*
 * Builds the three count buttons and keeps them in step with two sources. The ListCounter's
 * changed signal rewrites their texts and tooltips, and the grid's filter decides which button is
 * checked. A press becomes filter texts on the nr_doc_qem and err_la_import columns, and shownRows
 * reads those texts back. The filter is therefore the only record of which state is shown; the
 * buttons keep none of their own. followFilter sets the checks with signals blocked, so that
 * syncing never fires pressed again.
 */
#include "import/counts_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "import/list_counts.h"
#include "platform/grid/gridview.h"

namespace qv::import {
namespace {

// showRows writes these filter texts and shownRows matches them exactly, so a filter typed by hand
// counts as a state only if it uses the same strings.
const QString kNrDoc = QStringLiteral("nr_doc_qem");
const QString kError = QStringLiteral("err_la_import");
const QString kBlank = QStringLiteral("=");
const QString kNotBlank = QStringLiteral("<>");

// TabFocus lets the keyboard reach a button with Tab, while a mouse click does not move focus away
// from the grid.
QPushButton* countButton(const char* name, const QString& tip, QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setCheckable(true);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::TabFocus);
    b->setToolTip(tip);
    return b;
}

}  // namespace

CountsBar::CountsBar(ListCounter* counter, grid::GridView* view, QWidget* parent)
    : QWidget(parent), counter_(counter), view_(view) {
    setObjectName(QStringLiteral("PanelContoare"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    ButtonDeMutat = countButton("ButtonDeMutat",
                                QStringLiteral("Facturile fara document in QEM si fara eroare. Apasati pentru a vedea doar "
                                               "aceste randuri; inca o data, toate."),
                                this);
    // Left without a tooltip here; updateTexts sets one that includes the refusals by kind.
    ButtonRefuzate = countButton("ButtonRefuzate", QString(), this);
    ButtonInQem = countButton("ButtonInQem",
                              QStringLiteral("Facturile care au documentul lor in QEM. Apasati pentru a vedea doar aceste "
                                             "randuri; inca o data, toate."),
                              this);
    QPushButton* buttons[] = {ButtonDeMutat, ButtonRefuzate, ButtonInQem};
    // A separator follows each of the first two buttons only, so three buttons get two separators.
    for (int i = 0; i < 3; ++i) {
        row->addWidget(buttons[i]);
        if (i < 2) {
            separators_[i] = new QLabel(QStringLiteral("\u00B7"), this);
            separators_[i]->setObjectName(QStringLiteral("LabelSeparator%1").arg(i + 1));
            row->addWidget(separators_[i]);
        }
    }
    row->addStretch(1);

    // Toggled, not clicked: a screen reader's "Toggle" sends only that, a click and its "Press" send it too.
    connect(ButtonDeMutat, &QPushButton::toggled, this, [this] { pressed(Shown::ToMove); });
    connect(ButtonRefuzate, &QPushButton::toggled, this, [this] { pressed(Shown::Refused); });
    connect(ButtonInQem, &QPushButton::toggled, this, [this] { pressed(Shown::InQem); });
    connect(counter_, &ListCounter::changed, this, &CountsBar::updateTexts);
    connect(view_, &grid::GridView::filterChanged, this, &CountsBar::followFilter);
    // While "move all" holds the grid's filter still, the counts only count.
    connect(view_, &grid::GridView::layoutLockChanged, this, [this](bool locked) {
        for (QPushButton* b : {ButtonDeMutat, ButtonRefuzate, ButtonInQem}) b->setEnabled(!locked);
    });
    // Brings texts and checks in line with the present state, since the signals connected above
    // fire only on later changes.
    updateTexts();
    followFilter();
}

void CountsBar::updateTexts() {
    // Closed, the list has nothing to count: zeros would claim an empty list.
    setVisible(counter_->isActive());
    const ListCounts& c = counter_->counts();
    ButtonDeMutat->setText(countText(QStringLiteral("De mutat"), c.toMove, true));
    ButtonRefuzate->setText(countText(QStringLiteral("Refuzate"), c.refused, true));
    ButtonInQem->setText(countText(QStringLiteral("In QEM"), c.inQem, false));
    QString tip = QStringLiteral("Facturile fara document in QEM pe care QEM le-a refuzat. Apasati pentru a vedea "
                                 "doar aceste randuri; inca o data, toate. Grupati dupa coloana motiv_refuz pentru a "
                                 "le lua pe fiecare motiv.");
    const QString kinds = refusedByKindText(c);
    if (!kinds.isEmpty()) tip += QStringLiteral("\n\n") + kinds;
    ButtonRefuzate->setToolTip(tip);
    // The accessible name follows the text, so a screen reader announces the current count.
    for (QPushButton* b : {ButtonDeMutat, ButtonRefuzate, ButtonInQem}) b->setAccessibleName(b->text());
}

CountsBar::Shown CountsBar::shownRows() const {
    const int nrDoc = view_->columnIndex(kNrDoc), error = view_->columnIndex(kError);
    // A view without either column, or with filtering turned off, counts as showing all rows, even
    // if filter texts remain.
    if (nrDoc < 0 || error < 0 || !view_->engine().filterEnabled()) return Shown::All;
    const grid::GridEngine& e = view_->engine();
    for (int c = 0; c < view_->columnCount(); ++c)
        if (c != nrDoc && c != error && e.hasCondition(c)) return Shown::All;
    if (e.hasValueFilter(nrDoc) || e.hasValueFilter(error)) return Shown::All;
    const QString doc = e.filterText(nrDoc), err = e.filterText(error);
    // For example, "=" on nr_doc_qem and "=" on err_la_import gives ToMove; adding "<>" on any
    // third column would return All at the loop above.
    if (doc == kBlank && err == kBlank) return Shown::ToMove;
    if (doc == kBlank && err == kNotBlank) return Shown::Refused;
    // InQem requires an empty error filter, because showRows never sets one for that state.
    if (doc == kNotBlank && err.isEmpty()) return Shown::InQem;
    return Shown::All;
}

void CountsBar::showRows(Shown which) {
    const int nrDoc = view_->columnIndex(kNrDoc), error = view_->columnIndex(kError);
    if (nrDoc < 0 || error < 0) return;
    // Whatever else was filtered goes: the count says how many rows the view then shows.
    view_->clearFilter();
    view_->setFilterEnabled(true);
    switch (which) {
    case Shown::All: break;
    case Shown::ToMove:
        view_->setFilterText(nrDoc, kBlank);
        view_->setFilterText(error, kBlank);
        break;
    case Shown::Refused:
        view_->setFilterText(nrDoc, kBlank);
        view_->setFilterText(error, kNotBlank);
        break;
    case Shown::InQem: view_->setFilterText(nrDoc, kNotBlank); break;
    }
    followFilter();
}

void CountsBar::pressed(Shown which) {
    // Refused while the grid's layout is locked (a press that arrives late); either way the buttons go back
    // to saying what the list shows.
    view_->changeAsUser([&] { showRows(shownRows() == which ? Shown::All : which); });
    // Qt has already flipped the pressed button's check by this point; this sets every check back
    // to match the filter, including after a refused press or a switch to All.
    followFilter();
}

void CountsBar::followFilter() {
    const Shown now = shownRows();
    // Blocked so that setChecked sends no toggled signal, which would otherwise call pressed and
    // change the filter again.
    const QSignalBlocker b1(ButtonDeMutat), b2(ButtonRefuzate), b3(ButtonInQem);
    ButtonDeMutat->setChecked(now == Shown::ToMove);
    ButtonRefuzate->setChecked(now == Shown::Refused);
    ButtonInQem->setChecked(now == Shown::InQem);
}

}  // namespace qv::import
