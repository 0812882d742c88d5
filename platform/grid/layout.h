// The user's arrangement of a grid (column order, widths, visible columns, sort and grouping), kept in a
// small JSON file that the grid's owner names, read when the window opens and written after each change.
// Columns are known by their field names, so a file from an older list still applies to the columns
// that are left. A file that cannot be read as a layout is ignored: the grid keeps the program's layout.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <Qt>

#include <optional>
#include <utility>
#include <vector>

class QTimer;

namespace qv::grid {

class GridHost;

struct GridLayout {
    struct Column {
        QString name;
        int width = 100;
        bool visible = true;
        bool operator==(const Column&) const = default;
    };
    using Key = std::pair<QString, Qt::SortOrder>;
    std::vector<Column> columns;   // in the order shown; grouped columns keep their place
    std::vector<Key> sort;
    std::vector<Key> grouping;     // outermost first
    bool operator==(const GridLayout&) const = default;
};

GridLayout captureLayout(const GridHost& view);
void applyLayout(GridHost& view, const GridLayout& layout);
QByteArray layoutToJson(const GridLayout& layout);
// nullopt when the text is not a layout (damaged, cut short, another program's file).
std::optional<GridLayout> layoutFromJson(const QByteArray& json);

// Keeps one view's layout in its file.
class LayoutKeeper : public QObject {
    Q_OBJECT
public:
    // `owner` is the view as an object (the keeper goes with it). The view calls changed() on each change.
    LayoutKeeper(GridHost* view, QObject* owner);
    ~LayoutKeeper() override;

    // Notes the view's layout as the default, then applies the file's when it holds a usable one.
    void setFile(const QString& path);
    const QString& file() const { return file_; }
    // The default layout back, and the file removed.
    void reset();
    // Writes the layout now; flush() only when a change is waiting (the view calls it as it goes away).
    void saveNow();
    void flush();
    const GridLayout& defaults() const { return defaults_; }
    // The layout changed: written a moment later, once for a burst of changes.
    void changed();

private:

    GridHost* view_;
    QString file_;
    GridLayout defaults_;
    QTimer* timer_;
    bool applying_ = false;
};

}  // namespace qv::grid
