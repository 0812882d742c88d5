/*
 * Paints the grid's body and its row indicator from a Frame, reading rows, records, grouping,
 * focus and selection through GridHost. paintRows walks view rows from the Frame's first row until
 * the height is filled, hands each to paintGroupRow or paintDataRow, then fills what is left below
 * with the background. Colours come from pickColor, which tries style sheet elements from the most
 * specific to the most general before the palette. Laid-out cell texts are cached in texts_ under
 * text and width only, so the font is not part of the key and forgetTexts must be called when it
 * changes.
 */
#include "platform/grid/rowpainter.h"

#include <QFontMetrics>
#include <QPainter>

#include "platform/grid/gridhost.h"
#include "platform/grid/parts.h"

namespace qv::grid {
namespace {

// Integer and float columns are right-aligned in paintDataRow; every other kind is left-aligned.
bool isNumeric(ValueKind k) { return k == ValueKind::Integer || k == ValueKind::Float; }

}  // namespace

// Null entries are skipped, so callers can pass a style that applies only in some cases, such as
// sel being null for an unselected row. Example: {null, parity with no background set, content
// with one} gives content's background; with none set, the fallback.
QColor pickColor(std::initializer_list<const Style*> chain, QColor Style::*member, const QColor& fallback) {
    for (const Style* s : chain)
        if (s && (s->*member).isValid()) return s->*member;
    return fallback;
}

void RowPainter::paintRows(QPainter& p, const Frame& f) {
    p.setFont(f.font);
    const GridEngine& e = view_.engine();
    const int n = e.viewRowCount();
    const int h = f.size.height();
    const int w = f.size.width();
    int y = 0;
    // Each step moves one row height down; the loop stops after the last view row or once y
    // reaches the frame height, so a row starting above the bottom edge is drawn even if it runs
    // past it.
    for (int v = f.firstRow; v < n && y < h; ++v, y += f.rowHeight) {
        if (e.isGroupRow(v)) paintGroupRow(p, f, v, y);
        else paintDataRow(p, f, v, y);
    }
    // The background shows below the rows (and right of the columns, which data rows fill in).
    if (y < h)
        p.fillRect(QRect(0, y, w, h - y), pickColor({&view_.gridStyleSheet()[StyleElement::Background]}, &Style::background,
                                                    f.palette.base().color()));
}

void RowPainter::paintDataRow(QPainter& p, const Frame& f, int v, int y) {
    const GridEngine& e = view_.engine();
    const StyleSheet& sheet = view_.gridStyleSheet();
    const GridHeader* h = view_.header();
    // v is a view row; positionAt maps it to a position in the records list, and the entry there
    // is the source record used for selection and display text.
    const int src = e.records()[size_t(e.positionAt(v))];
    const bool focused = v == view_.focusedViewRow();
    const bool selected = view_.isRecordSelected(src);
    const bool active = f.active;
    const Style* content = &sheet[StyleElement::Content];
    // Parity follows view rows, so group rows between data rows shift the striping.
    const Style* parity = &sheet[v % 2 ? StyleElement::ContentOdd : StyleElement::ContentEven];
    const Style* sel = selected ? &sheet[active ? StyleElement::Selection : StyleElement::Inactive] : nullptr;
    const QColor base = f.palette.base().color(), text = f.palette.text().color();
    // Row colours try the selection style first (Selection while the view has focus, Inactive
    // otherwise) and fall back to the palette highlight only when selected; cellBg and cellFg skip
    // the selection style so the focused cell stands out in unselected colours.
    const QColor rowBg = pickColor({sel, parity, content}, &Style::background,
                                   selected ? f.palette.highlight().color() : base);
    const QColor rowFg = pickColor({sel, parity, content}, &Style::text,
                                   selected ? f.palette.highlightedText().color() : text);
    const QColor cellBg = pickColor({parity, content}, &Style::background, base);
    const QColor cellFg = pickColor({parity, content}, &Style::text, text);
    // Grid lines are a darker shade of the row background, so they follow striping and selection.
    const QColor line = rowBg.darker(118);
    const int indent = f.indent;
    const int width = f.size.width();
    // The grouping indent strip on the left takes the Group background, like group rows.
    if (indent > 0)
        p.fillRect(QRect(0, y, indent, f.rowHeight),
                   pickColor({&sheet[StyleElement::Group]}, &Style::background, f.palette.window().color()));
    // The columns' right edge on screen is the header length minus its scroll offset, moved right
    // by the indent; std::max keeps it at least at the indent. Example: indent 36, length 500,
    // offset 100 gives 436, and from 436 to the width the Background colour is filled.
    const int right = std::max(indent, indent + h->length() - h->offset());
    if (right < width)
        p.fillRect(QRect(right, y, width - right, f.rowHeight),
                   pickColor({&sheet[StyleElement::Background]}, &Style::background, f.palette.base().color()));
    p.save();
    // The clip keeps horizontally scrolled cells from painting over the indent strip.
    p.setClipRect(QRect(indent, y, width - indent, f.rowHeight));
    // Columns go in visual order; hidden sections and cells wholly outside the indent-to-width
    // span are skipped.
    for (int vis = 0; vis < h->count(); ++vis) {
        const int col = h->logicalIndex(vis);
        if (h->isSectionHidden(col)) continue;
        const QRect r = view_.cellRect(v, col);
        if (r.right() < indent || r.left() > width) continue;
        // The focused cell is drawn apart only while the view has focus; otherwise it looks like
        // the rest of its row.
        const bool focusCell = focused && active && col == view_.focusedColumn();
        p.fillRect(r, focusCell ? cellBg : rowBg);
        // Text is inset 3 px on the left and 4 px on the right, and cellText elides it to that
        // width.
        const QRect tr = r.adjusted(3, 0, -4, 0);
        const Qt::Alignment align =
            (isNumeric(e.columns()[size_t(col)].kind) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        p.setPen(focusCell ? cellFg : rowFg);
        const QString text = view_.displayText(src, col);
        if (!text.isEmpty()) {
            const QStaticText& st = cellText(text, tr.width(), f.font);
            const QSizeF size = st.size();
            // Right-aligned text ends at tr.right() + 1 because QRect::right() is left + width -
            // 1.
            const qreal x = align & Qt::AlignRight ? tr.right() + 1 - size.width() : tr.left();
            p.drawStaticText(QPointF(x, tr.top() + (tr.height() - size.height()) / 2), st);
        }
        // Each cell draws its own one-pixel right and bottom lines on its last column and row of
        // pixels.
        p.fillRect(QRect(r.right(), r.top(), 1, r.height()), line);
        p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), line);
        if (focusCell) {
            p.setPen(QPen(cellFg, 1, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            // The inset keeps the dotted frame inside the cell and clear of the lines on its right
            // and bottom edges.
            p.drawRect(r.adjusted(1, 1, -2, -2));
        }
    }
    p.restore();
}

const QStaticText& RowPainter::cellText(const QString& text, int width, const QFont& font) {
    // Laying text out is most of a repaint's cost; partners, dates and codes repeat down a list, and the
    // rows come back as the user types and takes back, so laid-out texts are kept for a while.
    const TextKey key{text, width};
    auto it = texts_.find(key);
    if (it != texts_.end()) return *it;
    // The cache is not trimmed entry by entry: past 4096 entries it is emptied whole and refilled
    // as rows repaint.
    if (texts_.size() > 4096) texts_.clear();
    QString line = text;
    // Line breaks and tabs become spaces so a cell's text stays on one line.
    for (QChar& c : line)
        if (c == u'\n' || c == u'\r' || c == u'\t') c = u' ';
    QStaticText st(QFontMetrics(font).elidedText(line, Qt::ElideRight, width));
    st.setTextFormat(Qt::PlainText);
    st.setPerformanceHint(QStaticText::AggressiveCaching);
    st.prepare(QTransform(), font);
    // The returned reference points into texts_ and holds only until the hash is next changed or
    // cleared.
    return *texts_.insert(key, st);
}

void RowPainter::paintGroupRow(QPainter& p, const Frame& f, int v, int y) {
    const GridEngine& e = view_.engine();
    const StyleSheet& sheet = view_.gridStyleSheet();
    // groupAt gives the group node shown at view row v; its level sets the indent and picks which
    // grouping column it shows.
    const int g = e.groupAt(v);
    const GroupNode& node = e.groups()[size_t(g)];
    const bool focused = v == view_.focusedViewRow();
    const Style* groupStyle = &sheet[StyleElement::Group];
    const Style* content = &sheet[StyleElement::Content];
    const Style* sel = focused ? &sheet[f.active ? StyleElement::Selection : StyleElement::Inactive] : nullptr;
    const QColor groupBg = pickColor({groupStyle}, &Style::background, f.palette.window().color());
    const int width = f.size.width();
    p.fillRect(QRect(0, y, width, f.rowHeight), groupBg);
    // Each grouping level indents by kGroupIndent, so a level 2 group starts at 36 px.
    const int x0 = node.level * kGroupIndent;
    // The expand button.
    const QRect box(x0 + (kGroupIndent - 9) / 2, y + (f.rowHeight - 9) / 2, 9, 9);
    const QColor fg = pickColor({groupStyle, content}, &Style::text, f.palette.text().color());
    p.setPen(fg);
    p.fillRect(box, Qt::white);
    p.drawRect(box);
    p.drawLine(box.left() + 2, box.center().y(), box.right() - 2, box.center().y());
    // The minus is always drawn; the vertical stroke that makes it a plus is added only for a
    // collapsed group.
    if (!e.isExpanded(g)) p.drawLine(box.center().x(), box.top() + 2, box.center().x(), box.bottom() - 2);
    const int col = e.grouping()[size_t(node.level)].column;
    // The shown value is the display text of the group's first record, node.begin, in the grouping
    // column.
    const QString value = view_.displayText(e.records()[size_t(node.begin)], col);
    // Example: caption "Status", value "Open" and 5 records give "Status : Open (5)".
    const QString label = QStringLiteral("%1 : %2 (%3)").arg(view_.columnCaption(col), value).arg(node.count());
    QRect tr(x0 + kGroupIndent, y, width - x0 - kGroupIndent, f.rowHeight);
    const QFontMetrics fm(f.font);
    // A focused group row highlights only its label, the text width plus 8 px capped to the space
    // left, not the whole row.
    if (sel) {
        QRect hl(tr.left(), y + 1, std::min(tr.width(), fm.horizontalAdvance(label) + 8), f.rowHeight - 2);
        p.fillRect(hl, pickColor({sel}, &Style::background, f.palette.highlight().color()));
        p.setPen(pickColor({sel, groupStyle, content}, &Style::text, f.palette.highlightedText().color()));
    }
    p.drawText(tr.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
    p.setPen(groupBg.darker(130));
    p.drawLine(x0, y + f.rowHeight - 1, width, y + f.rowHeight - 1);
}

// The whole strip is first filled with the Background colour so space below the last row is
// covered; rows then take Indicator, then Header, then the palette's button colour, and the
// focused row gets a small black triangle.
void RowPainter::paintIndicator(QPainter& p, const Frame& f) const {
    const GridEngine& e = view_.engine();
    const StyleSheet& sheet = view_.gridStyleSheet();
    const QColor bg = pickColor({&sheet[StyleElement::Indicator], &sheet[StyleElement::Header]}, &Style::background,
                                f.palette.button().color());
    const int n = e.viewRowCount();
    const int first = f.firstRow;
    const int h = f.size.height();
    p.fillRect(QRect(QPoint(0, 0), f.size),
               pickColor({&sheet[StyleElement::Background]}, &Style::background, f.palette.base().color()));
    for (int v = first, y = 0; v < n && y < h; ++v, y += f.rowHeight) {
        const QRect r(0, y, f.size.width(), f.rowHeight);
        p.fillRect(r, bg);
        p.setPen(bg.darker(140));
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
        p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        if (v == view_.focusedViewRow()) {
            const int cy = r.center().y();
            QPolygon tri;
            tri << QPoint(4, cy - 4) << QPoint(8, cy) << QPoint(4, cy + 4);
            p.setBrush(Qt::black);
            p.setPen(Qt::NoPen);
            p.drawPolygon(tri);
        }
    }
}

}  // namespace qv::grid
