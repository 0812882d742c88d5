// Datasets: a query's rows with declared fields, a current record, edits posted as one UPDATE, and rows read
// again by key. Reading can be split from applying (readPlan / applyRows, keyReadPlan / applyKeyRows), so a
// window's dataset is filled with rows a worker thread read.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pg/connection.h"
#include "platform/pg/params.h"
#include "platform/pg/result.h"

namespace qv::pg {

enum class FieldType { String, Memo, Integer, LargeInt, Float, Boolean, Date, DateTime };
QString fieldTypeName(FieldType t);

struct FieldDef {
    QString name;
    FieldType type = FieldType::String;
    int size = 0;          // characters, for String
    bool required = false;
    bool readOnly = false;
};

class Query;

// Declares fields from a list such as "emitent text(100) req; a, b bool req; obs long text": groups
// separated by ";", each one or more names, a type (text(n), long text, integer, 64-bit integer, float,
// bool, date, datetime) and "req" for a field declared not null.
void declareFields(Query& q, const char* list);

// A read of one field of the current record.
class FieldRef {
public:
    FieldRef(const Query& q, int col) : q_(q), col_(col) {}
    bool isNull() const;
    QString asString() const;          // null reads as empty text
    std::int64_t asInt64() const;      // null reads as 0
    int asInteger() const;
    double asFloat() const;
    bool asBoolean() const;
    QDate asDate() const;
    QDateTime asDateTime() const;
    std::string_view raw() const;      // the server's text form
private:
    const Query& q_;
    int col_;
};

// A query with declared (persistent) fields. Rows are kept in the libpq result (text format); edits and
// single-row re-reads lie in a small overlay on top of it.
class Query : public QObject {
    Q_OBJECT
public:
    enum class State { Inactive, Browse, Edit };

    Query(const QString& name, Connection* connection, QObject* parent = nullptr);
    ~Query() override;

    Connection* connection() const { return conn_; }

    // SQL given line by line; the lines are joined with "\n". Parameters are found in the text.
    void setSql(const QStringList& lines);
    const QStringList& sqlLines() const { return sqlLines_; }
    // Declares a parameter's type (parameters not declared are text).
    void declareParam(const QString& name, ParamType type);
    Param& paramByName(const QString& name);   // throws AppError for an unknown name
    const std::vector<Param>& params() const { return params_; }

    void declareField(const QString& name, FieldType type, int size = 0, bool required = false);
    const std::vector<FieldDef>& fields() const { return fields_; }
    int fieldIndex(const QString& name) const;   // -1 when not declared

    void setReadOnly(bool ro) { readOnly_ = ro; }
    bool isReadOnly() const { return readOnly_; }
    // A record's identity: refresh keeps the current record by these fields (the first record with the
    // noted values), or goes to the first record when it is gone.
    void setKeyFields(const QStringList& names);
    void setKeyField(const QString& name) { setKeyFields({name}); }
    const QStringList& keyFields() const { return keyFields_; }
    // The key values of a record (the server's text, nullopt for null), in key field order.
    using Key = std::vector<std::optional<std::string>>;
    Key keyOf(int row) const;
    // The records with this key, in row order. O(1) on average: an index over the keys is built on the
    // first look-up after the rows were read.
    std::vector<int> rowsOfKey(const Key& key) const;

    // Master-detail: parameters named like the master's fields take the master's current values; while
    // open, the detail re-reads when the master's current record changes.
    void setMaster(Query* master, const QStringList& masterFields);

    void open();
    void close();
    void refresh();
    bool isActive() const { return state_ != State::Inactive; }
    State state() const { return state_; }

    int recordCount() const { return rows_; }
    int recNo() const { return cur_; }          // 0-based, -1 when there is none
    void setRecNo(int row);                     // emits currentChanged when it moves
    void first() { setRecNo(rows_ > 0 ? 0 : -1); }
    void next() { if (cur_ + 1 < rows_) setRecNo(cur_ + 1); else eof_ = true; }
    bool eof() const { return eof_ || rows_ == 0; }
    bool isEmpty() const { return rows_ == 0; }

    FieldRef fieldByName(const QString& name) const;   // throws "<ds>: Field 'x' not found"

    // Raw cell access, for views (row and column indexes as in fields()).
    bool isNull(int row, int col) const;
    std::string_view rawValue(int row, int col) const;

    // Editing the current record: one UPDATE of the changed fields on post.
    void edit();
    void setFieldValue(const QString& name, const QString& value);
    void setFieldNull(const QString& name);
    void post();
    void cancel();

    // Re-reads the records of the current record's key, in place, when the query still gives as many of
    // them; otherwise refreshes the whole result. Returns true when done in place.
    bool refreshCurrentKey();
    // The same for several keys at once (a key with no record here is read for nothing and skipped).
    bool refreshKeys(const std::vector<Key>& keys);
    // The query that reads the records of one key for refreshKeys, with parameters named like the key
    // fields; without one, the dataset's own query is filtered from outside (which the planner may not be
    // able to push down).
    void setKeyRecordSql(const QStringList& lines);

    // Reading apart from applying, for a dataset that a window shows while its rows are read on the database
    // worker's thread: the plan is copied on the window's thread when the action starts, read with the
    // worker's connection, and the rows applied on the window's thread when the worker hands them back.
    struct ReadPlan {
        std::string sql;
        std::vector<Param> params;   // their values as they were when the plan was made
    };
    ReadPlan readPlan();
    static Result readRows(Connection& c, const ReadPlan& plan);
    // Replaces the rows with those read, as refresh() does: the declared fields are checked before anything
    // is replaced, and the current record stays on its key.
    void applyRows(Result rows);

    struct KeyReadPlan {
        std::string sql;
        std::vector<Param> fixed;   // the dataset's own parameters the key read needs
        std::vector<int> bindings;    // per $n: the key field's index, or -(i+1) for fixed[i]
        size_t keyCount = 0;
    };
    KeyReadPlan keyReadPlan();   // throws when no key fields are declared
    // One result per key (an empty one for a key of the wrong size).
    static std::vector<Result> readKeys(Connection& c, const KeyReadPlan& plan, const std::vector<Key>& keys);
    // Puts the records read for these keys in place. False, changing nothing, when they do not fit (records
    // of a key appeared or went): only a whole read puts those in place.
    bool applyKeyRows(const std::vector<Key>& keys, const std::vector<Result>& rows);
    bool keysDeclared() const;

signals:
    void opened();                 // rows replaced (open or refresh)
    void closed();
    void rowsChanged(int first, int last);  // values of these records changed in place
    void currentChanged(int row);

private:
    friend class FieldRef;
    void fetch(std::optional<Key> keepKey);
    void place(Result rows, std::optional<Key> keepKey);
    void checkFields();
    std::vector<const Param*> boundParams() const;
    void applyMaster();
    bool keyEquals(int row, const Key& key) const;
    std::uint64_t keyHash(const Key& key) const;
    std::uint64_t rowKeyHash(int row) const;
    void buildKeyIndex() const;
    void loadTableInfo(unsigned tableOid);
    [[noreturn]] void fail(const QString& message) const;

    struct TableInfo {
        unsigned oid = 0;
        std::string name;                     // quoted schema.table
        std::vector<std::string> columnName;  // per declared field; empty when not a column of the table
        std::vector<int> keyFields;           // declared fields of the first unique index
    };
    std::optional<TableInfo> tableInfo_;

    Connection* conn_;
    QStringList sqlLines_;
    ParsedSql parsed_;
    std::vector<Param> params_;
    std::map<QString, ParamType> paramTypes_;
    std::vector<FieldDef> fields_;
    std::vector<int> resultCol_;                 // declared field -> result column
    bool readOnly_ = false;
    QStringList keyFields_;
    // Rows by key: the first row of each hash bucket and, per row, the next row in its bucket.
    mutable std::vector<int> keyBuckets_;
    mutable std::vector<int> keyNext_;
    mutable bool keyIndexBuilt_ = false;
    std::optional<ParsedSql> keyRecordSql_;
    Query* master_ = nullptr;
    QStringList masterFields_;
    QMetaObject::Connection masterConn_;

    Result result_;
    int rows_ = 0;
    int cur_ = -1;
    bool eof_ = false;
    State state_ = State::Inactive;
    // Cells written after the rows were read (posted edits, re-read records): a row points into a small table
    // of replaced cells, so that reading any cell stays O(1) however many were replaced.
    class CellOverlay {
    public:
        void clear() {
            rowSlot_.clear();
            slots_.clear();
        }
        // The replaced value (nullopt = null), or nullptr when the cell is as read.
        const std::optional<std::string>* find(int row, int col) const {
            if (rowSlot_.empty() || rowSlot_[size_t(row)] < 0) return nullptr;
            const auto& cell = slots_[size_t(rowSlot_[size_t(row)])][size_t(col)];
            return cell.first ? &cell.second : nullptr;
        }
        void set(int rows, int cols, int row, int col, std::optional<std::string> v) {
            if (rowSlot_.empty()) rowSlot_.assign(size_t(rows), -1);
            int& slot = rowSlot_[size_t(row)];
            if (slot < 0) {
                slot = int(slots_.size());
                slots_.emplace_back(size_t(cols));
            }
            slots_[size_t(slot)][size_t(col)] = {true, std::move(v)};
        }

    private:
        std::vector<int> rowSlot_;
        std::vector<std::vector<std::pair<bool, std::optional<std::string>>>> slots_;
    };
    CellOverlay overlay_;
    std::map<int, std::optional<std::string>> pending_;  // edits of the current record, by column
    std::map<int, std::optional<std::string>> oldValues_;
};


}  // namespace qv::pg
