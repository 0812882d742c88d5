// Reading a cell in full: whether its text is cut where it is shown, the tooltip that shows all of it,
// and the width at which a column shows its caption and its longest value.
#pragma once

#include <QFontMetrics>
#include <QString>

namespace qv::grid {

class GridHost;

// True when `text` does not show whole on one line `width` pixels wide (too wide, or several lines).
bool isTextCut(const QString& text, const QFontMetrics& fm, int width);
// The text as a tooltip: line breaks kept, lines longer than a comfortable reading width wrapped to it.
QString toolTipHtml(const QString& text, const QFontMetrics& fm);
// The width for a column: its caption with the header's buttons, or its widest value among the records
// shown, whichever is wider, within reason (a few screens of text are not made one line).
int fittingWidth(const GridHost& view, int col);

}  // namespace qv::grid
