/*
 * Implements the grid widget: a scroll area whose viewport draws the engine's view rows, with a
 * header, a filter row, a row indicator and a corner cell placed in the viewport margins.
 * setDataSet builds the engine's columns from the query's fields and the derived columns, and the
 * query's signals feed the engine. Every change to rows, filter, sort or grouping ends in
 * afterRowsChanged, which places the focus again, fixes the scroll ranges and repaints. The focus
 * is kept as a view row and as a record or group key, so it can be found after the view rows are
 * rebuilt. setFocusView moves the dataset's current record to match, and syncing_ makes the view
 * ignore the dataset's echo.
 */
#include "platform/grid/gridview.h"


#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>

#include "platform/grid/export.h"
#include "platform/grid/fit.h"
#include "platform/grid/filterrow.h"
#include "platform/grid/layout.h"
#include "platform/grid/menus.h"
#include "platform/grid/parts.h"
#include "platform/pg/pg.h"

namespace qv::grid {
namespace {

// Width in pixels of the row indicator, which is also the viewport's left margin.
constexpr int kIndicatorWidth = 14;

// Both integer sizes compare as Integer; any field type not listed is treated as Text.
ValueKind kindOf(pg::FieldType t) {
    switch (t) {
    case pg::FieldType::Integer:
    case pg::FieldType::LargeInt: return ValueKind::Integer;
    case pg::FieldType::Float: return ValueKind::Float;
    case pg::FieldType::Boolean: return ValueKind::Boolean;
    case pg::FieldType::Date: return ValueKind::Date;
    case pg::FieldType::DateTime: return ValueKind::DateTime;
    default: return ValueKind::Text;
    }
}

// Resets a flag however the scope is left (a dataset that refuses to move throws).
struct FlagGuard {
    explicit FlagGuard(bool& f) : f_(f) { f_ = true; }
    ~FlagGuard() { f_ = false; }
    bool& f_;
};

// Column captions for the header; the header needs a model for its section count.
class HeaderModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    // A model reset makes the header count its sections again.
    void setCaptions(QStringList c) {
        beginResetModel();
        captions_ = std::move(c);
        endResetModel();
    }
    void setCaption(int col, const QString& c) {
        // Only this section's caption is repainted; the number of sections stays the same.
        captions_[col] = c;
        emit headerDataChanged(Qt::Horizontal, col, col);
    }
    // The model has no rows: it exists only to give the header its sections.
    int rowCount(const QModelIndex& = {}) const override { return 0; }
    int columnCount(const QModelIndex& = {}) const override { return int(captions_.size()); }
    QVariant data(const QModelIndex&, int) const override { return {}; }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < captions_.size())
            return captions_[section];
        return {};
    }

private:
    QStringList captions_;
};

}  // namespace

// Lets the engine read the view's cells, so derived columns go through cellIsNull and cellRaw like
// the query's fields. The row count is the query's record count. setDataSet makes a Source only
// when there is a query.
class GridView::Source : public RowSource {
public:
    explicit Source(const GridView* v) : v_(v) {}
    int rowCount() const override { return v_->query_->recordCount(); }
    bool isNull(int row, int col) const override { return v_->cellIsNull(row, col); }
    std::string_view raw(int row, int col) const override { return v_->cellRaw(row, col); }

private:
    const GridView* v_;
};

// The row indicator down the left side.
class IndicatorColumn : public QWidget {
public:
    explicit IndicatorColumn(GridView* v) : QWidget(v), view_(v) { setObjectName(QStringLiteral("indicator")); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The indicator is painted by the same painter as the rows, with a frame the size of this
        // widget, so its rows line up with the viewport's.
        view_->painter_.paintIndicator(p, view_->paintFrame(size()));
    }
    void mousePressEvent(QMouseEvent* e) override {
        view_->setFocus(Qt::MouseFocusReason);
        // A click here uses only its y position and modifiers; the view takes the focus first.
        view_->clicks_.pressBeside(e->position().toPoint().y(), e->modifiers());
    }

private:
    GridView* view_;
};

// The square above the indicator, beside the header and the filter row.
class CornerCell : public QWidget {
public:
    explicit CornerCell(GridView* v) : QWidget(v), view_(v) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const StyleSheet& s = view_->gridStyleSheet();
        // The header's background from the style sheet, or the palette's button color.
        const QColor bg = pickColor({&s[StyleElement::Header]}, &Style::background, palette().button().color());
        p.fillRect(rect(), bg);
        p.setPen(bg.darker(150));
        p.drawLine(rect().topRight(), rect().bottomRight());
        const int hh = view_->header()->height();
        // The line at the header's height separates the header part from the filter-row part.
        p.drawLine(0, hh - 1, width(), hh - 1);
        p.drawLine(rect().bottomLeft(), rect().bottomRight());
        // A funnel marks the filter row.
        const QColor fg = pickColor({&s[StyleElement::Header]}, &Style::text, palette().buttonText().color());
        // The funnel is centered in the part below the header, that is, beside the filter row.
        const int cy = hh + (height() - hh) / 2, cx = width() / 2;
        QPolygon funnel;
        funnel << QPoint(cx - 4, cy - 3) << QPoint(cx + 4, cy - 3) << QPoint(cx + 1, cy) << QPoint(cx + 1, cy + 4)
               << QPoint(cx - 1, cy + 4) << QPoint(cx - 1, cy);
        p.setBrush(fg);
        p.setPen(Qt::NoPen);
        p.drawPolygon(funnel);
    }

private:
    GridView* view_;
};

GridView::GridView(QWidget* parent) : QAbstractScrollArea(parent), painter_(*this), keys_(*this), clicks_(*this) {
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    header_ = new GridHeader(this);
    // The model is parented to the header and goes with it.
    header_->setModel(new HeaderModel(header_));
    // The filter row gets the view both as its host and as its parent widget.
    filterRow_ = new FilterRow(this, this);
    indicator_ = new IndicatorColumn(this);
    corner_ = new CornerCell(this);

    // A resize changes the header's length, so the horizontal range and the editors' positions
    // change with it.
    connect(header_, &QHeaderView::sectionResized, this, [this] {
        updateScrollRanges();
        layoutFilterEditors();
        viewport()->update();
        emit layoutChanged();
    });
    // A move does not change the header's total length, so the scroll ranges are left alone.
    connect(header_, &QHeaderView::sectionMoved, this, [this] {
        layoutFilterEditors();
        viewport()->update();
        emit layoutChanged();
    });
    connect(header_, &QHeaderView::sectionHandleDoubleClicked, this, &GridView::fitColumnWidth);
    connect(header_, &QHeaderView::sectionClicked, this, [this](int col) {
        // Ctrl+click removes the column from the sort keys, Shift+click adds it as a further key,
        // and a plain click makes it the only key through toggleSort. All three are refused while
        // the layout is locked.
        const Qt::KeyboardModifiers m = header_->clickModifiers();
        changeAsUser([&] {
            if (m & Qt::ControlModifier) {
                std::vector<SortKey> keys = engine_.sortKeys();
                std::erase_if(keys, [col](const SortKey& k) { return k.column == col; });
                engine_.setSort(std::move(keys));
                header_->viewport()->update();
                afterRowsChanged(true);
                emit sortChanged();
                return;
            }
            toggleSort(col, m & Qt::ShiftModifier);
        });
    });
    connect(header_, &GridHeader::filterButtonClicked, this,
            [this](int col) { changeAsUser([&] { showHeaderFilterPopup(col); }); });
    // Sort and grouping changes are layout changes too, so the LayoutKeeper hears all three
    // through layoutChanged.
    connect(this, &GridView::sortChanged, this, &GridView::layoutChanged);
    connect(this, &GridView::groupingChanged, this, &GridView::layoutChanged);
    // The keeper exists before any setDataSet call, which flushes it first.
    layout_ = new LayoutKeeper(this, this);
    connect(this, &GridView::layoutChanged, layout_, &LayoutKeeper::changed);
    applyStyles();
}

GridView::~GridView() {
    layout_->flush();   // while the columns are still there to be written down
    for (auto& c : queryConns_) disconnect(c);
}

void GridView::setDataSet(pg::Query* query) {
    layout_->flush();   // a change waiting to be written belongs to the columns about to go
    // The old query's connections go, so its signals no longer reach this view.
    for (auto& c : queryConns_) disconnect(c);
    queryConns_.clear();
    query_ = query;
    source_.reset();
    std::vector<ColumnDef> cols;
    QStringList captions;
    derivedOfColumn_.clear();
    if (query) {
        for (const pg::FieldDef& f : query->fields()) {
            cols.push_back({f.name, kindOf(f.type)});
            captions << f.name;
            // derivedOfColumn_ has one entry per engine column: -1 for a query field, else the
            // column's index in derived_.
            derivedOfColumn_.push_back(-1);
        }
        for (size_t d = 0; d < derived_.size(); ++d) {
            derived_[d].fromCol = query->fieldIndex(derived_[d].fromField);
            // A derived column whose source field this query lacks gets no column at all.
            if (derived_[d].fromCol < 0) continue;
            // Derived values are always filtered, sorted and shown as text.
            cols.push_back({derived_[d].name, ValueKind::Text});
            captions << derived_[d].name;
            derivedOfColumn_.push_back(int(d));
        }
        source_ = std::make_unique<Source>(this);
    }
    engine_.setColumns(std::move(cols));
    header_->setIndent(0);
    static_cast<HeaderModel*>(header_->model())->setCaptions(captions);
    // All columns start shown by the user; grouping hides its columns separately in the header.
    userHidden_.assign(size_t(engine_.columnCount()), false);
    filterRow_->rebuild(captions);
    filterRow_->setEditorFont(contentFont_);
    // The selection is sized to zero rows until onOpened sizes it to the loaded rows.
    selection_.reset(0);
    focusView_ = focusRecord_ = -1;
    focusGroupKey_.clear();
    focusCol_ = engine_.columnCount() > 0 ? 0 : -1;
    if (query) {
        queryConns_.push_back(connect(query, &pg::Query::opened, this, &GridView::onOpened));
        queryConns_.push_back(connect(query, &pg::Query::closed, this, &GridView::onClosed));
        queryConns_.push_back(connect(query, &pg::Query::rowsChanged, this, &GridView::onRowsChanged));
        queryConns_.push_back(connect(query, &pg::Query::currentChanged, this, &GridView::onCurrentChanged));
        // When the query object is destroyed, the view drops it as it would a null data set.
        queryConns_.push_back(connect(query, &QObject::destroyed, this, [this] { setDataSet(nullptr); }));
    }
    updateGeometries();
    // A query that is already open is loaded now, as its opened signal would load it; otherwise
    // only ranges and painting are brought up to date.
    if (query && query->isActive())
        onOpened();
    else
        afterRowsChanged(false);
    // All three signals are emitted, because filters, sort and grouping all refer to the columns
    // just rebuilt.
    emit groupingChanged();
    emit sortChanged();
    emit filterChanged();
}

void GridView::addDerivedColumn(const QString& name, const QString& fromField, Derive derive) {
    derived_.push_back({name, fromField, std::move(derive)});
    // Running setDataSet again with the current query rebuilds every column, the filter row and
    // the focus, so that the new column has its place.
    setDataSet(query_);
}

bool GridView::cellIsNull(int sourceRow, int col) const {
    // A column index past the map counts as a query field.
    const int d = col < int(derivedOfColumn_.size()) ? derivedOfColumn_[size_t(col)] : -1;
    if (d < 0) return query_->isNull(sourceRow, col);
    const Derived& dc = derived_[size_t(d)];
    // A derived cell is null when its source is null or when derive yields nothing.
    return query_->isNull(sourceRow, dc.fromCol) || dc.derive(query_->rawValue(sourceRow, dc.fromCol)).empty();
}

std::string_view GridView::cellRaw(int sourceRow, int col) const {
    const int d = col < int(derivedOfColumn_.size()) ? derivedOfColumn_[size_t(col)] : -1;
    if (d < 0) return query_->rawValue(sourceRow, col);
    const Derived& dc = derived_[size_t(d)];
    // A null source gives an empty view, and derive is not called.
    if (query_->isNull(sourceRow, dc.fromCol)) return {};
    return dc.derive(query_->rawValue(sourceRow, dc.fromCol));
}

// A linear search by name: the first column with that name, or -1.
int GridView::columnIndex(const QString& fieldName) const {
    const auto& cols = engine_.columns();
    for (size_t i = 0; i < cols.size(); ++i)
        if (cols[i].name == fieldName) return int(i);
    return -1;
}

// resizeSection emits sectionResized, whose handler updates the scroll ranges, the filter editors
// and the layout file.
void GridView::setColumnWidth(int col, int width) { header_->resizeSection(col, width); }

void GridView::setColumnWidth(const QString& fieldName, int width) {
    const int c = columnIndex(fieldName);
    if (c >= 0) setColumnWidth(c, width);
}

int GridView::columnWidth(int col) const { return header_->sectionSize(col); }

void GridView::setColumnCaption(int col, const QString& caption) {
    static_cast<HeaderModel*>(header_->model())->setCaption(col, caption);
}

QString GridView::columnCaption(int col) const {
    // The caption is read back from the header's model, so setColumnCaption changes what is
    // returned here.
    return header_->model()->headerData(col, Qt::Horizontal, Qt::DisplayRole).toString();
}

std::vector<int> GridView::visibleColumnOrder() const {
    std::vector<int> out;
    // Columns go in visual order, converted to logical indexes; sections hidden by grouping or by
    // the user are skipped.
    for (int v = 0; v < header_->count(); ++v) {
        const int l = header_->logicalIndex(v);
        if (!header_->isSectionHidden(l)) out.push_back(l);
    }
    return out;
}

void GridView::moveColumn(int col, int toVisualIndex) {
    const int from = header_->visualIndex(col);
    // An unknown column, an index outside the header, or the same place does nothing.
    if (from < 0 || toVisualIndex < 0 || toVisualIndex >= header_->count() || from == toVisualIndex) return;
    header_->moveSection(from, toVisualIndex);
}

void GridView::setGridStyleSheet(const StyleSheet& sheet) {
    sheet_ = sheet;
    applyStyles();
}

void GridView::setDateFormats(const QString& date, const QString& dateTime) {
    engine_.setDateFormats(date, dateTime);
    viewport()->update();
}

void GridView::applyStyles() {
    contentFont_ = sheet_[StyleElement::Content].font.value_or(font());
    const QFont headerFont = sheet_[StyleElement::Header].font.value_or(font());
    header_->setFont(headerFont);
    // Header height is the font's line height plus 8 pixels.
    header_->setFixedHeight(QFontMetrics(headerFont).height() + 8);
    QPalette hp = header_->palette();
    hp.setColor(QPalette::Window, pickColor({&sheet_[StyleElement::Background]}, &Style::background,
                                            palette().window().color()));
    header_->setPalette(hp);
    header_->setAutoFillBackground(true);
    // Row height is the content font's height plus 6 pixels; the filter row is 2 pixels taller.
    rowHeight_ = QFontMetrics(contentFont_).height() + 6;
    // painter_ forgets its texts whenever the font may have changed.
    painter_.forgetTexts();
    filterRowHeight_ = rowHeight_ + 2;
    filterRow_->setEditorFont(contentFont_);
    updateGeometries();
    viewport()->update();
    header_->viewport()->update();
    indicator_->update();
    corner_->update();
}

// The indent grows with each grouping level: two levels give 2 * kGroupIndent.
int GridView::groupIndent() const { return int(engine_.grouping().size()) * kGroupIndent; }

void GridView::updateGeometries() {
    const int hh = header_->height();
    // The header and the filter row sit in the top margin, so their geometry is reckoned from the
    // viewport's, above it.
    const int top = hh + filterRowHeight_;
    setViewportMargins(kIndicatorWidth, top, 0, 0);
    const QRect vg = viewport()->geometry();
    // The indent is set before the filter editors are laid out, since layoutEditors reads it from
    // the header.
    header_->setIndent(groupIndent());
    header_->setGeometry(vg.left(), vg.top() - top, vg.width(), hh);
    filterRow_->setGeometry(vg.left(), vg.top() - filterRowHeight_, vg.width(), filterRowHeight_);
    indicator_->setGeometry(vg.left() - kIndicatorWidth, vg.top(), kIndicatorWidth, vg.height());
    corner_->setGeometry(vg.left() - kIndicatorWidth, vg.top() - top, kIndicatorWidth, top);
    updateScrollRanges();
    layoutFilterEditors();
}

void GridView::updateScrollRanges() {
    // The vertical scroll counts rows: 100 view rows with 20 full rows per page give the range
    // 0..80.
    const int page = std::max(1, fullRowsPerPage());
    verticalScrollBar()->setRange(0, std::max(0, engine_.viewRowCount() - page));
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setSingleStep(1);
    // The width left for columns excludes the group indent, which does not scroll.
    const int width = std::max(0, viewport()->width() - groupIndent());
    horizontalScrollBar()->setRange(0, std::max(0, header_->length() - width));
    horizontalScrollBar()->setPageStep(std::max(1, width));
    horizontalScrollBar()->setSingleStep(20);
    // The header follows the horizontal scroll bar, which may have been clamped by the new range.
    header_->setOffset(horizontalScrollBar()->value());
}

// Only whole rows count, at least one; the max guards against a zero row height.
int GridView::fullRowsPerPage() const { return std::max(1, viewport()->height() / std::max(1, rowHeight_)); }

void GridView::layoutFilterEditors() { filterRow_->layoutEditors(); }

void GridView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    updateGeometries();
    // After a resize the focused row is scrolled back into sight.
    if (focusView_ >= 0) ensureVisible(focusView_);
}

void GridView::scrollContentsBy(int, int) {
    // Only the horizontal value needs passing on: rows are painted from the vertical value in
    // paintFrame.
    header_->setOffset(horizontalScrollBar()->value());
    layoutFilterEditors();
    viewport()->update();
    indicator_->update();
}

// --- dataset -------------------------------------------------------------------------------------

void GridView::loadRows() {
    // The engine loads only from an open query with a row source; otherwise it is emptied.
    if (query_ && query_->isActive() && source_) engine_.load(*source_);
    else engine_.clear();
}

void GridView::onOpened() {
    // The dataset has already put its current record where it belongs (kept by key on a refresh); the
    // focus goes there unless the filter hides it.
    const std::string groupKey = focusGroupKey_;
    loadRows();
    selection_.reset(engine_.rowCount());
    const int row = query_ ? query_->recNo() : -1;
    // positionOf gives -1 when the filter hides the dataset's record.
    const int pos = row >= 0 ? engine_.positionOf(row) : -1;
    int v = -1;
    if (pos >= 0) {
        if (!groupKey.empty()) {
            // A focused group row stays focused when the dataset's record is still its first one.
            const int g = engine_.groupOfKey(groupKey);
            // The group row keeps the focus only when the dataset's record is still the group's
            // first.
            if (g >= 0 && engine_.groups()[size_t(g)].begin == pos) v = engine_.viewRowOfGroup(g);
        }
        if (v < 0) {
            // A record inside collapsed groups is revealed by expanding them.
            if (engine_.viewRowOfPosition(pos) < 0) engine_.expandTo(pos);
            v = engine_.viewRowOfPosition(pos);
        }
        // false: the dataset already stands on this record, so it is not moved.
        setFocusView(v, false);
    } else {
        // With no visible current record, the first view row takes the focus and the dataset is
        // moved to it.
        setFocusView(engine_.viewRowCount() > 0 ? 0 : -1, true);
    }
    // false: the focus was just placed, so it is not restored again.
    afterRowsChanged(false);
}

void GridView::onClosed() {
    engine_.clear();
    selection_.reset(0);
    // A closed query leaves nothing focused.
    focusView_ = focusRecord_ = -1;
    focusGroupKey_.clear();
    afterRowsChanged(false);
    emit focusChanged();
}

void GridView::onRowsChanged(int first, int last) {
    // Only the rows from first to last are read again.
    if (query_ && query_->isActive() && source_) engine_.reload(*source_, first, last);
    else engine_.clear();
    // true: the focused record or group is found again in the reloaded rows.
    afterRowsChanged(true);
}

void GridView::onCurrentChanged(int) {
    // syncing_ is set while the view itself moves the dataset, so its own move is not followed
    // back.
    if (syncing_) return;
    followDataSet();
}

void GridView::followDataSet() {
    if (!query_ || query_->recordCount() != engine_.rowCount()) return;   // opened() follows
    const int row = query_->recNo();
    // When the dataset's record already has the focus, nothing moves.
    if (row >= 0 && row == focusRecord_ && focusView_ >= 0) return;
    const int pos = row >= 0 ? engine_.positionOf(row) : -1;
    if (pos < 0) {
        // A record hidden by the filter clears the focus without moving the dataset.
        setFocusView(-1, false);
        return;
    }
    // Expanding groups adds view rows, so ranges and listeners are updated before the focus moves.
    if (engine_.viewRowOfPosition(pos) < 0) {
        engine_.expandTo(pos);
        updateScrollRanges();
        emit rowsChanged();
    }
    setFocusView(engine_.viewRowOfPosition(pos), false);
}

// --- focus ---------------------------------------------------------------------------------------

int GridView::focusedRecord() const { return focusView_ >= 0 ? focusRecord_ : -1; }

bool GridView::focusedRowIsGroup() const { return focusView_ >= 0 && engine_.isGroupRow(focusView_); }

void GridView::setFocusView(int v, bool syncDataSet, Select how) {
    // v is clamped to the last view row; with no rows it becomes -1.
    if (v >= engine_.viewRowCount()) v = engine_.viewRowCount() - 1;
    focusView_ = v;
    int target = -1;
    if (v < 0) {
        focusRecord_ = -1;
        focusGroupKey_.clear();
    } else if (engine_.isGroupRow(v)) {
        // A group row has no record: focusRecord_ is -1 and the group is kept by its key.
        const int g = engine_.groupAt(v);
        focusRecord_ = -1;
        focusGroupKey_ = engine_.groupKey(g);
        // The dataset has no group rows: it stands on the group's first record.
        target = engine_.records()[size_t(engine_.groups()[size_t(g)].begin)];
    } else {
        focusRecord_ = engine_.records()[size_t(engine_.positionAt(v))];
        focusGroupKey_.clear();
        target = focusRecord_;
    }
    // Only selects the focused record alone. Keep selects it only when the selection is empty, so
    // the selection never stays empty. Range extends from the anchor through the focused position,
    // and only on a record row.
    if (how == Select::Only || (how == Select::Keep && selection_.count() == 0)) selection_.selectOnly(focusRecord_);
    else if (how == Select::Range && focusRecord_ >= 0)
        selection_.selectRange(engine_.records(), engine_.positionAt(v));
    const std::vector<int> cols = visibleColumnOrder();
    // A focused column that is no longer shown gives way to the first visible one.
    if (!cols.empty() && std::find(cols.begin(), cols.end(), focusCol_) == cols.end()) focusCol_ = cols.front();
    if (v >= 0) ensureVisible(v);
    viewport()->update();
    indicator_->update();
    emit focusChanged();
    // The dataset moves only when asked, when there is a target, and when it is elsewhere.
    // FlagGuard sets syncing_ so onCurrentChanged ignores the echo, and it resets syncing_ even
    // when setRecNo throws.
    if (syncDataSet && target >= 0 && query_ && query_->isActive() && query_->recNo() != target) {
        FlagGuard g(syncing_);
        query_->setRecNo(target);
    }
}

void GridView::restoreFocus() {
    int v = -1;
    // The record is tried first, by its source row, which must still be within the loaded rows.
    if (focusRecord_ >= 0 && focusRecord_ < engine_.rowCount()) {
        const int pos = engine_.positionOf(focusRecord_);
        if (pos >= 0) {
            if (engine_.viewRowOfPosition(pos) < 0) engine_.expandTo(pos);
            v = engine_.viewRowOfPosition(pos);
        }
    } else if (!focusGroupKey_.empty()) {
        const int g = engine_.groupOfKey(focusGroupKey_);
        if (g >= 0) v = engine_.viewRowOfGroup(g);
    }
    // When neither the record nor the group can be found, the first view row takes the focus.
    if (v < 0 && engine_.viewRowCount() > 0) v = 0;
    // A new filter or order keeps what the user selected.
    setFocusView(v, true, Select::Keep);
}

void GridView::afterRowsChanged(bool keepFocus) {
    // Callers that have just placed the focus pass false.
    if (keepFocus) restoreFocus();
    updateScrollRanges();
    if (focusView_ >= 0) ensureVisible(focusView_);
    viewport()->update();
    indicator_->update();
    emit rowsChanged();
}

void GridView::ensureVisible(int v) {
    // Layout can run while the rows are being rebuilt, before the focus is placed again.
    if (v < 0 || v >= engine_.viewRowCount()) return;
    QScrollBar* sb = verticalScrollBar();
    const int page = fullRowsPerPage();
    // The scroll range can lag behind the engine, and setValue would clamp to the old maximum.
    if (sb->maximum() < engine_.viewRowCount() - page) updateScrollRanges();
    // The row is scrolled to the top or the bottom edge: with page 20, value 0 and v 25, the value
    // becomes 6.
    if (v < sb->value()) sb->setValue(v);
    else if (v >= sb->value() + page) sb->setValue(v - page + 1);
    // Group rows span every column, so only record rows scroll to the focused column.
    if (focusCol_ >= 0 && !engine_.isGroupRow(v)) {
        const int x = header_->sectionPosition(focusCol_);
        const int w = header_->sectionSize(focusCol_);
        const int width = viewport()->width() - groupIndent();
        QScrollBar* hb = horizontalScrollBar();
        if (x < hb->value()) hb->setValue(x);
        else if (x + w > hb->value() + width) hb->setValue(std::min(x, x + w - width));
    }
}

bool GridView::focusFirst() {
    // Positions are in the engine's filtered order; with no records there is nothing to focus.
    if (engine_.records().empty()) return false;
    // A record in collapsed groups is revealed first; the scroll ranges and listeners then see the
    // new rows.
    if (engine_.viewRowOfPosition(0) < 0) engine_.expandTo(0), updateScrollRanges(), emit rowsChanged();
    setFocusView(engine_.viewRowOfPosition(0), true);
    return true;
}

bool GridView::focusLast() {
    const int n = int(engine_.records().size());
    if (n == 0) return false;
    if (engine_.viewRowOfPosition(n - 1) < 0) engine_.expandTo(n - 1), updateScrollRanges(), emit rowsChanged();
    setFocusView(engine_.viewRowOfPosition(n - 1), true);
    return true;
}

bool GridView::focusNext() {
    int pos;
    // With no focus, Next starts at the first record.
    if (focusView_ < 0) pos = 0;
    else if (engine_.isGroupRow(focusView_)) pos = engine_.groups()[size_t(engine_.groupAt(focusView_))].begin;
    else pos = engine_.positionAt(focusView_) + 1;
    if (pos >= int(engine_.records().size())) return false;
    if (engine_.viewRowOfPosition(pos) < 0) engine_.expandTo(pos), updateScrollRanges(), emit rowsChanged();
    setFocusView(engine_.viewRowOfPosition(pos), true);
    return true;
}

bool GridView::focusPrior() {
    if (focusView_ < 0) return false;
    int pos;
    // From a group row, Prior goes to the record before the group's first.
    if (engine_.isGroupRow(focusView_)) pos = engine_.groups()[size_t(engine_.groupAt(focusView_))].begin - 1;
    else pos = engine_.positionAt(focusView_) - 1;
    if (pos < 0) return false;
    if (engine_.viewRowOfPosition(pos) < 0) engine_.expandTo(pos), updateScrollRanges(), emit rowsChanged();
    setFocusView(engine_.viewRowOfPosition(pos), true);
    return true;
}

bool GridView::focusRecord(int sourceRow) {
    const int pos = engine_.positionOf(sourceRow);
    // A record that is filtered out cannot take the focus: false.
    if (pos < 0) return false;
    if (engine_.viewRowOfPosition(pos) < 0) engine_.expandTo(pos), updateScrollRanges(), emit rowsChanged();
    setFocusView(engine_.viewRowOfPosition(pos), true);
    return true;
}

void GridView::setRecordSelected(int sourceRow, bool on) {
    // Nothing happens when the record is already in that state or is filtered out.
    if (selection_.isSelected(sourceRow) == on || engine_.positionOf(sourceRow) < 0) return;
    if (on) {
        selection_.toggle(sourceRow);
        const int pos = engine_.positionOf(sourceRow);
        if (engine_.viewRowOfPosition(pos) < 0) engine_.expandTo(pos), updateScrollRanges(), emit rowsChanged();
        // Keep leaves the rest of the selection in place while the focus moves to the added
        // record.
        setFocusView(engine_.viewRowOfPosition(pos), true, Select::Keep);
        return;
    }
    // Taking a record out leaves the focus where it is.
    selection_.toggle(sourceRow);
    viewport()->update();
    emit focusChanged();
}

void GridView::focusViewRow(int v) {
    // Rows out of range are ignored.
    if (v >= 0 && v < engine_.viewRowCount()) setFocusView(v);
}

void GridView::setFocusedColumn(int col) {
    // Hidden columns and indexes out of range are ignored.
    if (col < 0 || col >= columnCount() || header_->isSectionHidden(col)) return;
    focusCol_ = col;
    if (focusView_ >= 0) ensureVisible(focusView_);
    viewport()->update();
    emit focusChanged();
}


// --- filter, sort, group -------------------------------------------------------------------------

void GridView::setFilterText(int col, const QString& text) {
    // The program's own call: it goes past the lock that the editor's typing path keeps.
    if (!filterRow_->editor(col)) return;
    // applyFilterText reports whether the text is valid, and showText writes the text without
    // firing the editor's handler.
    filterRow_->showText(col, text, applyFilterText(col, text));
}

bool GridView::changeAsUser(const std::function<void()>& change) {
    // While locked the change is not run, and callers learn of it from the false result.
    if (locked_) return false;
    change();
    return true;
}

bool GridView::applyFilterText(int col, const QString& text) {
    // The condition is applied and the rows are refreshed whether or not the text is a valid
    // value; ok only decides the red.
    const bool ok = engine_.setFilterText(col, text);
    afterRowsChanged(true);
    emit filterChanged();
    return ok;
}

void GridView::focusFilterRow() {
    const std::vector<int> cols = visibleColumnOrder();
    if (cols.empty()) return;
    // The focused column's editor when that column is shown, else the first visible column's.
    const bool shown = std::find(cols.begin(), cols.end(), focusCol_) != cols.end();
    filterRow_->focusEditor(shown ? focusCol_ : cols.front());
}

QString GridView::filterText(int col) const { return engine_.filterText(col); }

QLineEdit* GridView::filterEditor(int col) const { return filterRow_->editor(col); }

void GridView::setHeaderFilter(int col, const QStringList& values, bool blanks) {
    // Indexes outside the columns are ignored.
    if (col < 0 || col >= columnCount()) return;
    engine_.setValueFilter(col, values, blanks);
    header_->viewport()->update();
    afterRowsChanged(true);
    emit filterChanged();
}

void GridView::clearFilter() {
    // The editors are emptied silently first, so their textChanged does not apply conditions one
    // by one before the engine clears them all.
    filterRow_->clearSilently();
    engine_.clearFilters();
    header_->viewport()->update();
    afterRowsChanged(true);
    emit filterChanged();
}

void GridView::setFilterEnabled(bool on) {
    engine_.setFilterEnabled(on);
    afterRowsChanged(true);
    emit filterChanged();
}

QString GridView::filterDescription() const {
    // Builds an SQL-like text from each column's typed condition and value list, joined with AND.
    // For example, a text column Name typed "ab" and a City value filter of two values plus blanks
    // give "Name LIKE 'ab%' AND (City IN ('x', 'y') OR City IS BLANK)".
    QStringList parts;
    auto quoted = [](const QString& s) { return QLatin1Char('\'') + s + QLatin1Char('\''); };
    for (int c = 0; c < columnCount(); ++c) {
        const QString name = columnCaption(c);
        const QString typed = engine_.filterText(c);
        if (GridEngine::typedMeansBlank(typed)) {
            parts << QStringLiteral("%1 IS BLANK").arg(name);
        } else if (GridEngine::typedMeansNotBlank(typed)) {
            parts << QStringLiteral("%1 IS NOT BLANK").arg(name);
        } else if (!typed.isEmpty()) {
            // Text columns match by prefix, hence LIKE with a trailing %; other kinds compare
            // equal.
            if (engine_.columns()[size_t(c)].kind == ValueKind::Text)
                parts << QStringLiteral("%1 LIKE %2").arg(name, quoted(typed + QLatin1Char('%')));
            else
                parts << QStringLiteral("%1 = %2").arg(name, typed);
        }
        if (engine_.hasValueFilter(c)) {
            QStringList alts;
            const QStringList& vals = engine_.valueFilter(c);
            if (vals.size() == 1) alts << QStringLiteral("%1 = %2").arg(name, quoted(vals.front()));
            else if (vals.size() > 1) {
                QStringList q;
                for (const QString& v : vals) q << quoted(v);
                alts << QStringLiteral("%1 IN (%2)").arg(name, q.join(QStringLiteral(", ")));
            }
            if (engine_.valueFilterBlanks(c)) alts << QStringLiteral("%1 IS BLANK").arg(name);
            // Alternatives are put in parentheses only when there is more than one.
            parts << (alts.size() > 1 ? QLatin1Char('(') + alts.join(QStringLiteral(" OR ")) + QLatin1Char(')')
                                      : alts.front());
        }
    }
    return parts.join(QStringLiteral(" AND "));
}

void GridView::sortByColumn(int col, Qt::SortOrder order, bool add) {
    if (col < 0 || col >= columnCount()) return;
    // With add the existing keys stay; without it the column becomes the only key.
    std::vector<SortKey> keys = add ? engine_.sortKeys() : std::vector<SortKey>{};
    auto it = std::find_if(keys.begin(), keys.end(), [col](const SortKey& k) { return k.column == col; });
    // A column already among the keys keeps its rank and only changes direction.
    if (it != keys.end()) it->order = order;
    else keys.push_back({col, order});
    engine_.setSort(std::move(keys));
    header_->viewport()->update();
    afterRowsChanged(true);
    emit sortChanged();
}

void GridView::toggleSort(int col, bool add) {
    const std::vector<SortKey>& keys = engine_.sortKeys();
    auto it = std::find_if(keys.begin(), keys.end(), [col](const SortKey& k) { return k.column == col; });
    // The direction flips only when the column is already sorted and is either the only key or
    // being added. Sorted by A ascending alone, a click on A gives descending. Sorted by A and B,
    // a plain click on A gives A ascending alone.
    const bool sole = keys.size() == 1 && it != keys.end();
    const bool flip = it != keys.end() && (add || sole);
    const Qt::SortOrder order =
        flip && it->order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    sortByColumn(col, order, add);
}

void GridView::clearSort() {
    engine_.setSort({});
    header_->viewport()->update();
    afterRowsChanged(true);
    emit sortChanged();
}

std::vector<int> GridView::groupedColumns() const {
    std::vector<int> out;
    for (const SortKey& k : engine_.grouping()) out.push_back(k.column);
    return out;
}

void GridView::groupByColumn(int col, int level) {
    if (col < 0 || col >= columnCount()) return;
    std::vector<SortKey> levels = engine_.grouping();
    SortKey key{col, Qt::AscendingOrder};
    // A column already grouped is moved to the new level with its direction.
    auto old = std::find_if(levels.begin(), levels.end(), [col](const SortKey& k) { return k.column == col; });
    if (old != levels.end()) {
        key = *old;
        levels.erase(old);
    } else {
        // A column sorted before it was grouped keeps its direction for its groups.
        for (const SortKey& s : engine_.sortKeys())
            if (s.column == col) key.order = s.order;
    }
    // A level out of range appends the column as the innermost level.
    if (level < 0 || level > int(levels.size())) level = int(levels.size());
    levels.insert(levels.begin() + level, key);
    // A focused group row is not the same group under other levels.
    focusGroupKey_.clear();
    engine_.setGrouping(std::move(levels));
    // Grouped columns leave the header; userHidden_ is untouched, so the user's choice is kept
    // apart.
    header_->setSectionHidden(col, true);
    // The group indent changed, so the header and editors are placed again.
    updateGeometries();
    afterRowsChanged(true);
    emit groupingChanged();
}

void GridView::ungroupColumn(int col, int toVisualIndex) {
    std::vector<SortKey> levels = engine_.grouping();
    auto old = std::find_if(levels.begin(), levels.end(), [col](const SortKey& k) { return k.column == col; });
    if (old == levels.end()) return;
    levels.erase(old);
    focusGroupKey_.clear();
    engine_.setGrouping(std::move(levels));
    userHidden_[size_t(col)] = false;   // put back where it was dropped: shown
    header_->setSectionHidden(col, false);
    // The column is moved after it is shown again, so moveColumn finds it at its visual index.
    if (toVisualIndex >= 0) moveColumn(col, toVisualIndex);
    updateGeometries();
    afterRowsChanged(true);
    emit groupingChanged();
}

void GridView::toggleGroupOrder(int col) {
    std::vector<SortKey> levels = engine_.grouping();
    auto it = std::find_if(levels.begin(), levels.end(), [col](const SortKey& k) { return k.column == col; });
    if (it == levels.end()) return;
    it->order = it->order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    // Expanded groups stay expanded: their keys do not depend on the order.
    const std::string key = focusGroupKey_;
    std::vector<std::string> open;
    for (int g = 0; g < int(engine_.groups().size()); ++g)
        if (engine_.isExpanded(g)) open.push_back(engine_.groupKey(g));
    engine_.setGrouping(std::move(levels));
    for (const std::string& k : open) {
        const int g = engine_.groupOfKey(k);
        if (g >= 0) engine_.setExpanded(g, true);
    }
    focusGroupKey_ = key;
    afterRowsChanged(true);
    emit groupingChanged();
}

void GridView::expandAll() {
    engine_.expandAll();
    afterRowsChanged(true);
}

void GridView::collapseAll() {
    engine_.collapseAll();
    // The focus goes up to the outermost group of what it was on.
    if (focusView_ >= 0) {
        // The group of the focused record, or the focused group row's own group.
        const int pos = focusRecord_ >= 0 ? engine_.positionOf(focusRecord_) : -1;
        int g = pos >= 0 ? engine_.groupOfPosition(pos) : engine_.groupOfKey(focusGroupKey_);
        while (g >= 0 && engine_.parentGroup(g) >= 0) g = engine_.parentGroup(g);
        // The focus is handed over as a group key, which restoreFocus in afterRowsChanged turns
        // into that group's row.
        focusRecord_ = -1;
        focusGroupKey_ = g >= 0 ? engine_.groupKey(g) : std::string();
    }
    afterRowsChanged(true);
}

void GridView::toggleGroupAt(int v) {
    const int g = engine_.groupAt(v);
    if (g < 0) return;
    const bool open = !engine_.isExpanded(g);
    // The group's range is copied before expanding or collapsing changes the engine.
    const GroupNode node = engine_.groups()[size_t(g)];
    const int focusPos = focusRecord_ >= 0 ? engine_.positionOf(focusRecord_) : -1;
    engine_.setExpanded(g, open);
    // The focused record lies in the group when its position is within [begin, end).
    if (!open && focusPos >= node.begin && focusPos < node.end) {
        // The focused record disappears into its group: the group row takes the focus.
        focusRecord_ = -1;
        focusGroupKey_ = engine_.groupKey(g);
    }
    afterRowsChanged(true);
}

// --- input ---------------------------------------------------------------------------------------

void GridView::keyPressEvent(QKeyEvent* e) {
    // keys_ gets the key first; keys it leaves go to the scroll area.
    if (keys_.handle(e)) e->accept();
    else QAbstractScrollArea::keyPressEvent(e);
}

void GridView::moveFocus(int v, FocusSelect how, int col) {
    // A column out of range leaves focusCol_ unchanged; setFocusView moves the focus off a hidden
    // one.
    if (col >= 0 && col < columnCount()) focusCol_ = col;
    setFocusView(v, true, how);
}

void GridView::toggleSelected(int sourceRow) { selection_.toggle(sourceRow); }

int GridView::rowsPerPage() const { return fullRowsPerPage(); }

void GridView::mousePressEvent(QMouseEvent* e) {
    // The view takes the keyboard focus before the click is handled.
    setFocus(Qt::MouseFocusReason);
    clicks_.press(e->position().toPoint(), e->button(), e->modifiers());
}

void GridView::mouseDoubleClickEvent(QMouseEvent* e) { clicks_.doubleClick(e->position().toPoint(), e->button()); }

void GridView::contextMenuEvent(QContextMenuEvent* e) {
    showRecordMenu(e->globalPos(), e->reason() == QContextMenuEvent::Keyboard);
}

void GridView::showRecordMenu(const QPoint& globalPos, bool fromKeyboard) {
    // The Menu key may arrive both as a key and as a context-menu event: one menu.
    if (menu_ && menu_->isVisible()) return;
    QPoint at = globalPos;
    if (fromKeyboard) {
        // From the keyboard the menu opens at the focused cell's center (column 0 when no column
        // is focused); with no focused row, at the viewport's top-left corner.
        const QRect r = focusView_ >= 0 ? cellRect(focusView_, std::max(0, focusCol_)) : QRect(QPoint(0, 0), QSize(1, 1));
        at = viewport()->mapToGlobal(r.center());
    }
    menu_ = createRecordMenu(this);
    // The menu deletes itself on close, so menu_ is checked before each use.
    menu_->setAttribute(Qt::WA_DeleteOnClose);
    menu_->popup(at);
    // A keyboard-opened menu has its first action active, ready for arrows and Enter.
    if (fromKeyboard && !menu_->actions().isEmpty()) menu_->setActiveAction(menu_->actions().front());
}

void GridView::showHeaderMenu(int col) {
    if (menu_ && menu_->isVisible()) return;
    const bool shown = col >= 0 && col < columnCount() && !header_->isSectionHidden(col);
    // A hidden or unknown column opens the menu at the left edge, with no column.
    const int x = shown ? header_->sectionViewportPosition(col) : 0;
    menu_ = GridMenus::headerMenu(this, shown ? col : -1);
    menu_->setAttribute(Qt::WA_DeleteOnClose);
    menu_->popup(header_->viewport()->mapToGlobal(QPoint(x, header_->height())));
    if (!menu_->actions().isEmpty()) menu_->setActiveAction(menu_->actions().front());
}

QMenu* GridView::openMenu() const { return menu_ && menu_->isVisible() ? menu_.data() : nullptr; }

int GridView::innermostGroupOf(int v) const {
    // There is no group without grouping or without a focused row.
    if (v < 0 || engine_.grouping().empty()) return -1;
    if (engine_.isGroupRow(v)) return engine_.groupAt(v);
    const int pos = engine_.positionAt(v);
    return pos >= 0 ? engine_.groupOfPosition(pos) : -1;
}

void GridView::ungroupFocused() {
    const auto& levels = engine_.grouping();
    if (levels.empty()) return;
    // The focused group row's own level, else the innermost.
    const int g = focusView_ >= 0 && engine_.isGroupRow(focusView_) ? engine_.groupAt(focusView_) : -1;
    // The focused group row's own level, else the innermost level.
    const int level = g >= 0 ? engine_.groups()[size_t(g)].level : int(levels.size()) - 1;
    ungroupColumn(levels[size_t(level)].column);
}

void GridView::toggleFocusedGroup() {
    const int g = innermostGroupOf(focusView_);
    if (g >= 0) toggleGroupAt(engine_.viewRowOfGroup(g));
}

bool GridView::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        const auto* he = static_cast<QHelpEvent*>(e);
        // With no cut text any showing tooltip is hidden; true keeps the base class from showing
        // its own.
        if (!showCellToolTip(he->pos(), he->globalPos())) QToolTip::hideText();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(e);
}

void GridView::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    // hasFocus goes into paintFrame, so the rows are repainted when it changes.
    viewport()->update();
}

void GridView::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

// --- geometry ------------------------------------------------------------------------------------

QRect GridView::viewRowRect(int v) const {
    // Viewport coordinates: with scroll 10, row 12 and row height 20, the row starts at y 40.
    return QRect(0, (v - verticalScrollBar()->value()) * rowHeight_, viewport()->width(), rowHeight_);
}

QRect GridView::cellRect(int v, int col) const {
    // Cells are shifted right by the group indent; rows above the scroll position get a negative
    // y.
    return QRect(groupIndent() + header_->sectionViewportPosition(col), (v - verticalScrollBar()->value()) * rowHeight_,
                 header_->sectionSize(col), rowHeight_);
}

int GridView::viewRowAt(int y) const {
    if (y < 0) return -1;
    // A y below the last view row gives -1.
    const int v = verticalScrollBar()->value() + y / rowHeight_;
    return v < engine_.viewRowCount() ? v : -1;
}

int GridView::columnAt(int x) const {
    // The group indent belongs to no column.
    if (x < groupIndent()) return -1;
    return header_->logicalIndexAt(x - groupIndent());
}

QString GridView::displayText(int sourceRow, int col) const {
    // Rows outside the query give an empty text.
    if (!query_ || sourceRow < 0 || sourceRow >= query_->recordCount()) return {};
    return engine_.displayText(col, cellIsNull(sourceRow, col), cellRaw(sourceRow, col));
}

// --- painting ------------------------------------------------------------------------------------

RowPainter::Frame GridView::paintFrame(QSize size) const {
    // One frame carries what rows and indicator share: the scroll value, row height, indent, focus
    // state, font and palette.
    return {verticalScrollBar()->value(), rowHeight_, groupIndent(), size, hasFocus(), contentFont_, palette()};
}

void GridView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    painter_.paintRows(p, paintFrame(viewport()->size()));
}

// --- header filter drop-down ---------------------------------------------------------------------

void GridView::showHeaderFilterPopup(int col) {
    // Only one drop-down at a time: an older one is deleted later.
    if (popup_) popup_->deleteLater();
    popup_ = new FilterPopup(this, col);
    const int x = header_->sectionViewportPosition(col);
    const QPoint at = header_->viewport()->mapToGlobal(QPoint(x, header_->height()));
    // The drop-down is as wide as the column, but at least 200 pixels.
    popup_->resize(std::max(200, header_->sectionSize(col)), 260);
    popup_->move(at);
    popup_->show();
}

void GridView::setGroupDropTarget(GroupDropTarget* target) { dropTarget_ = target; }

// --- columns shown, the layout file, tooltips, selection -------------------------------------------

void GridView::setLayoutFile(const QString& path) { layout_->setFile(path); }
QString GridView::layoutFile() const { return layout_->file(); }

void GridView::resetLayout() { layout_->reset(); }

bool GridView::isColumnVisible(int col) const {
    // Only the user's choice counts here: a grouped column can be visible here while its section
    // is hidden.
    return col >= 0 && col < int(userHidden_.size()) && !userHidden_[size_t(col)];
}

void GridView::setColumnVisible(int col, bool on) {
    if (col < 0 || col >= columnCount() || isColumnVisible(col) == on) return;
    const std::vector<int> grouped = groupedColumns();
    const bool isGrouped = std::find(grouped.begin(), grouped.end(), col) != grouped.end();
    userHidden_[size_t(col)] = !on;
    // A grouped column stays hidden in the header even when the user shows it.
    header_->setSectionHidden(col, !on || isGrouped);
    // The focus leaves a column the user hides.
    if (!on && focusCol_ == col) {
        const std::vector<int> cols = visibleColumnOrder();
        focusCol_ = cols.empty() ? -1 : cols.front();
    }
    updateGeometries();
    viewport()->update();
    emit layoutChanged();
}

void GridView::setLayoutLocked(bool on) {
    if (locked_ == on) return;
    locked_ = on;
    filterRow_->setLocked(on);
    // Changes are refused while locked, so an open drop-down is closed.
    if (on && popup_) popup_->close();
    emit layoutLockChanged(on);
}

bool GridView::showCellToolTip(const QPoint& pos, const QPoint& globalPos) {
    const int v = viewRowAt(pos.y());
    const int col = columnAt(pos.x());
    // Group rows and points outside the cells have no tooltip.
    if (v < 0 || col < 0 || engine_.isGroupRow(v)) return false;
    const QString text = displayText(engine_.records()[size_t(engine_.positionAt(v))], col);
    const QRect r = cellRect(v, col);
    // Only a cut text needs one: a line break, or wider than its cell.
    if (!isTextCut(text, QFontMetrics(contentFont_), r.width() - 7)) return false;
    QToolTip::showText(globalPos, toolTipHtml(text, QFontMetrics(contentFont_)), viewport(), r);
    return true;
}

void GridView::fitColumnWidth(int col) {
    if (col < 0 || col >= columnCount()) return;
    // fittingWidth keeps the result between the header's minimum section size and its cap.
    setColumnWidth(col, fittingWidth(*this, col));
}

void GridView::selectAll() {
    // All records the engine shows are selected, that is, those the filter lets through.
    selection_.selectAll(engine_.records());
    viewport()->update();
}

void GridView::copyToClipboard() const { QApplication::clipboard()->setText(copiedText(*this)); }

void GridView::addRecordAction(QAction* action) {
    // Actions are held through QPointer, so a deleted action becomes null; null is ignored here.
    if (action) recordActions_.emplace_back(action);
}

QWidget* GridView::filterRowWidget() const { return filterRow_; }

// The keyboard focus returns to the view itself, where keys_ handles the rows.
void GridView::focusRows() { setFocus(Qt::ShortcutFocusReason); }

void GridView::activateRecord(int sourceRow) {
    // Negative rows are not activated.
    if (sourceRow >= 0) emit recordActivated(sourceRow);
}

void GridView::askExport(ExportFormat format) { exportWithDialog(this, format); }


}  // namespace qv::grid
