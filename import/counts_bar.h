// The line of counts above the import list: "De mutat: N · Refuzate: N · In QEM: N". Each count is a
// button that shows just those rows through the grid's own filter (the filter row shows the conditions
// and Esc clears them, so nothing is hidden by surprise); pressing it again shows all.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace qv::grid {
class GridView;
}

namespace qv::import {

class ListCounter;

class CountsBar : public QWidget {
    Q_OBJECT
public:
    enum class Shown { All, ToMove, Refused, InQem };

    CountsBar(ListCounter* counter, grid::GridView* view, QWidget* parent = nullptr);

    QPushButton* ButtonDeMutat;
    QPushButton* ButtonRefuzate;
    QPushButton* ButtonInQem;

    // Filters the view to one state's rows, or takes the filter away (All).
    void showRows(Shown which);
    // Which state's rows the view's filter shows now: All when it has no filter or another one.
    Shown shownRows() const;

private:
    void updateTexts();
    void followFilter();
    void pressed(Shown which);

    ListCounter* counter_;
    grid::GridView* view_;
    QLabel* separators_[2];
};

}  // namespace qv::import
