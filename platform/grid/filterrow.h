// The filter row under the column headers: one editor per column, laid out under its header section.
// From the keyboard: Ctrl+F or Up on the first row comes here (GridView), Enter or Down goes back to the
// rows, Esc clears the cell's condition (a second Esc, on an empty cell, goes back to the rows).
#pragma once

#include <QWidget>

#include <vector>

class QLineEdit;

namespace qv::grid {

class GridHost;

class FilterRow : public QWidget {
    Q_OBJECT
public:
    // `parent` is the view as a widget.
    FilterRow(GridHost* view, QWidget* parent);

    // One editor per column, named filter_<caption>; typing applies the condition at once.
    void rebuild(const QStringList& captions);
    QLineEdit* editor(int col) const;
    int count() const { return int(editors_.size()); }
    void setEditorFont(const QFont& f);
    // Places each editor under its header section (hidden columns and those scrolled away hide theirs).
    void layoutEditors();
    // Empties every editor without applying anything (the engine's conditions are cleared by the view).
    void clearSilently();
    // Shows a condition the view applied itself, red when the text cannot be a value of the column.
    void showText(int col, const QString& text, bool valid);
    // While locked the editors show their text but take no typing; what reaches their text anyway (a
    // screen reader's setText) is refused by the view and taken back.
    void setLocked(bool on);
    // Moves the keyboard focus into a column's editor.
    void focusEditor(int col);

protected:
    void paintEvent(QPaintEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void showValid(QLineEdit* e, bool valid);

    GridHost* view_;
    std::vector<QLineEdit*> editors_;
};

}  // namespace qv::grid
