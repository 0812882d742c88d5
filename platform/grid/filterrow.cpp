/*
 * Keeps one line editor per column under the header and turns typing into filter conditions
 * through the view. rebuild must run first: it creates the editors and connects each one's
 * textChanged to applyFilterText, wrapped in changeAsUser. layoutEditors then places the editors
 * from the header's section positions. The view calls showText, clearSilently and setLocked to
 * show conditions it set itself, without applying them again. An event filter on each editor turns
 * Escape, Enter and Down into moves back to the rows.
 */
#include "platform/grid/filterrow.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

#include "platform/grid/gridhost.h"
#include "platform/grid/parts.h"

namespace qv::grid {

FilterRow::FilterRow(GridHost* view, QWidget* parent) : QWidget(parent), view_(view) { setObjectName(QStringLiteral("filterRow")); }

void FilterRow::rebuild(const QStringList& captions) {
    // Old editors are deleted before new ones are made, so after a rebuild editors_[c] belongs to
    // captions[c].
    for (QLineEdit* e : editors_) delete e;
    editors_.clear();
    for (int c = 0; c < captions.size(); ++c) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QStringLiteral("filter_") + captions[c]);
        e->setAccessibleName(tr("Filter %1").arg(captions[c]));
        e->setFrame(false);
        e->setFocusPolicy(Qt::ClickFocus);   // not a Tab stop: Tab goes from the grid to the next control
        // Editors made while the layout is locked start read-only, as setLocked left the old ones.
        e->setReadOnly(view_->isLayoutLocked());
        e->installEventFilter(this);
        // Deleting the editor in the next rebuild also ends this connection, because Qt drops the
        // connections of a destroyed sender.
        connect(e, &QLineEdit::textChanged, this, [this, c, e](const QString& text) {
            bool ok = true;
            // While locked, changeAsUser returns false without running the lambda. The editor's
            // text is then put back to the engine's condition for column c.
            if (!view_->changeAsUser([&] { ok = view_->applyFilterText(c, text); })) {
                // Locked: the text goes back to the condition that applies.
                QSignalBlocker b(e);
                // The blocker keeps this setText from firing textChanged and re-entering this
                // handler.
                e->setText(view_->engine().filterText(c));
                return;
            }
            // The text turns red when applyFilterText reports that it cannot be a value of the
            // column; otherwise it takes the row's normal text color.
            showValid(e, ok);
        });
        editors_.push_back(e);
    }
}

QLineEdit* FilterRow::editor(int col) const {
    // A column out of range, -1 included, gives nullptr; showText and focusEditor check for it.
    return col >= 0 && col < int(editors_.size()) ? editors_[size_t(col)] : nullptr;
}

void FilterRow::setEditorFont(const QFont& f) {
    for (QLineEdit* e : editors_) e->setFont(f);
}

void FilterRow::layoutEditors() {
    const GridHeader* header = view_->header();
    const int indent = header->indent();
    for (int c = 0; c < int(editors_.size()); ++c) {
        QLineEdit* e = editors_[size_t(c)];
        if (header->isSectionHidden(c)) {
            e->hide();
            continue;
        }
        // sectionViewportPosition already includes the horizontal scroll, so x can fall under the
        // indent. For example, indent 40, x 10 and w 100 give left 40 and an editor 68 wide at 41.
        const int x = indent + header->sectionViewportPosition(c);
        const int w = header->sectionSize(c);
        // Columns scrolled under the group indent are covered, as in the header.
        const int left = std::max(x, indent);
        // A fully covered column is hidden: with x 10, w 20 and indent 40, x + w is 30, which is
        // not past left.
        if (x + w <= left) {
            e->hide();
            continue;
        }
        // A one-pixel inset on each side keeps the editor clear of the line paintEvent draws along
        // the bottom.
        e->setGeometry(left + 1, 1, x + w - left - 2, height() - 2);
        e->show();
    }
}

void FilterRow::clearSilently() {
    for (QLineEdit* e : editors_) {
        QSignalBlocker b(e);
        e->clear();
        // An empty palette drops any red set by showValid.
        e->setPalette(QPalette());
    }
}

void FilterRow::showValid(QLineEdit* e, bool valid) {
    QPalette pal = e->palette();
    pal.setColor(QPalette::Text, valid ? palette().color(QPalette::Text) : QColor(Qt::red));
    e->setPalette(pal);
}

void FilterRow::showText(int col, const QString& text, bool valid) {
    QLineEdit* e = editor(col);
    if (!e) return;
    // Only a different text is written, so an editor that already shows it keeps its cursor and
    // selection.
    if (e->text() != text) {
        QSignalBlocker b(e);
        e->setText(text);
    }
    showValid(e, valid);
}

void FilterRow::setLocked(bool on) {
    for (QLineEdit* e : editors_) e->setReadOnly(on);
}

void FilterRow::focusEditor(int col) {
    if (QLineEdit* e = editor(col)) {
        e->setFocus(Qt::ShortcutFocusReason);
        // The whole condition is selected, so typing replaces it.
        e->selectAll();
    }
}

void FilterRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    p.setPen(palette().mid().color());
    p.drawLine(rect().bottomLeft(), rect().bottomRight());
}

bool FilterRow::eventFilter(QObject* watched, QEvent* e) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    // Only key presses on the editors are handled here; everything else goes to the base class.
    if (!edit || e->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, e);
    const auto* k = static_cast<QKeyEvent*>(e);
    switch (k->key()) {
    case Qt::Key_Escape:
        // The condition goes first; Esc on an empty cell goes back to the rows.
        if (!edit->text().isEmpty()) {
            // clear fires textChanged, so the empty condition goes through the same handler as
            // typing.
            edit->clear();   // refused and taken back while the layout is locked
        } else {
            view_->focusRows();
        }
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Down:
        // The condition already applies as typed: Enter takes the user to what it let through.
        view_->focusRows();
        // When no row has the focus, the first record takes it, so Enter lands on a record
        // whenever the filter lets one through.
        if (view_->focusedViewRow() < 0) view_->focusFirst();
        return true;
    default:
        return QWidget::eventFilter(watched, e);
    }
}

}  // namespace qv::grid
