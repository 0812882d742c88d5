// Draws a grid view's rows: data rows with the focused cell and the selection, group rows with their
// button, caption and count, the background below them, and the row indicator down the left side. It keeps
// the laid-out texts of the cells it drew, which the next repaints reuse. It reads the list through
// GridHost and is told the rest (scroll position, row height, fonts and colours) in a Frame.
#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QPalette>
#include <QSize>
#include <QStaticText>

#include <initializer_list>

#include "platform/grid/stylesheet.h"

class QPainter;

namespace qv::grid {

class GridHost;

// The width of one grouping level: the indent of the rows and the expand button of a group row.
inline constexpr int kGroupIndent = 18;

// The first colour that is set, going down the chain.
QColor pickColor(std::initializer_list<const Style*> chain, QColor Style::*member, const QColor& fallback);

class RowPainter {
public:
    explicit RowPainter(const GridHost& view) : view_(view) {}

    struct Frame {
        int firstRow = 0;   // the view row at the top
        int rowHeight = 20;
        int indent = 0;     // the grouping levels' indent
        QSize size;         // of what is painted
        bool active = false;   // the view has the keyboard focus
        QFont font;
        QPalette palette;
    };
    void paintRows(QPainter& p, const Frame& f);
    void paintIndicator(QPainter& p, const Frame& f) const;
    // The font or the style changed: texts are laid out again.
    void forgetTexts() { texts_.clear(); }

private:
    void paintDataRow(QPainter& p, const Frame& f, int v, int y);
    void paintGroupRow(QPainter& p, const Frame& f, int v, int y);
    const QStaticText& cellText(const QString& text, int width, const QFont& font);

    const GridHost& view_;
    struct TextKey {
        QString text;
        int width;
        bool operator==(const TextKey&) const = default;
        friend size_t qHash(const TextKey& k, size_t seed = 0) { return qHashMulti(seed, k.text, k.width); }
    };
    QHash<TextKey, QStaticText> texts_;
};

}  // namespace qv::grid
