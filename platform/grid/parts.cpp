/*
 * Implements the widgets around the grid's rows. These are a header that draws sort arrows and a
 * value drop-down and lets columns be dragged, the value-filter popup with its checklist model,
 * the group-by box of staircase chips, the filter description bar and the record navigator. Each
 * holds the GridHost and reads the engine's sorting, grouping and filters whenever it paints or
 * refreshes. Changes go back through the host, layout ones via changeAsUser. The header and the
 * group-by box share one drag protocol. A press records a candidate, and a move past the
 * start-drag distance makes a floating DragLabel. While moving, both widgets show red drop marks.
 * The release then groups, moves, reorders levels or ungroups.
 */
#include "platform/grid/parts.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/grid/gridhost.h"
#include "platform/grid/menus.h"
#include "platform/pg/pg.h"

namespace qv::grid {
namespace {

// Pixel sizes: the square value button in each header section, and the width of a chip's ungroup
// area.
constexpr int kFilterButton = 12;
constexpr int kChipClose = 14;

// Uses the style's colour only when it is valid, else the palette fallback; the member pointer
// lets one helper serve background and text alike.
QColor styleColor(const Style& s, QColor Style::*member, const QColor& fallback) {
    return (s.*member).isValid() ? s.*member : fallback;
}

// An 8 px wide, 4 px tall triangle centred in r, pointing up for ascending; save/restore keeps the
// caller's pen and brush.
void drawArrow(QPainter& p, const QRect& r, bool up, const QColor& c) {
    const QPoint m = r.center();
    QPolygon tri;
    if (up) tri << QPoint(m.x() - 4, m.y() + 2) << QPoint(m.x() + 4, m.y() + 2) << QPoint(m.x(), m.y() - 2);
    else tri << QPoint(m.x() - 4, m.y() - 2) << QPoint(m.x() + 4, m.y() - 2) << QPoint(m.x(), m.y() + 2);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPolygon(tri);
    p.restore();
}

// A raised box in the header's colours, as headers and grouped columns are drawn.
void drawHeaderBox(QPainter& p, const QRect& r, const QColor& bg) {
    // Lighter top and left edges with darker bottom and right edges give the raised look.
    p.fillRect(r, bg);
    p.setPen(bg.lighter(140));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(bg.darker(160));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

// Slack widens the hit area vertically only; with slack 20 a point up to 20 px above or below the
// header still counts. A null or hidden widget never matches.
bool overWidget(const QWidget* w, const QPoint& globalPos, int slack = 0) {
    return w && w->isVisible() && w->rect().adjusted(0, -slack, 0, slack).contains(w->mapFromGlobal(globalPos));
}

}  // namespace

// --- drag label ----------------------------------------------------------------------------------

DragLabel::DragLabel(const QString& text, QWidget* window) : QLabel(text, window) {
    // Transparent for mouse events so the label under the cursor never takes them from the widgets
    // beneath; raise keeps it above its window's children.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFrameShape(QFrame::Box);
    setAutoFillBackground(true);
    setMargin(3);
    adjustSize();
    raise();
    show();
}

// The 10/6 offset keeps the label below and right of the cursor instead of under it.
void DragLabel::follow(const QPoint& globalPos) { move(parentWidget()->mapFromGlobal(globalPos) + QPoint(10, 6)); }

// --- header --------------------------------------------------------------------------------------

GridHeader::GridHeader(GridHost* view) : QHeaderView(Qt::Horizontal, view->hostWidget()), view_(view) {
    setObjectName(QStringLiteral("header"));
    setSectionsClickable(true);
    // Moving is done here rather than by QHeaderView, because a header may also be dragged out of the
    // header into the group-by box.
    setSectionsMovable(false);
    setHighlightSections(false);
    setStretchLastSection(false);
    setMinimumSectionSize(24);
    setDefaultSectionSize(100);
    setSectionResizeMode(QHeaderView::Interactive);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setFocusPolicy(Qt::NoFocus);
}

// Shifts every section right by px through the viewport margin; unchanged values return early to
// avoid a relayout.
void GridHeader::setIndent(int px) {
    if (px == indent_) return;
    indent_ = px;
    setViewportMargins(px, 0, 0, 0);
}

// Must match the rectangle paintSection draws: 4 px in from the section's right edge and
// vertically centred.
QRect GridHeader::filterButtonRect(int logical) const {
    const int right = sectionViewportPosition(logical) + sectionSize(logical);
    return QRect(right - kFilterButton - 4, (height() - kFilterButton) / 2, kFilterButton, kFilterButton);
}

// Returns the visual index of the first shown section whose midpoint lies right of x, or count()
// past them all; e.g. sections at 0–100 and 100–200 give 0 for x 40, 1 for x 60 and 2 for x 250.
int GridHeader::dropSlotAt(int x) const {
    const int n = count();
    for (int vis = 0; vis < n; ++vis) {
        const int l = logicalIndex(vis);
        if (isSectionHidden(l)) continue;
        const int left = sectionViewportPosition(l);
        if (x < left + sectionSize(l) / 2) return vis;
    }
    return n;
}

// Slot -1 hides the mark; repaints only on a change.
void GridHeader::showDropMark(int slot) {
    if (slot == dropMark_) return;
    dropMark_ = slot;
    viewport()->update();
}

// Lays out right to left: the value button, then one arrow per sort key on this column, and the
// caption elided into what is left.
void GridHeader::paintSection(QPainter* p, const QRect& rect, int logical) const {
    const StyleSheet& s = view_->gridStyleSheet();
    const Style& hs = s[StyleElement::Header];
    const QColor bg = styleColor(hs, &Style::background, palette().button().color());
    const QColor fg = styleColor(hs, &Style::text, palette().buttonText().color());
    p->save();
    drawHeaderBox(*p, rect.adjusted(0, 0, -1, -1), bg);
    QRect tr = rect.adjusted(4, 0, -4, 0);

    // The value drop-down; filled while the column has ticked values.
    const QRect fb(rect.right() - kFilterButton - 4, rect.top() + (rect.height() - kFilterButton) / 2, kFilterButton,
                   kFilterButton);
    // A filtered column gets a filled button with its arrow in the background colour, an inverted
    // look.
    const bool filtered = view_->engine().hasValueFilter(logical);
    if (filtered) p->fillRect(fb, fg);
    p->setPen(fg);
    p->drawRect(fb.adjusted(0, 0, -1, -1));
    drawArrow(*p, fb, false, filtered ? bg : fg);
    tr.setRight(fb.left() - 3);

    for (const SortKey& k : view_->engine().sortKeys()) {
        if (k.column != logical) continue;
        const QRect ar(tr.right() - 10, rect.top(), 10, rect.height());
        drawArrow(*p, ar, k.order == Qt::AscendingOrder, fg);
        tr.setRight(ar.left() - 2);
    }
    p->setPen(fg);
    p->setFont(font());
    const QString caption = model()->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString();
    p->drawText(tr, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                p->fontMetrics().elidedText(caption, Qt::ElideRight, tr.width()));
    p->restore();
}

// The mark's slot is a visual index; hidden sections are skipped to reach the next shown one's
// left edge, and past the end the line goes at the total length minus the scroll offset, the last
// section's right edge.
void GridHeader::paintEvent(QPaintEvent* e) {
    QHeaderView::paintEvent(e);
    if (dropMark_ < 0) return;
    int x = 0;
    int vis = dropMark_;
    while (vis < count() && isSectionHidden(logicalIndex(vis))) ++vis;
    if (vis < count()) x = sectionViewportPosition(logicalIndex(vis));
    else x = length() - offset();
    QPainter p(viewport());
    p.fillRect(QRect(x - 1, 0, 3, viewport()->height()), Qt::red);
}

// Drag state is reset on every press so a stale candidate never survives.
void GridHeader::mousePressEvent(QMouseEvent* e) {
    pressed_ = -1;
    dragging_ = false;
    if (e->button() == Qt::LeftButton) {
        const QPoint pos = e->position().toPoint();
        const int logical = logicalIndexAt(pos.x());
        // Returning here keeps QHeaderView from seeing the press, so a click on the button never
        // counts as a section click.
        if (logical >= 0 && filterButtonRect(logical).contains(pos)) {
            emit filterButtonClicked(logical);
            return;
        }
        if (logical >= 0 && !view_->isLayoutLocked()) {
            // Not on a resize handle: QHeaderView resizes from a few pixels either side of an edge.
            // While the layout is locked a header neither moves nor goes into the group-by box.
            const int left = sectionViewportPosition(logical), right = left + sectionSize(logical);
            // The press becomes a drag candidate only more than grip px from both edges; e.g. with
            // a margin of 4, grip is 5, and in a section from 100 to 200 a press at 103 is left to
            // resizing while one at 110 is a candidate.
            const int grip = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this) + 1;
            if (pos.x() - left > grip && right - pos.x() > grip) {
                pressed_ = logical;
                pressPos_ = pos;
            }
        }
    }
    // The base still gets the press so clicks and resizing keep working.
    QHeaderView::mousePressEvent(e);
}

void GridHeader::mouseMoveEvent(QMouseEvent* e) {
    // Once a drag starts, the base never sees the moves, so it neither resizes nor reports a
    // click.
    if (pressed_ >= 0 && (e->buttons() & Qt::LeftButton)) {
        const QPoint pos = e->position().toPoint();
        if (!dragging_ && (pos - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
            dragging_ = true;
            label_ = new DragLabel(model()->headerData(pressed_, Qt::Horizontal).toString(), window());
        }
        if (dragging_) {
            const QPoint g = e->globalPosition().toPoint();
            if (label_) label_->follow(g);
            GroupDropTarget* target = view_->groupDropTarget();
            const int level = target ? target->dropLevelAt(g) : -1;
            if (target) target->showDropMark(level);
            // The header's own mark shows only when the cursor is not over a group level and
            // within 20 px of the header.
            showDropMark(level < 0 && overWidget(viewport(), g, 20) ? dropSlotAt(pos.x()) : -1);
            return;
        }
    }
    QHeaderView::mouseMoveEvent(e);
}

void GridHeader::mouseReleaseEvent(QMouseEvent* e) {
    // Recorded before the base class handles the release, where QHeaderView emits its click
    // signals.
    clickModifiers_ = e->modifiers();
    if (dragging_) {
        finishDrag(e->globalPosition().toPoint());
        cancelBaseState();
        return;
    }
    pressed_ = -1;
    QHeaderView::mouseReleaseEvent(e);
}

void GridHeader::contextMenuEvent(QContextMenuEvent* e) {
    // Made anew for each showing; logicalIndexAt gives -1 right of the last header.
    QMenu* menu = GridMenus::headerMenu(view_, logicalIndexAt(e->pos()));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}


void GridHeader::cancelBaseState() {
    // QHeaderView still thinks a click is under way; a release far outside every section ends it
    // without a click.
    QMouseEvent off(QEvent::MouseButtonRelease, QPointF(-10000, -10000), QPointF(-10000, -10000), Qt::LeftButton,
                    Qt::NoButton, Qt::NoModifier);
    QHeaderView::mouseReleaseEvent(&off);
}

void GridHeader::finishDrag(const QPoint& globalPos) {
    // Drag state is cleared and both marks hidden before acting, so nothing of the drag is left
    // whatever the change does.
    const int col = pressed_;
    pressed_ = -1;
    dragging_ = false;
    delete label_;
    showDropMark(-1);
    GroupDropTarget* target = view_->groupDropTarget();
    const int level = target ? target->dropLevelAt(globalPos) : -1;
    if (target) target->showDropMark(-1);
    // A drag begun before the layout was locked and dropped after it changes nothing.
    if (level >= 0) {
        view_->changeAsUser([&] { view_->groupByColumn(col, level); });
        return;
    }
    if (overWidget(viewport(), globalPos, 20)) {
        const int slot = dropSlotAt(viewport()->mapFromGlobal(globalPos).x());
        view_->changeAsUser([&] { view_->moveColumn(col, slotToVisual(visualIndex(col), slot)); });
    }
}

// --- header drop-down ----------------------------------------------------------------------------

void FilterValuesModel::setEntries(std::vector<Entry> entries) {
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
}

// A flat list: any valid parent has no rows.
int FilterValuesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(entries_.size()); }

QVariant FilterValuesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(entries_.size())) return {};
    const Entry& e = entries_[size_t(index.row())];
    if (role == Qt::DisplayRole) return e.label;
    // The "(All)" line returns no check state, so it shows as plain text without a box.
    if (role == Qt::CheckStateRole && !e.all) return e.checked ? Qt::Checked : Qt::Unchecked;
    return {};
}

bool FilterValuesModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::CheckStateRole) return false;
    Entry& e = entries_[size_t(index.row())];
    // Ticking "(All)" unticks every line, the value being ignored; otherwise only this line takes
    // the value. Both emit tickedChanged so the popup applies at once.
    if (e.all) {
        for (Entry& x : entries_) x.checked = false;
        emit dataChanged(this->index(0), this->index(int(entries_.size()) - 1));
    } else {
        e.checked = value.toInt() == Qt::Checked;
        emit dataChanged(index, index);
    }
    emit tickedChanged();
    return true;
}

// Enabled and selectable only; ticking goes through setData from the popup.
Qt::ItemFlags FilterValuesModel::flags(const QModelIndex& index) const {
    // Not user-checkable for the list itself: the popup ticks a line on a click anywhere on it, and the
    // box would tick it a second time.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// Qt::Popup closes on a click outside; WA_DeleteOnClose frees the popup on closing.
FilterPopup::FilterPopup(GridHost* view, int column)
    : QFrame(view->hostWidget(), Qt::Popup), view_(view), column_(column) {
    setObjectName(QStringLiteral("headerFilterPopup"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::Box);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(1, 1, 1, 1);
    list_ = new FilterValuesList(this);
    list_->setObjectName(QStringLiteral("headerFilterList"));
    list_->setAccessibleName(tr("Values of %1").arg(view->columnCaption(column)));
    list_->setUniformItemSizes(true);
    model_ = new FilterValuesModel(this);
    list_->setModel(model_);
    lay->addWidget(list_);

    const GridEngine& eng = view->engine();
    const bool text = eng.columns()[size_t(column)].kind == ValueKind::Text;
    const QStringList& ticked = eng.valueFilter(column);
    std::vector<FilterValuesModel::Entry> entries;
    // Entry fields as used here: label, value, blanks line, "(All)" line, ticked. "(All)" is
    // always first and starts unticked; "(Blanks)" appears only when the column has blanks.
    entries.push_back({tr("(All)"), {}, false, true, false});
    if (eng.hasBlanks(column)) entries.push_back({tr("(Blanks)"), {}, true, false, eng.valueFilterBlanks(column)});
    pg::Query* q = view->dataSet();
    QString lastShown;
    for (int row : eng.distinctRows(column)) {
        // Values that show the same (timestamps apart by less than a second) are listed once; ticking
        // the shown value takes them all.
        const QString shown = view->displayText(row, column);
        // Only the previous line is compared, so equal-looking values merge only when distinctRows
        // returns them next to each other.
        if (!text && entries.size() > 1 && shown == lastShown) continue;
        lastShown = shown;
        // Text is filtered by its stored value (a value may hold line breaks), the rest as shown.
        QString value = view->displayText(row, column);
        // Only with a dataset is the raw value read; without one, text keeps its display text.
        if (text && q) {
            const std::string_view raw = view->cellRaw(row, column);
            value = QString::fromUtf8(raw.data(), qsizetype(raw.size()));
        }
        // Text matches the current filter case-insensitively, other kinds exactly; e.g. a ticked
        // "abc" ticks a line whose value is "ABC".
        const bool on = std::any_of(ticked.begin(), ticked.end(), [&](const QString& t) {
            return text ? t.compare(value, Qt::CaseInsensitive) == 0 : t == value;
        });
        // simplified() folds line breaks and runs of spaces so a multi-line value fits one list
        // line.
        entries.push_back({view->displayText(row, column).simplified(), value, false, false, on});
    }
    model_->setEntries(std::move(entries));
    connect(model_, &FilterValuesModel::tickedChanged, this, &FilterPopup::apply);
    // A click anywhere on a line ticks it, not only on its box; Space does the same from the keyboard.
    connect(list_, &QListView::clicked, this, &FilterPopup::toggleLine);
    // The filter lets Space and Enter be handled before the list's own key handling.
    list_->installEventFilter(this);
    // From the keyboard: the list has the focus on its first line, arrows move, Space ticks (at once, as a
    // click does), Enter closes on what is ticked, Esc closes.
    list_->setCurrentIndex(model_->index(0));
    list_->setFocus(Qt::PopupFocusReason);
}

// "(All)" clears every tick, which applies through tickedChanged, then closes; any other line
// flips.
void FilterPopup::toggleLine(const QModelIndex& i) {
    if (!i.isValid()) return;
    const auto& e = model_->entries()[size_t(i.row())];
    if (e.all) {
        model_->setData(i, Qt::Checked, Qt::CheckStateRole);
        close();
        return;
    }
    model_->setData(i, e.checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

bool FilterPopup::eventFilter(QObject* watched, QEvent* e) {
    if (watched == list_ && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Space) {
            toggleLine(list_->currentIndex());
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            close();
            return true;
        }
    }
    return QFrame::eventFilter(watched, e);
}

// Matches the shown, simplified label, first match only; returns false when no line has that
// label.
bool FilterPopup::tick(const QString& label, bool on) {
    const auto& entries = model_->entries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].label == label)
            return model_->setData(model_->index(int(i)), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    return false;
}

// Runs after every tick, so the filter follows the list live; "(All)" never contributes a value,
// and after it is ticked the list is empty and blanks false.
void FilterPopup::apply() {
    QStringList values;
    bool blanks = false;
    for (const auto& e : model_->entries()) {
        if (!e.checked) continue;
        if (e.blanks) blanks = true;
        else if (!e.all) values << e.value;
    }
    view_->changeAsUser([&] { view_->setHeaderFilter(column_, values, blanks); });
}

// --- group-by box --------------------------------------------------------------------------------

GroupByBox::GroupByBox(GridHost* view, QWidget* parent) : GroupDropTarget(parent), view_(view) {
    setObjectName(QStringLiteral("groupByBox"));
    // Fixed height: sizeHint decides it from the number of grouping levels.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// updateGeometry is needed because the height hint changes with the grouping.
void GroupByBox::refresh() {
    updateGeometry();
    update();
}

QString GroupByBox::hintText() { return tr("Drag a column header here to group by that column"); }

std::vector<QRect> GroupByBox::chips() const {
    std::vector<QRect> out;
    const QFont f = view_->gridStyleSheet()[StyleElement::Header].font.value_or(font());
    const QFontMetrics fm(f);
    const int h = view_->header()->height();
    int x = 8;
    const auto& levels = view_->engine().grouping();
    for (size_t l = 0; l < levels.size(); ++l) {
        // Width is the caption plus padding, a 12 px arrow space and the ungroup area.
        const int w = fm.horizontalAdvance(view_->columnCaption(levels[l].column)) + 8 + 12 + kChipClose + 4;
        // Each level a step lower, as a staircase from the outermost group.
        out.emplace_back(x, 6 + int(l) * (h / 2), w, h);
        x += w + 10;
    }
    return out;
}

QSize GroupByBox::sizeHint() const {
    const int h = view_->header()->height();
    const int levels = std::max<int>(1, int(view_->engine().grouping().size()));
    // At least one level's room, so the empty box still fits its hint; e.g. h 24 with 3 levels
    // gives 12 + 24 + 24 = 60, the last chip's bottom 54 plus a 6 px margin.
    return QSize(200, 12 + h + (levels - 1) * (h / 2));
}

QRect GroupByBox::chipRect(int level) const {
    const auto c = chips();
    return level >= 0 && level < int(c.size()) ? c[size_t(level)] : QRect();
}

QRect GroupByBox::closeRect(int level) const {
    const QRect r = chipRect(level);
    // A null rect for a level out of range; otherwise kChipClose wide, 2 px in from the chip's
    // right.
    return r.isNull() ? r : QRect(r.right() - kChipClose - 2, r.top(), kChipClose, r.height());
}

int GroupByBox::levelAt(const QPoint& pos) const {
    const auto c = chips();
    for (size_t l = 0; l < c.size(); ++l)
        if (c[l].contains(pos)) return int(l);
    return -1;
}

// Only x decides the level, so the staircase's heights do not matter: the first chip whose centre
// lies right of the point, or the chip count to append a level. Outside the box or while hidden it
// is -1.
int GroupByBox::dropLevelAt(const QPoint& globalPos) const {
    if (!isVisible()) return -1;
    const QPoint p = mapFromGlobal(globalPos);
    if (!rect().contains(p)) return -1;
    const auto c = chips();
    for (size_t l = 0; l < c.size(); ++l)
        if (p.x() < c[l].center().x()) return int(l);
    return int(c.size());
}

void GroupByBox::showDropMark(int level) {
    if (level == dropMark_) return;
    dropMark_ = level;
    update();
}

void GroupByBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const StyleSheet& s = view_->gridStyleSheet();
    const Style& box = s[StyleElement::GroupByBox];
    const Style& hs = s[StyleElement::Header];
    p.fillRect(rect(), styleColor(box, &Style::background, palette().window().color()));
    const auto c = chips();
    if (c.empty()) {
        p.setPen(styleColor(box, &Style::text, palette().windowText().color()));
        p.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, hintText());
    }
    const QColor bg = styleColor(hs, &Style::background, palette().button().color());
    const QColor fg = styleColor(hs, &Style::text, palette().buttonText().color());
    p.setFont(hs.font.value_or(font()));
    const auto& levels = view_->engine().grouping();
    for (size_t l = 0; l < c.size(); ++l) {
        const QRect r = c[l];
        if (l > 0) {
            // The connector from the outer group down to this one.
            p.setPen(styleColor(box, &Style::text, palette().windowText().color()));
            const QRect prev = c[l - 1];
            p.drawLine(prev.left() + 10, prev.bottom(), prev.left() + 10, r.center().y());
            p.drawLine(prev.left() + 10, r.center().y(), r.left(), r.center().y());
        }
        drawHeaderBox(p, r, bg);
        p.setPen(fg);
        const QRect close = closeRect(int(l));
        QRect tr = r.adjusted(6, 0, -(kChipClose + 4), 0);
        const QRect arrow(tr.right() - 10, r.top(), 10, r.height());
        drawArrow(p, arrow, levels[l].order == Qt::AscendingOrder, fg);
        tr.setRight(arrow.left() - 2);
        p.drawText(tr, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, view_->columnCaption(levels[l].column));
        // The cross that ungroups.
        const QPoint m = close.center();
        p.drawLine(m.x() - 3, m.y() - 3, m.x() + 3, m.y() + 3);
        p.drawLine(m.x() - 3, m.y() + 3, m.x() + 3, m.y() - 3);
    }
    if (dropMark_ >= 0) {
        int x = 6;
        // The mark goes just left of chip dropMark_, right of the last chip when appending, or at
        // x 6 in an empty box.
        if (dropMark_ < int(c.size())) x = c[size_t(dropMark_)].left() - 5;
        else if (!c.empty()) x = c.back().right() + 5;
        p.fillRect(QRect(x - 1, 2, 3, height() - 4), Qt::red);
    }
}

void GroupByBox::mousePressEvent(QMouseEvent* e) {
    pressed_ = -1;
    dragging_ = false;
    // While locked a press does nothing, so no later move or release acts either.
    if (e->button() != Qt::LeftButton || view_->isLayoutLocked()) return;
    const QPoint pos = e->position().toPoint();
    const int level = levelAt(pos);
    if (level < 0) return;
    // The cross ungroups on the press itself, without waiting for a release.
    if (closeRect(level).contains(pos)) {
        view_->changeAsUser([&] { view_->ungroupColumn(view_->engine().grouping()[size_t(level)].column); });
        return;
    }
    pressed_ = level;
    pressPos_ = pos;
}

void GroupByBox::mouseMoveEvent(QMouseEvent* e) {
    if (pressed_ < 0 || !(e->buttons() & Qt::LeftButton)) return;
    const QPoint pos = e->position().toPoint();
    if (!dragging_ && (pos - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
        dragging_ = true;
        label_ = new DragLabel(view_->columnCaption(view_->engine().grouping()[size_t(pressed_)].column), window());
    }
    if (!dragging_) return;
    const QPoint g = e->globalPosition().toPoint();
    if (label_) label_->follow(g);
    showDropMark(dropLevelAt(g));
    GridHeader* h = view_->header();
    // The header's mark is updated too, since a drop there ungroups into that slot.
    h->showDropMark(overWidget(h->viewport(), g, 20) ? h->dropSlotAt(h->viewport()->mapFromGlobal(g).x()) : -1);
}

void GroupByBox::mouseReleaseEvent(QMouseEvent* e) {
    const int level = pressed_;
    pressed_ = -1;
    // Rechecked because the grouping may have changed since the press.
    if (level < 0 || level >= int(view_->engine().grouping().size())) return;
    const int col = view_->engine().grouping()[size_t(level)].column;
    if (!dragging_) {
        // A click reverses the order of the groups.
        if (levelAt(e->position().toPoint()) == level) view_->changeAsUser([&] { view_->toggleGroupOrder(col); });
        return;
    }
    dragging_ = false;
    delete label_;
    showDropMark(-1);
    GridHeader* h = view_->header();
    h->showDropMark(-1);
    const QPoint g = e->globalPosition().toPoint();
    const int to = dropLevelAt(g);
    if (to >= 0) {
        // Moved within the box: another level.
        const int newLevel = to > level ? to - 1 : to;
        if (newLevel != level) view_->changeAsUser([&] { view_->groupByColumn(col, newLevel); });
        return;
    }
    // Dropped anywhere else the column is ungrouped, at the header slot under the cursor or at -1
    // when not over the header.
    int visual = -1;
    if (overWidget(h->viewport(), g, 20))
        visual = GridHeader::slotToVisual(h->visualIndex(col), h->dropSlotAt(h->viewport()->mapFromGlobal(g).x()));
    view_->changeAsUser([&] { view_->ungroupColumn(col, visual); });
}

// --- filter box ----------------------------------------------------------------------------------

FilterBox::FilterBox(GridHost* view, QWidget* parent) : QWidget(parent), view_(view) {
    setObjectName(QStringLiteral("filterBox"));
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(4, 2, 4, 2);
    clear_ = new QToolButton(this);
    clear_->setObjectName(QStringLiteral("filterBoxClear"));
    clear_->setText(QStringLiteral("\u00D7"));
    clear_->setToolTip(tr("Clear the filter"));
    clear_->setAccessibleName(tr("Clear the filter"));
    clear_->setAutoRaise(true);
    // Mouse-only, like the navigator: Tab goes from the grid's rows straight to the next control.
    clear_->setFocusPolicy(Qt::NoFocus);
    enabled_ = new QCheckBox(this);
    enabled_->setFocusPolicy(Qt::NoFocus);
    enabled_->setObjectName(QStringLiteral("filterBoxEnabled"));
    enabled_->setToolTip(tr("Apply the filter"));
    enabled_->setAccessibleName(tr("Apply the filter"));
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("filterBoxText"));
    lay->addWidget(clear_);
    lay->addWidget(enabled_);
    lay->addWidget(text_, 1);
    connect(clear_, &QToolButton::clicked, this, [view] { view->changeAsUser([view] { view->clearFilter(); }); });
    connect(enabled_, &QCheckBox::toggled, this, [this](bool on) {
        // Ignores the echo when the box already matches the engine.
        if (view_->engine().filterEnabled() == on) return;
        // Refused while locked: the box goes back to what the list shows.
        if (!view_->changeAsUser([&] { view_->setFilterEnabled(on); })) refresh();
    });
    refresh();
}

void FilterBox::setLocked(bool locked) {
    clear_->setEnabled(!locked);
    enabled_->setEnabled(!locked);
}

void FilterBox::refresh() {
    const Style& st = view_->gridStyleSheet()[StyleElement::FilterBox];
    QPalette pal = text_->palette();
    pal.setColor(QPalette::WindowText, styleColor(st, &Style::text, palette().windowText().color()));
    text_->setPalette(pal);
    if (st.font) text_->setFont(*st.font);
    {
        // Blocked so setting the box from the engine does not fire toggled and call
        // setFilterEnabled.
        QSignalBlocker b(enabled_);
        enabled_->setChecked(view_->engine().filterEnabled());
    }
    text_->setText(view_->filterDescription());
    // The bar is shown only while the engine has a filter.
    setVisible(view_->engine().hasFilter());
    update();
}

void FilterBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), styleColor(view_->gridStyleSheet()[StyleElement::FilterBox], &Style::background,
                                  palette().window().color()));
}

// --- navigator -----------------------------------------------------------------------------------

NavigatorBar::NavigatorBar(GridHost* view, QWidget* parent) : QWidget(parent), view_(view) {
    setObjectName(QStringLiteral("navigator"));
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(2, 2, 2, 2);
    lay->setSpacing(1);
    // Each button pairs its texts with a member function of the host; the pointer is copied into a
    // local so the slot can capture it.
    struct Button { const char* name; const char* text; QString tip; bool (GridHost::*go)(); };
    const Button buttons[] = {
        {"navFirst", "|\u25C0", tr("First record"), &GridHost::focusFirst},
        {"navPrior", "\u25C0", tr("Prior record"), &GridHost::focusPrior},
        {"navNext", "\u25B6", tr("Next record"), &GridHost::focusNext},
        {"navLast", "\u25B6|", tr("Last record"), &GridHost::focusLast},
    };
    for (const Button& b : buttons) {
        auto* t = new QToolButton(this);
        t->setObjectName(QLatin1String(b.name));
        t->setText(QString::fromUtf8(b.text));
        t->setToolTip(b.tip);
        t->setAccessibleName(b.tip);   // the arrows say nothing to a screen reader
        t->setAutoRaise(true);
        t->setFocusPolicy(Qt::NoFocus);
        const auto go = b.go;
        connect(t, &QToolButton::clicked, this, [view, go] { (view->*go)(); });
        lay->addWidget(t);
    }
    info_ = new QLabel(this);
    info_->setObjectName(QStringLiteral("recordInfo"));
    info_->setMinimumWidth(120);
    lay->addSpacing(6);
    lay->addWidget(info_);
    lay->addStretch(1);
    refresh();
}

void NavigatorBar::refresh() {
    const int n = int(view_->engine().records().size());
    // i is 1-based and stays 0 with no focused row; e.g. focus on a group whose first record sits
    // at position 4 reads "Record 5 of n".
    int i = 0;
    const int v = view_->focusedViewRow();
    if (v >= 0) {
        const GridEngine& e = view_->engine();
        // On a group row, the record the dataset stands on: the group's first.
        const int pos = e.isGroupRow(v) ? e.groups()[size_t(e.groupAt(v))].begin : e.positionAt(v);
        i = pos + 1;
    }
    info_->setText(tr("Record %1 of %2").arg(i).arg(n));
}

}  // namespace qv::grid
