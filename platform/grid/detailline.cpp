/*
 * Shows one column of the focused record as read-only wrapped text beside a caption. It starts
 * hidden; setColumn names the column, shows or hides the line and fills it, and refresh then
 * follows the focus and the rows through the view.
 */
#include "platform/grid/detailline.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>

#include "platform/grid/gridhost.h"

namespace qv::grid {

DetailLine::DetailLine(GridHost* view, QWidget* parent) : QWidget(parent), view_(view) {
    setObjectName(QStringLiteral("detailLine"));
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(4, 2, 4, 2);
    caption_ = new QLabel(this);
    caption_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    edit_ = new QPlainTextEdit(this);
    edit_->setObjectName(QStringLiteral("detailText"));
    edit_->setReadOnly(true);
    edit_->setFrameShape(QFrame::NoFrame);
    // Read with the mouse (select, copy); Tab goes from the rows straight to the window's next control.
    edit_->setFocusPolicy(Qt::ClickFocus);
    edit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    caption_->setBuddy(edit_);
    const int lineHeight = edit_->fontMetrics().lineSpacing();
    // Two lines of text plus 8 pixels of room for the editor's margins.
    edit_->setFixedHeight(2 * lineHeight + 8);
    lay->addWidget(caption_);
    lay->addWidget(edit_, 1);
    hide();
}

void DetailLine::setColumn(const QString& fieldName) {
    field_ = fieldName;
    // The label is the editor's buddy, so its mnemonic moves the focus to the text.
    caption_->setText(fieldName + QLatin1Char(':'));
    edit_->setAccessibleName(fieldName);
    setVisible(!fieldName.isEmpty());
    refresh();
}

QString DetailLine::text() const { return edit_->toPlainText(); }

void DetailLine::refresh() {
    const int col = view_->columnIndex(field_);
    const int row = view_->focusedRecord();
    // Empty text when the field is not a column of the view or no record is focused.
    const QString t = col >= 0 && row >= 0 ? view_->displayText(row, col) : QString();
    // Rewriting only on a change keeps the reader's selection and scroll position when the focus
    // stays on the same value.
    if (t != edit_->toPlainText()) edit_->setPlainText(t);
}

}  // namespace qv::grid
