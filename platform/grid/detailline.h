// A line under the rows that shows one column of the focused record in full: wrapped, every line of it,
// selectable for copying. For the column a clerk has to read whole (an import error) while the grid
// cuts it to its width.
#pragma once

#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace qv::grid {

class GridHost;

class DetailLine : public QWidget {
    Q_OBJECT
public:
    DetailLine(GridHost* view, QWidget* parent = nullptr);
    // The column shown (a field name); empty hides the line.
    void setColumn(const QString& fieldName);
    QString text() const;
    QPlainTextEdit* editor() const { return edit_; }
    QLabel* caption() const { return caption_; }
    // Follows the focus and the rows (the grid calls it when either changes).
    void refresh();

private:
    GridHost* view_;
    QString field_;
    QLabel* caption_;
    QPlainTextEdit* edit_;
};

}  // namespace qv::grid
