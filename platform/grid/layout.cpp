/*
 * Converts a grid's arrangement to a GridLayout and back, and a GridLayout to JSON and back;
 * LayoutKeeper then keeps one view's layout in its file. captureLayout reads the view through
 * GridHost in header order. applyLayout replays a layout through the same calls a user's changes
 * make, skipping names the view no longer has. LayoutKeeper records the program's layout as the
 * default in setFile before applying the file's, and its applying_ flag stops those replays from
 * scheduling a save. changed() restarts a single-shot timer whose timeout writes the file through
 * saveNow.
 */
#include "platform/grid/layout.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>

#include "platform/grid/gridhost.h"
#include "platform/grid/parts.h"
#include "platform/ui/ui.h"

namespace qv::grid {
namespace {

constexpr int kVersion = 1;
constexpr int kMaxWidth = 4000;
constexpr int kSaveDelayMs = 400;   // a drag of a column's edge is one change, not fifty

QJsonArray keysToJson(const std::vector<GridLayout::Key>& keys) {
    QJsonArray a;
    for (const auto& [name, order] : keys)
        a.append(QJsonObject{{QStringLiteral("column"), name},
                             {QStringLiteral("order"), order == Qt::AscendingOrder ? QStringLiteral("asc")
                                                                                   : QStringLiteral("desc")}});
    return a;
}

// Appends to out; the whole list fails on any entry whose column is not a string or whose order is
// neither asc nor desc. A non-object entry reads as an empty object and fails too.
bool keysFromJson(const QJsonValue& v, std::vector<GridLayout::Key>& out) {
    if (!v.isArray()) return false;
    for (const QJsonValue& k : v.toArray()) {
        const QJsonObject o = k.toObject();
        const QString order = o.value(QStringLiteral("order")).toString();
        if (!o.value(QStringLiteral("column")).isString() || (order != QLatin1String("asc") && order != QLatin1String("desc")))
            return false;
        out.emplace_back(o.value(QStringLiteral("column")).toString(),
                         order == QLatin1String("asc") ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
    return true;
}

}  // namespace

GridLayout captureLayout(const GridHost& view) {
    GridLayout l;
    const GridHeader* h = view.header();
    // Walks visual positions, so columns come out in the order shown; hidden columns are kept with
    // visible false.
    for (int vis = 0; vis < h->count(); ++vis) {
        const int c = h->logicalIndex(vis);
        l.columns.push_back({view.columnCaption(c), view.columnWidth(c), view.isColumnVisible(c)});
    }
    for (const SortKey& k : view.engine().sortKeys()) l.sort.emplace_back(view.columnCaption(k.column), k.order);
    for (const SortKey& k : view.engine().grouping()) l.grouping.emplace_back(view.columnCaption(k.column), k.order);
    return l;
}

void applyLayout(GridHost& view, const GridLayout& l) {
    // Grouping first goes, so that every column can be placed and shown.
    while (!view.engine().grouping().empty()) view.ungroupColumn(view.engine().grouping().front().column);
    int place = 0;
    for (const GridLayout::Column& col : l.columns) {
        // Names the view lacks are skipped without taking a place: with a file of A, X, B and no
        // X, A goes to 0 and B to 1.
        const int c = view.columnIndex(col.name);
        if (c < 0) continue;
        view.moveColumn(c, place++);
        // Widths from the file are held between the header's minimum section size and 4000, so
        // 9000 becomes 4000.
        view.setColumnWidth(c, std::clamp(col.width, view.header()->minimumSectionSize(), kMaxWidth));
    }
    // Visibility is set in a second pass, after every column has its place.
    for (const GridLayout::Column& col : l.columns)
        if (const int c = view.columnIndex(col.name); c >= 0) view.setColumnVisible(c, col.visible);
    view.clearSort();
    for (const auto& [name, order] : l.sort)
        if (const int c = view.columnIndex(name); c >= 0) view.sortByColumn(c, order, true);
    for (const auto& [name, order] : l.grouping) {
        const int c = view.columnIndex(name);
        if (c < 0) continue;
        view.groupByColumn(c);
        // groupByColumn appends the level with an order of its own choosing; the toggle makes it
        // match the file.
        if (view.engine().grouping().back().order != order) view.toggleGroupOrder(c);
    }
}

QByteArray layoutToJson(const GridLayout& l) {
    QJsonArray cols;
    for (const GridLayout::Column& c : l.columns)
        cols.append(QJsonObject{{QStringLiteral("name"), c.name},
                                {QStringLiteral("width"), c.width},
                                {QStringLiteral("visible"), c.visible}});
    const QJsonObject root{{QStringLiteral("version"), kVersion},
                           {QStringLiteral("columns"), cols},
                           {QStringLiteral("sort"), keysToJson(l.sort)},
                           {QStringLiteral("grouping"), keysToJson(l.grouping)}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<GridLayout> layoutFromJson(const QByteArray& json) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject root = doc.object();
    // A missing version reads as 0 and fails this check like any other wrong number.
    if (root.value(QStringLiteral("version")).toInt() != kVersion) return std::nullopt;
    const QJsonValue cols = root.value(QStringLiteral("columns"));
    if (!cols.isArray()) return std::nullopt;
    GridLayout l;
    bool anyVisible = false;
    for (const QJsonValue& v : cols.toArray()) {
        const QJsonObject o = v.toObject();
        const QJsonValue name = o.value(QStringLiteral("name")), width = o.value(QStringLiteral("width")),
                         visible = o.value(QStringLiteral("visible"));
        // Any malformed column rejects the whole file; widths are only clamped later, in
        // applyLayout.
        if (!name.isString() || !width.isDouble() || !visible.isBool()) return std::nullopt;
        l.columns.push_back({name.toString(), width.toInt(), visible.toBool()});
        anyVisible = anyVisible || visible.toBool();
    }
    if (!anyVisible) return std::nullopt;   // a grid without columns is no layout to restore
    if (!keysFromJson(root.value(QStringLiteral("sort")), l.sort) ||
        !keysFromJson(root.value(QStringLiteral("grouping")), l.grouping))
        return std::nullopt;
    return l;
}

// --- the file ----------------------------------------------------------------------------------------

LayoutKeeper::LayoutKeeper(GridHost* view, QObject* owner) : QObject(owner), view_(view), timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    timer_->setInterval(kSaveDelayMs);
    connect(timer_, &QTimer::timeout, this, &LayoutKeeper::saveNow);
}

LayoutKeeper::~LayoutKeeper() = default;

void LayoutKeeper::flush() {
    if (timer_->isActive()) saveNow();
}

void LayoutKeeper::setFile(const QString& path) {
    file_ = path;
    // Captured before the file is read, so reset brings back the program's layout, not the saved
    // one.
    defaults_ = captureLayout(*view_);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return;
    // At most 1 MiB is read; a longer file is cut short, fails to parse and is ignored.
    const std::optional<GridLayout> saved = layoutFromJson(f.read(1 << 20));
    if (!saved) return;
    applying_ = true;
    applyLayout(*view_, *saved);
    applying_ = false;
    // Drops any save still pending, so the layout just read is not written straight back.
    timer_->stop();
}

void LayoutKeeper::changed() {
    // Restarting a running single-shot timer pushes the write back, so changes 400 ms or less
    // apart end in one write, 400 ms after the last.
    if (!applying_ && !file_.isEmpty()) timer_->start();
}

void LayoutKeeper::saveNow() {
    timer_->stop();
    // Without columns (the dataset gone first as a window closes) there is nothing worth keeping.
    if (file_.isEmpty() || view_->columnCount() == 0) return;
    // Replaced whole, so that a crash cannot leave half a file; a layout that cannot be kept is not
    // worth an error box.
    QSaveFile f(file_);
    if (qv::ui::openOwnerOnly(f)) {
        f.write(layoutToJson(captureLayout(*view_)));
        f.commit();
    }
}

void LayoutKeeper::reset() {
    applying_ = true;
    applyLayout(*view_, defaults_);
    applying_ = false;
    timer_->stop();
    // With the file gone, the next setFile finds nothing and keeps the program's layout until the
    // user changes it again.
    if (!file_.isEmpty()) QFile::remove(file_);
}

// --- the view's side ---------------------------------------------------------------------------------

}  // namespace qv::grid
