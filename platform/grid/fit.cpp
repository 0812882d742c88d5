#include "platform/grid/fit.h"

#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <queue>

#include "platform/grid/gridhost.h"
#include "platform/grid/parts.h"
#include "platform/pg/pg.h"

namespace qv::grid {
namespace {

constexpr int kCellPadding = 3 + 4 + 2;     // the text's margins in a cell, and the grid line
constexpr int kHeaderButtons = 4 + 12 + 3 + 12 + 6;   // drop-down and sort arrow beside the caption
constexpr int kMaxFit = 600;
// Widths are measured on the longest values only: pixels follow characters closely enough that the
// widest of a column's values is among its longest few.
constexpr size_t kMeasured = 64;

}  // namespace

bool isTextCut(const QString& text, const QFontMetrics& fm, int width) {
    if (text.isEmpty()) return false;
    if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) return true;
    return fm.horizontalAdvance(text) > width;
}

QString toolTipHtml(const QString& text, const QFontMetrics& fm) {
    constexpr int kReadingWidth = 480;
    QString html = text.toHtmlEscaped();
    html.replace(QStringLiteral("\r\n"), QStringLiteral("<br>")).replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) widest = std::max(widest, fm.horizontalAdvance(line));
    // Qt sizes a wrapping tooltip by guesswork (often a narrow column): a short text is kept on its
    // lines, a long one is given the reading width to wrap in.
    if (widest <= kReadingWidth) return QStringLiteral("<p style='white-space:pre'>") + html + QStringLiteral("</p>");
    return QStringLiteral("<table width=%1><tr><td style='white-space:pre-wrap'>").arg(kReadingWidth) + html +
           QStringLiteral("</td></tr></table>");
}

int fittingWidth(const GridHost& view, int col) {
    const QFontMetrics headerFm(view.header()->font());
    int width = headerFm.horizontalAdvance(view.columnCaption(col)) + 8 + kHeaderButtons;
    const pg::Query* q = view.dataSet();
    if (q && q->isActive()) {
        // The longest values by their bytes, then measured as shown.
        using Entry = std::pair<size_t, int>;   // length, row
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> longest;
        for (int r : view.engine().records()) {
            const size_t len = view.cellIsNull(r, col) ? 0 : view.cellRaw(r, col).size();
            if (longest.size() < kMeasured) longest.push({len, r});
            else if (len > longest.top().first) longest.pop(), longest.push({len, r});
        }
        const QFontMetrics fm(view.gridStyleSheet()[StyleElement::Content].font.value_or(view.hostWidget()->font()));
        while (!longest.empty()) {
            QString text = view.displayText(longest.top().second, col);
            longest.pop();
            text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
            width = std::max(width, fm.horizontalAdvance(text) + kCellPadding);
        }
    }
    return std::clamp(width, view.header()->minimumSectionSize(), kMaxFit);
}

}  // namespace qv::grid
