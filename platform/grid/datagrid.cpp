/*
 * Builds the grid from its parts around one GridView and wires the view's signals to them. The
 * parts are made after the view because each takes it, and they are stacked top to bottom in this
 * order: group-by box, rows, filter box, detail line, navigator. From then on the parts only react
 * to the view's signals and ask it for what they show, and setGridStyleSheet pushes a new style to
 * the view and then refreshes each part.
 */
#include "platform/grid/datagrid.h"

#include <QVBoxLayout>

#include "platform/grid/accessibility.h"
#include "platform/grid/detailline.h"
#include "platform/grid/parts.h"

namespace qv::grid {

DataGrid::DataGrid(QWidget* parent) : QWidget(parent) {
    // The grid's accessibility interfaces are registered before its view widget is made.
    installGridAccessibility();
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    view_ = new GridView(this);
    view_->setObjectName(QStringLiteral("view"));
    groupBox_ = new GroupByBox(view_, this);
    filterBox_ = new FilterBox(view_, this);
    detail_ = new DetailLine(view_, this);
    navigator_ = new NavigatorBar(view_, this);
    view_->setGroupDropTarget(groupBox_);
    lay->addWidget(groupBox_);
    // The stretch of 1 gives all spare height to the rows.
    lay->addWidget(view_, 1);
    lay->addWidget(filterBox_);
    lay->addWidget(detail_);
    lay->addWidget(navigator_);
    // The parts beside the rows follow the view.
    connect(view_, &GridView::groupingChanged, groupBox_, &GroupByBox::refresh);
    // qOverload picks update() with no arguments, a plain repaint.
    connect(view_, &GridView::sortChanged, groupBox_, qOverload<>(&QWidget::update));
    connect(view_, &GridView::filterChanged, filterBox_, &FilterBox::refresh);
    connect(view_, &GridView::layoutLockChanged, filterBox_, &FilterBox::setLocked);
    for (auto changed : {&GridView::focusChanged, &GridView::rowsChanged}) {
        connect(view_, changed, navigator_, &NavigatorBar::refresh);
        connect(view_, changed, detail_, &DetailLine::refresh);
    }
    // With the view as context, these connections end when the view is destroyed.
    connect(view_, &GridView::rowsChanged, view_, [v = view_] { announceRowsChanged(v); });
    connect(view_, &GridView::focusChanged, view_, [v = view_] { announceFocus(v); });
    // Tab into the grid lands on its rows.
    setFocusProxy(view_);
}

void DataGrid::setDetailColumn(const QString& fieldName) { detail_->setColumn(fieldName); }

void DataGrid::setGridStyleSheet(const StyleSheet& sheet) {
    view_->setGridStyleSheet(sheet);
    // The style can change the box's size hint, so the layout is asked to measure it again.
    groupBox_->updateGeometry();
    groupBox_->update();
    filterBox_->refresh();
    navigator_->update();
}

}  // namespace qv::grid
