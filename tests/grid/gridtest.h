// The data grid bound to a real query on the test server, and the helpers its window tests share: typing
// in the filter row, clicking and dragging headers, finding a record's row.
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/grid/datagrid.h"
#include "platform/grid/parts.h"
#include "platform/pg/pg.h"
#include "testdb.h"

using Ids = std::vector<long long>;

// Readable QStrings in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace gridtest {

using namespace qv;
using namespace qv::grid;

// Letter case and Romanian letters in both forms, nulls and empty text in every kind of column, equal
// amounts written differently, and an id that begins like another.
inline const char* kTable = R"sql(
create table t_inv (id bigint primary key, chan varchar(3), name text, amount numeric(12,2), doc_date date,
                    taken timestamp, note text);
insert into t_inv values
 (1,  'B2B', 'Ștefan Pop',     10.50, '2025-07-01', '2025-07-01 09:15:00',    null),
 (2,  'B2C', 'ȘTEFĂNESCU SRL', 200,   '2025-07-02', '2025-07-01 18:00:00',    'x'),
 (3,  'b2b', 'Stefan Mare',    10.5,  '2025-07-01', '2025-07-02 08:00:00',    ''),
 (4,  'B2C', 'ŢARA NOUĂ',      7,     null,         '2025-07-03 10:00:00',    null),
 (5,  'B2B', 'îngeraș',        null,  '2025-06-30', null,                     'abc'),
 (30, 'B2C', null,             3,     '2025-07-02', '2025-07-03 11:30:45.5',  'ABC');
)sql";

enum Col { Id, Chan, Name, Amount, DocDate, Taken, Note };

class GridTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_SERVERS();
        db = std::make_unique<qvtest::TempDb>(qvtest::plainServer(), "qv_tpl_qem");
        db->exec(kTable);
        con = std::make_unique<pg::Connection>("conTest");
        con->setServer(QString::fromStdString(db->server().host));
        con->setPort(db->server().port);
        con->setDatabase(QString::fromStdString(db->name()));
        con->setUsername("qem");
        con->setPassword(QString::fromStdString(qvtest::password()));
        con->setSslMode(pg::SslMode::Prefer);
        q = std::make_unique<pg::Query>("dsTest", con.get());
        q->setSql({"select id, chan, name, amount, doc_date, taken, note", "from t_inv", "order by id", ";"});
        q->declareField("id", pg::FieldType::LargeInt);
        q->declareField("chan", pg::FieldType::String, 3);
        q->declareField("name", pg::FieldType::Memo);
        q->declareField("amount", pg::FieldType::Float);
        q->declareField("doc_date", pg::FieldType::Date);
        q->declareField("taken", pg::FieldType::DateTime);
        q->declareField("note", pg::FieldType::Memo);
        q->setKeyField("id");
        q->setReadOnly(true);
        grid = std::make_unique<DataGrid>();
        grid->resize(900, 400);
        view()->setDataSet(q.get());
        grid->show();
        q->open();
    }
    void TearDown() override {
        grid.reset();
        q.reset();
        con.reset();
    }

    GridView* view() const { return grid->view(); }
    long long idOf(int row) const { return std::stoll(std::string(q->rawValue(row, Id))); }
    Ids ids(const std::vector<int>& rows) const {
        Ids out;
        for (int r : rows) out.push_back(idOf(r));
        return out;
    }
    Ids shown() const { return ids(view()->records()); }
    long long currentId() const { return q->recNo() < 0 ? -1 : idOf(q->recNo()); }
    long long focusedId() const { return view()->focusedRecord() < 0 ? -1 : idOf(view()->focusedRecord()); }
    QString recordInfo() const { return grid->navigator()->recordInfo()->text(); }

    void type(int col, const QString& text) {
        QLineEdit* e = view()->filterEditor(col);
        e->clear();
        // Key by key; QTest::keyClicks knows only Latin-1 keys, so the text rides on the events.
        for (QChar ch : text) QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
    QWidget* headerPort() const { return view()->header()->viewport(); }
    QPoint sectionPoint(int col) const {
        // Left part of the section: away from the resize grip and the drop-down button.
        return QPoint(view()->header()->sectionViewportPosition(col) + 15, view()->header()->height() / 2);
    }
    void clickHeader(int col, Qt::KeyboardModifiers mods = {}) {
        QTest::mouseClick(headerPort(), Qt::LeftButton, mods, sectionPoint(col));
    }
    // Press on `from`, move a few steps, release over `to` (a point of another widget).
    static void drag(QWidget* from, QPoint start, QWidget* over, QPoint end) {
        const QPoint target = from->mapFromGlobal(over->mapToGlobal(end));
        QTest::mousePress(from, Qt::LeftButton, {}, start);
        QTest::mouseMove(from, start + QPoint(10, 0));
        QTest::mouseMove(from, target);
        QTest::mouseRelease(from, Qt::LeftButton, {}, target);
    }
    void dragHeaderToGroupBox(int col) {
        drag(headerPort(), sectionPoint(col), grid->groupByBox(), QPoint(grid->groupByBox()->width() - 20, 10));
    }
    QRect rowRect(long long id) const {
        for (int v = 0; v < view()->engine().viewRowCount(); ++v) {
            const int p = view()->engine().positionAt(v);
            if (p >= 0 && idOf(view()->records()[size_t(p)]) == id) return view()->viewRowRect(v);
        }
        return {};
    }

    std::unique_ptr<qvtest::TempDb> db;
    std::unique_ptr<pg::Connection> con;
    std::unique_ptr<pg::Query> q;
    std::unique_ptr<DataGrid> grid;
};

}  // namespace gridtest
