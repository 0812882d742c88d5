/*
 * Runs a dataset: SQL with named parameters is read through a Connection into a libpq result,
 * checked against the declared fields, and browsed one current row at a time. Edits to the current
 * row sit in pending_ until post() writes them with a one-row UPDATE and records the new values in
 * overlay_. Every read goes pending, then overlay, then result. Key fields index the rows in hash
 * chains, which keep the current row across a re-read and let single records be re-read and
 * replaced in place. Reading is split into a plan, an execution that uses only a Connection and
 * the plan, and an apply step, and a master dataset's row changes re-read its details.
 */
#include "platform/pg/query.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/pg/internal.h"

namespace qv::pg {

using detail::errorText;
using detail::familyOf;
using detail::sqlStateOf;

// ---------------------------------------------------------------- fields

QString fieldTypeName(FieldType t) {
    // Names used in the type-mismatch message of place().
    switch (t) {
    case FieldType::String: return QStringLiteral("WideString");
    case FieldType::Memo: return QStringLiteral("WideMemo");
    case FieldType::Integer: return QStringLiteral("Integer");
    case FieldType::LargeInt: return QStringLiteral("LargeInt");
    case FieldType::Float: return QStringLiteral("Float");
    case FieldType::Boolean: return QStringLiteral("Boolean");
    case FieldType::Date: return QStringLiteral("Date");
    case FieldType::DateTime: return QStringLiteral("DateTime");
    }
    // Reached only for a value outside the enumeration.
    return {};
}

// With no current row (cur_ < 0) every field reads as null.
bool FieldRef::isNull() const { return q_.cur_ < 0 || q_.isNull(q_.cur_, col_); }

// An empty view when there is no current row, so every as* reader sees an empty value.
std::string_view FieldRef::raw() const { return q_.cur_ < 0 ? std::string_view() : q_.rawValue(q_.cur_, col_); }

// A null reads as an empty string, because raw() gives an empty view.
QString FieldRef::asString() const {
    std::string_view v = raw();
    return QString::fromUtf8(v.data(), qsizetype(v.size()));
}

// Copied into a std::string because strtoll needs a terminated string and a view need not be one.
// Text that is not a number gives 0, and trailing characters are ignored.
std::int64_t FieldRef::asInt64() const {
    if (isNull()) return 0;
    std::string v(raw());
    return std::strtoll(v.c_str(), nullptr, 10);
}

// Narrowed to int with no range check.
int FieldRef::asInteger() const { return int(asInt64()); }

double FieldRef::asFloat() const {
    if (isNull()) return 0;
    std::string v(raw());
    return std::strtod(v.c_str(), nullptr);
}

// PostgreSQL writes booleans as 't' or 'f'. 'T' and '1' are also taken as true, and null gives
// false through the empty view.
bool FieldRef::asBoolean() const {
    std::string_view v = raw();
    return !v.empty() && (v[0] == 't' || v[0] == 'T' || v[0] == '1');
}

QDate FieldRef::asDate() const {
    if (isNull()) return {};
    // left(10) keeps the YYYY-MM-DD part, so a timestamp's text also gives its date.
    return QDate::fromString(asString().left(10), Qt::ISODate);
}

QDateTime FieldRef::asDateTime() const {
    if (isNull()) return {};
    QString s = asString();
    // A date-only value (ten characters) becomes midnight of that day.
    if (s.size() == 10) return QDateTime(QDate::fromString(s, Qt::ISODate), QTime(0, 0));
    // PostgreSQL separates date and time with a space, and ISO parsing wants a 'T'.
    s.replace(QLatin1Char(' '), QLatin1Char('T'));
    return QDateTime::fromString(s, Qt::ISODateWithMs);
}

// Groups are separated by ';', each being comma-separated names, a type word or "text(N)", and an
// optional " req". For example, "code, title text(40) req; amount float" declares code and title
// as String size 40 required, and amount as Float.
void declareFields(Query& q, const char* list) {
    const QStringList groups = QString::fromUtf8(list).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString g : groups) {
        g = g.trimmed();
        if (g.isEmpty()) continue;
        bool required = false;
        if (g.endsWith(QLatin1String(" req"))) {
            required = true;
            g.chop(4);
        }
        struct Kind { const char* word; FieldType type; };
        // " 64-bit integer" must be tried before " integer", since any group ending in the first
        // also ends in the second.
        static const Kind kinds[] = {{" 64-bit integer", FieldType::LargeInt}, {" long text", FieldType::Memo},
                                     {" integer", FieldType::Integer},        {" float", FieldType::Float},
                                     {" bool", FieldType::Boolean},           {" datetime", FieldType::DateTime},
                                     {" date", FieldType::Date}};
        // Only a "text(N)" group keeps String, and only it sets size.
        FieldType type = FieldType::String;
        int size = 0;
        bool matched = false;
        for (const Kind& k : kinds) {
            if (g.endsWith(QLatin1String(k.word))) {
                type = k.type;
                g.chop(qsizetype(std::strlen(k.word)));
                matched = true;
                break;
            }
        }
        if (!matched) {
            const qsizetype at = g.lastIndexOf(QLatin1String(" text("));
            // A group with neither a type word nor a closing "text(...)" stops the whole
            // declaration with an AppError.
            if (at < 0 || !g.endsWith(QLatin1Char(')'))) throw AppError(QStringLiteral("Bad field list: ") + g);
            // For "title text(40)", at points at " text(", and mid takes the characters between
            // "(" and ")", giving 40.
            size = g.mid(at + 6, g.size() - at - 7).toInt();
            g.truncate(at);
        }
        // Each name in the group gets the same type, size and required flag.
        for (const QString& name : g.split(QLatin1Char(','))) q.declareField(name.trimmed(), type, size, required);
    }
}

// ---------------------------------------------------------------- Query

Query::Query(const QString& name, Connection* connection, QObject* parent)
    : QObject(parent), conn_(connection) {
    // The object name prefixes every message fail() raises.
    setObjectName(name);
}

Query::~Query() = default;

// Always throws, so callers such as paramByName need no return after it.
void Query::fail(const QString& message) const { throw AppError(objectName() + QStringLiteral(": ") + message); }

void Query::setSql(const QStringList& lines) {
    // An open result belongs to the old statement, and the table behind an UPDATE may differ, so
    // both go.
    if (isActive()) close();
    tableInfo_.reset();
    sqlLines_ = lines;
    parsed_ = parseNamedParams(lines.join(QLatin1Char('\n')).toStdString());
    // Parameters are rebuilt in the order the new SQL names them, typed by declareParam (else
    // Text). Values are carried over from same-named parameters of the previous SQL.
    std::vector<Param> old = std::move(params_);
    // A moved-from vector is only valid but unspecified, so it is emptied before reuse.
    params_.clear();
    for (const QString& n : parsed_.paramNames) {
        auto t = paramTypes_.find(n);
        Param p(n, t == paramTypes_.end() ? ParamType::Text : t->second);
        for (const Param& o : old)
            if (o.name() == n) p.setRawText(o.rawText());
        params_.push_back(std::move(p));
    }
}

// Kept for later setSql calls too. An existing parameter of that name is replaced, which drops its
// value.
void Query::declareParam(const QString& name, ParamType type) {
    paramTypes_[name] = type;
    for (Param& p : params_)
        if (p.name() == name) p = Param(name, type);
}

// The reference points into params_, and a later setSql rebuilds that vector.
Param& Query::paramByName(const QString& name) {
    for (Param& p : params_)
        if (p.name() == name) return p;
    fail(QStringLiteral("Parameter '%1' not found").arg(name));
}

// Duplicates are not checked; fieldIndex finds the first of them.
void Query::declareField(const QString& name, FieldType type, int size, bool required) {
    FieldDef f;
    f.name = name;
    f.type = type;
    f.size = size;
    f.required = required;
    fields_.push_back(f);
}

// Linear search; -1 means no such declared field.
int Query::fieldIndex(const QString& name) const {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].name == name) return int(i);
    return -1;
}

void Query::setMaster(Query* master, const QStringList& masterFields) {
    // Only one master link is kept; a null master just detaches.
    if (masterConn_) disconnect(masterConn_);
    master_ = master;
    masterFields_ = masterFields;
    if (master_) {
        masterConn_ = connect(master_, &Query::currentChanged, this, [this] {
            // A closed detail stays closed while the master moves. A pending edit is dropped
            // rather than posted, because fetch() does not post.
            if (!isActive()) return;
            state_ = State::Browse;
            pending_.clear();
            // Reached from whatever moved the master (a click in a grid): an error must not unwind through
            // that. A detail that could not follow is closed rather than left showing another record's rows;
            // whoever uses it next opens it again and meets the error there.
            try {
                // No key is kept: the detail starts at its first row for the new master record.
                fetch(std::nullopt);
            } catch (const std::exception&) {
                close();
            }
        });
    }
}

// Each master field name is also the name of this dataset's parameter. A missing master field, no
// master row or a null value clears the parameter, and a parameter absent from this SQL throws.
void Query::applyMaster() {
    if (!master_) return;
    for (const QString& f : masterFields_) {
        int col = master_->fieldIndex(f);
        Param& p = paramByName(f);
        if (col < 0 || master_->recNo() < 0 || master_->isNull(master_->recNo(), col))
            p.clear();
        else
            p.setRawText(std::string(master_->rawValue(master_->recNo(), col)));
    }
}

// The pointers stay usable only until params_ is rebuilt.
std::vector<const Param*> Query::boundParams() const {
    std::vector<const Param*> out;
    for (const Param& p : params_) out.push_back(&p);
    return out;
}

void Query::setKeyFields(const QStringList& names) {
    keyFields_ = names;
    // The index is rebuilt on the next look-up by key.
    keyIndexBuilt_ = false;
}

// Values are kept as raw text, with nullopt for a null or an undeclared key field. An out-of-range
// row gives an empty key, which keyEquals rejects whenever key fields exist.
Query::Key Query::keyOf(int row) const {
    Key key;
    if (row < 0 || row >= rows_) return key;
    for (const QString& name : keyFields_) {
        const int col = fieldIndex(name);
        if (col < 0 || isNull(row, col))
            key.emplace_back(std::nullopt);
        else
            key.emplace_back(std::string(rawValue(row, col)));
    }
    return key;
}

namespace {
// FNV-1a over the key's values, each preceded by a null/length marker so that ("ab","c") and ("a","bc")
// differ.
struct KeyHasher {
    std::uint64_t h = 1469598103934665603ull;
    void bytes(const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        // Each byte is XORed in, then multiplied by the 64-bit FNV prime.
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    void value(bool null, std::string_view v) {
        // An all-ones length marks null, which no real length reaches, so null and "" hash apart.
        const std::uint64_t len = null ? ~0ull : v.size();
        bytes(&len, sizeof len);
        bytes(v.data(), v.size());
    }
};
}  // namespace

// Must hash exactly as rowKeyHash does, or look-ups would search the wrong bucket.
std::uint64_t Query::keyHash(const Key& key) const {
    KeyHasher h;
    for (const auto& v : key) h.value(!v, v ? std::string_view(*v) : std::string_view());
    return h.h;
}

// Hashes a row's key in place without building a Key, treating an undeclared field as null, as
// keyOf does.
std::uint64_t Query::rowKeyHash(int row) const {
    KeyHasher h;
    for (const QString& name : keyFields_) {
        const int col = fieldIndex(name);
        const bool null = col < 0 || isNull(row, col);
        h.value(null, null ? std::string_view() : rawValue(row, col));
    }
    return h.h;
}

// Confirms a bucket hit, since different keys can share a bucket. Null-ness must agree before
// bytes are compared.
bool Query::keyEquals(int row, const Key& key) const {
    if (key.size() != size_t(keyFields_.size())) return false;
    for (size_t i = 0; i < key.size(); ++i) {
        const int col = fieldIndex(keyFields_[qsizetype(i)]);
        const bool null = col < 0 || isNull(row, col);
        if (null != !key[i]) return false;
        if (!null && rawValue(row, col) != *key[i]) return false;
    }
    return true;
}

void Query::buildKeyIndex() const {
    // Buckets of rows chained through keyNext_: a few bytes a row, where a map would take ten times that
    // beside a list of 200,000 rows.
    size_t buckets = 1;
    while (buckets < size_t(rows_)) buckets <<= 1;
    // Buckets are a power of two at least as large as rows_, so "& (buckets - 1)" picks one. For
    // example, 5 rows give 8 buckets, and 0 rows give 1.
    keyBuckets_.assign(buckets, -1);
    // keyNext_[r] is the next row in r's bucket, and -1 ends the chain.
    keyNext_.assign(size_t(rows_), -1);
    // Built from the last row up, so that each chain runs in row order.
    for (int r = rows_ - 1; r >= 0; --r) {
        int& head = keyBuckets_[size_t(rowKeyHash(r) & (buckets - 1))];
        keyNext_[size_t(r)] = head;
        head = r;
    }
    keyIndexBuilt_ = true;
}

std::vector<int> Query::rowsOfKey(const Key& key) const {
    std::vector<int> rows;
    // With no key fields or no rows, nothing can match.
    if (keyFields_.isEmpty() || rows_ == 0) return rows;
    if (!keyIndexBuilt_) buildKeyIndex();
    // Rows come back in ascending order, because each chain runs in row order.
    for (int r = keyBuckets_[size_t(keyHash(key) & (keyBuckets_.size() - 1))]; r >= 0; r = keyNext_[size_t(r)])
        if (keyEquals(r, key)) rows.push_back(r);
    return rows;
}

Query::ReadPlan Query::readPlan() {
    applyMaster();
    // applyMaster must run first, so the plan carries the master's current values.
    return ReadPlan{parsed_.sql, params_};
}

// Uses only its arguments, not the dataset, so it can run on a connection other than conn_.
Result Query::readRows(Connection& c, const ReadPlan& plan) {
    std::vector<const Param*> bound;
    for (const Param& p : plan.params) bound.push_back(&p);
    return c.exec(plan.sql, bound);
}

void Query::applyRows(Result rows) {
    // Posting may throw, and then the new rows are not placed.
    if (state_ == State::Edit) post();
    std::optional<Key> key;
    // The key comes from the old rows before they are replaced, so the same record can be found
    // among the new ones.
    if (isActive() && !keyFields_.isEmpty() && cur_ >= 0) key = keyOf(cur_);
    place(std::move(rows), key);
}

// The path that reads and places on the dataset's own connection in one call.
void Query::fetch(std::optional<Key> keepKey) { place(readRows(*conn_, readPlan()), std::move(keepKey)); }

void Query::place(Result r, std::optional<Key> keepKey) {
    // A command result (no rows) fails before anything is replaced.
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) fail(QStringLiteral("the statement returned no rows"));
    // Check the declared fields against what came back before replacing anything: a failed refresh keeps
    // the rows the user was looking at.
    std::vector<int> cols(fields_.size(), -1);
    const int nf = PQnfields(r.get());
    // Each declared field is matched by exact name to a result column; extra result columns are
    // ignored. cols maps a dataset column to its result column.
    for (size_t i = 0; i < fields_.size(); ++i) {
        std::string want = fields_[i].name.toStdString();
        for (int c = 0; c < nf; ++c)
            if (want == PQfname(r.get(), c)) { cols[i] = c; break; }
        if (cols[i] < 0) fail(QStringLiteral("Field '%1' not found").arg(fields_[i].name));
        Oid oid = PQftype(r.get(), cols[i]);
        // A type oid that familyOf does not map is reported as Unknown(oid).
        std::optional<FieldType> fam = familyOf(oid);
        if (!fam || *fam != fields_[i].type)
            fail(QStringLiteral("Type mismatch for field '%1', expecting: %2 actual: %3")
                     .arg(fields_[i].name, fieldTypeName(fields_[i].type),
                          fam ? fieldTypeName(*fam) : QStringLiteral("Unknown(%1)").arg(oid)));
    }
    result_ = std::move(r);
    resultCol_ = std::move(cols);
    rows_ = PQntuples(result_.get());
    // Overlay values and pending edits were indexed by the old row numbers, so they go with the
    // old rows.
    overlay_.clear();
    pending_.clear();
    keyIndexBuilt_ = false;
    keyBuckets_.clear();
    keyNext_.clear();
    // Built with the rows, so that the first look-up by key after a read costs what the others cost.
    if (!keyFields_.isEmpty()) buildKeyIndex();
    state_ = State::Browse;
    eof_ = false;
    // The first row, or the first row holding the kept key. An absent key falls back to the first
    // row, and -1 means no rows.
    int row = rows_ > 0 ? 0 : -1;
    if (keepKey && rows_ > 0) {
        const std::vector<int> found = rowsOfKey(*keepKey);
        if (!found.empty()) row = found.front();
    }
    cur_ = row;
    // Emitted on every read, including a refresh of an open dataset.
    emit opened();
    emit currentChanged(cur_);
}

void Query::open() {
    // Does nothing when already open; refresh() re-reads.
    if (isActive()) return;
    fetch(std::nullopt);
}

void Query::close() {
    // Closing discards a pending edit without posting it, and a closed dataset emits nothing.
    if (!isActive()) return;
    result_.reset();
    rows_ = 0;
    cur_ = -1;
    eof_ = false;
    keyIndexBuilt_ = false;
    keyBuckets_.clear();
    keyNext_.clear();
    overlay_.clear();
    pending_.clear();
    state_ = State::Inactive;
    emit closed();
    emit currentChanged(-1);
}

void Query::refresh() {
    if (!isActive()) fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
    if (state_ == State::Edit) post();
    std::optional<Key> key;
    // Without key fields the current row returns to the first row.
    if (!keyFields_.isEmpty() && cur_ >= 0) key = keyOf(cur_);
    fetch(key);
}

void Query::setKeyRecordSql(const QStringList& lines) {
    // This statement reads records by key in place of the dataset's own SQL wrapped (see
    // keyReadPlan).
    keyRecordSql_ = parseNamedParams(lines.join(QLatin1Char('\n')).toStdString());
}

void Query::setRecNo(int row) {
    // -1 (no current row) is allowed; other out-of-range rows are ignored silently. eof_ is
    // cleared even when the row is unchanged.
    if (row < -1 || row >= rows_) return;
    eof_ = false;
    if (row == cur_) return;
    // Leaving an edited row posts it. If that throws, cur_ stays where it was.
    if (state_ == State::Edit) post();
    cur_ = row;
    emit currentChanged(cur_);
}

bool Query::isNull(int row, int col) const {
    // Looked up in order: pending values (current row in edit), then overlay, then the result. col
    // is a dataset column, mapped to the result through resultCol_, and neither index is
    // range-checked.
    if (row == cur_ && state_ == State::Edit) {
        auto p = pending_.find(col);
        if (p != pending_.end()) return !p->second.has_value();
    }
    if (const auto* o = overlay_.find(row, col)) return !o->has_value();
    return PQgetisnull(result_.get(), row, resultCol_[col]);
}

std::string_view Query::rawValue(int row, int col) const {
    if (row == cur_ && state_ == State::Edit) {
        auto p = pending_.find(col);
        if (p != pending_.end()) return p->second ? std::string_view(*p->second) : std::string_view();
    }
    if (const auto* o = overlay_.find(row, col)) return *o ? std::string_view(**o) : std::string_view();
    int c = resultCol_[col];
    // The length comes from libpq rather than a terminator search.
    return std::string_view(PQgetvalue(result_.get(), row, c), size_t(PQgetlength(result_.get(), row, c)));
}

FieldRef Query::fieldByName(const QString& name) const {
    int col = fieldIndex(name);
    if (col < 0) fail(QStringLiteral("Field '%1' not found").arg(name));
    // FieldRef reads the current row at each call, not the row current when it was made.
    return FieldRef(*this, col);
}

void Query::edit() {
    if (!isActive()) fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
    if (readOnly_) fail(QStringLiteral("Cannot modify a read-only dataset"));
    if (cur_ < 0) fail(QStringLiteral("Cannot edit an empty dataset"));
    // Calling edit() again keeps the values already set.
    if (state_ == State::Edit) return;
    pending_.clear();
    state_ = State::Edit;
}

void Query::setFieldValue(const QString& name, const QString& value) {
    int col = fieldIndex(name);
    if (col < 0) fail(QStringLiteral("Field '%1' not found").arg(name));
    if (state_ != State::Edit) fail(QStringLiteral("Dataset not in edit or insert mode"));
    // Kept as UTF-8 text and sent to the server as text in post(), so nothing checks the value
    // against the field's type here.
    pending_[col] = value.toStdString();
}

void Query::setFieldNull(const QString& name) {
    int col = fieldIndex(name);
    if (col < 0) fail(QStringLiteral("Field '%1' not found").arg(name));
    if (state_ != State::Edit) fail(QStringLiteral("Dataset not in edit or insert mode"));
    pending_[col] = std::nullopt;
}

void Query::cancel() {
    pending_.clear();
    if (state_ == State::Edit) state_ = State::Browse;
    // Emitted even when not editing, so views redraw the row from its stored values.
    emit rowsChanged(cur_, cur_);
}

namespace {
std::string quoteIdent(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // Embedded quotes are doubled: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}
}  // namespace

// Where the current record came from: the table behind the edited columns, the columns of its first
// unique index (when the result carries all of them) and the table's name for each result column.
void Query::loadTableInfo(unsigned tableOid) {
    tableInfo_ = TableInfo{};
    tableInfo_->oid = tableOid;
    Param oid(QStringLiteral("oid"), ParamType::Oid);
    oid.setAsOid(tableOid);
    // quote_ident already quotes both parts, so the name goes into the UPDATE text as it is.
    Result name = conn_->exec("select quote_ident(n.nspname) || '.' || quote_ident(c.relname) from pg_class c "
                              "join pg_namespace n on n.oid = c.relnamespace where c.oid = $1::oid",
                              {&oid});
    if (PQntuples(name.get()) != 1) fail(QStringLiteral("Cannot find the table to update"));
    tableInfo_->name = PQgetvalue(name.get(), 0, 0);
    Result cols = conn_->exec("select attnum, attname from pg_attribute where attrelid = $1::oid and attnum > 0 and "
                              "not attisdropped",
                              {&oid});
    // Attribute number to column name, without system columns (attnum <= 0) or dropped ones.
    std::map<int, std::string> attName;
    for (int i = 0; i < PQntuples(cols.get()); ++i)
        attName[std::atoi(PQgetvalue(cols.get(), i, 0))] = PQgetvalue(cols.get(), i, 1);
    // Dataset column -> table column name, for the columns that come straight from that table.
    tableInfo_->columnName.assign(fields_.size(), std::string());
    for (size_t f = 0; f < fields_.size(); ++f) {
        int rc = resultCol_[f];
        // PQftable and PQftablecol tell which table column a result column came straight from. A
        // computed column or one from another table gets no name, and post() refuses to change it.
        if (PQftable(result_.get(), rc) == tableOid) {
            auto it = attName.find(PQftablecol(result_.get(), rc));
            if (it != attName.end()) tableInfo_->columnName[f] = it->second;
        }
    }
    // Only a unique index with no predicate and no expressions is taken: the primary key first,
    // else the lowest index oid.
    Result idx = conn_->exec("select array_to_string(indkey, ' ') from pg_index where indrelid = $1::oid and "
                             "indisunique and indpred is null and indexprs is null "
                             "order by indisprimary desc, indexrelid limit 1",
                             {&oid});
    if (PQntuples(idx.get()) == 1) {
        std::vector<int> keyCols;
        // indkey is written as attribute numbers separated by spaces, such as "1 3".
        std::string keys = PQgetvalue(idx.get(), 0, 0);
        size_t pos = 0;
        bool all = true;
        while (pos < keys.size()) {
            size_t sp = keys.find(' ', pos);
            // For "1 3": the space is at 1, att = 1 and pos = 2; then no space is found, "3" is
            // read, and pos ends at the string's size.
            int att = std::atoi(keys.substr(pos, sp - pos).c_str());
            pos = sp == std::string::npos ? keys.size() : sp + 1;
            auto name = attName.find(att);
            int found = -1;
            for (size_t f = 0; name != attName.end() && f < fields_.size(); ++f)
                if (tableInfo_->columnName[f] == name->second) found = int(f);
            // A key column the dataset does not carry abandons the index, and post() then matches
            // on every carried column.
            if (found < 0) { all = false; break; }
            keyCols.push_back(found);
        }
        if (all && !keyCols.empty()) tableInfo_->keyFields = keyCols;
    }
}

void Query::post() {
    if (state_ != State::Edit) return;
    if (pending_.empty()) {
        state_ = State::Browse;
        return;
    }
    // The table comes from the first pending column. A pending column from any other table has no
    // name in columnName and fails below.
    unsigned tableOid = PQftable(result_.get(), resultCol_[pending_.begin()->first]);
    if (tableOid == InvalidOid) fail(QStringLiteral("Field '%1' cannot be modified").arg(fields_[pending_.begin()->first].name));
    // Cached per table oid until setSql drops it.
    if (!tableInfo_ || tableInfo_->oid != tableOid) loadTableInfo(tableOid);

    std::vector<Param> values;
    values.reserve(pending_.size() + fields_.size());
    std::string sql = "UPDATE " + tableInfo_->name + " SET ";
    bool firstSet = true;
    for (const auto& [col, value] : pending_) {
        const std::string& column = tableInfo_->columnName[col];
        if (column.empty()) fail(QStringLiteral("Field '%1' cannot be modified").arg(fields_[col].name));
        Param p(fields_[col].name, ParamType::Text);
        p.setRawText(value);
        values.push_back(std::move(p));
        // Parameter numbers follow push order, SET first and WHERE after. For example, pending {1:
        // "x"} with key field 0 gives UPDATE s.t SET "name" = $1 WHERE "id" = $2.
        sql += (firstSet ? "" : ", ") + quoteIdent(column) + " = $" + std::to_string(values.size());
        firstSet = false;
    }
    // The record as it was read: by the unique index when there is one, else by every column of the
    // table that the dataset carries.
    std::vector<int> where = tableInfo_->keyFields;
    if (where.empty())
        for (size_t f = 0; f < fields_.size(); ++f)
            if (!tableInfo_->columnName[f].empty()) where.push_back(int(f));
    sql += " WHERE ";
    bool firstWhere = true;
    for (int col : where) {
        sql += firstWhere ? "" : " AND ";
        firstWhere = false;
        const std::string& column = quoteIdent(tableInfo_->columnName[col]);
        // The overlay is used but not pending_: pending holds the new values, and the WHERE must
        // match the row as stored after any earlier post.
        const std::optional<std::string>* replaced = overlay_.find(cur_, col);
        bool null = replaced ? !replaced->has_value() : PQgetisnull(result_.get(), cur_, resultCol_[col]);
        // "= NULL" never matches, so a null old value needs IS NULL.
        if (null) {
            sql += column + " IS NULL";
            continue;
        }
        // The old value: overlay first (an earlier post), then the result.
        std::string old;
        if (replaced)
            old = **replaced;
        else
            old.assign(PQgetvalue(result_.get(), cur_, resultCol_[col]), PQgetlength(result_.get(), cur_, resultCol_[col]));
        Param p(fields_[col].name, ParamType::Text);
        p.setRawText(old);
        values.push_back(std::move(p));
        sql += column + " = $" + std::to_string(values.size());
    }
    std::vector<const Param*> bound;
    for (const Param& p : values) bound.push_back(&p);
    // An UPDATE that would touch other than exactly one row is undone, not just reported: the message alone
    // would leave several rows (or a row someone else changed) overwritten.
    Connection::Hold hold(*conn_);
    // BEGIN runs outside the try, so its own failure throws before the UPDATE is sent.
    conn_->exec("BEGIN");
    int changed = 0;
    try {
        Result r = conn_->exec(sql, bound);
        const char* tuples = PQcmdTuples(r.get());
        // PQcmdTuples gives the affected row count as text; an empty string counts as 0.
        changed = tuples && *tuples ? std::atoi(tuples) : 0;
        conn_->exec(changed == 1 ? "COMMIT" : "ROLLBACK");
    } catch (...) {
        // Rollback is tried only while connected, and its own error is swallowed so the original
        // one is rethrown.
        if (conn_->isConnected()) {
            try { conn_->exec("ROLLBACK"); } catch (...) {}
        }
        throw;
    }
    // 0 means the record was gone or no longer matched, and more than 1 means the change was
    // rolled back.
    if (changed != 1) throw AppError(QStringLiteral("Update failed. Found %1 records").arg(changed));
    for (auto& [col, value] : pending_) {
        // The result stays untouched; new values live in the overlay for the current row.
        overlay_.set(rows_, int(fields_.size()), cur_, col, value);
        // A changed key value would leave the row in the wrong bucket, so the index is rebuilt on
        // next use.
        if (keyFields_.contains(fields_[size_t(col)].name)) keyIndexBuilt_ = false;
    }
    pending_.clear();
    state_ = State::Browse;
    emit rowsChanged(cur_, cur_);
}

bool Query::refreshCurrentKey() {
    // Without key fields or a current row this falls back to a full refresh and reports false.
    if (!isActive() || keyFields_.isEmpty() || cur_ < 0) {
        if (isActive()) refresh();
        return false;
    }
    return refreshKeys({keyOf(cur_)});
}

bool Query::keysDeclared() const {
    bool declared = !keyFields_.isEmpty();
    // True only when at least one key field is set and each of them names a declared field.
    for (const QString& name : keyFields_) declared = declared && fieldIndex(name) >= 0;
    return declared;
}

Query::KeyReadPlan Query::keyReadPlan() {
    // bindings holds one entry per $n, in order: k >= 0 takes key value k, and -j takes
    // fixed[j-1].
    if (!keysDeclared()) fail(QStringLiteral("no key fields are declared"));
    applyMaster();
    KeyReadPlan plan;
    plan.keyCount = size_t(keyFields_.size());
    // A parameter named like a key field takes that key's value; any other takes the dataset's
    // same-named parameter, after applyMaster.
    if (keyRecordSql_) {
        plan.sql = keyRecordSql_->sql;
        for (const QString& name : keyRecordSql_->paramNames) {
            const qsizetype k = keyFields_.indexOf(name);
            if (k >= 0) {
                plan.bindings.push_back(int(k));
                continue;
            }
            const Param* p = nullptr;
            for (const Param& own : params_)
                if (own.name() == name) p = &own;
            if (!p) fail(QStringLiteral("Parameter '%1' not found").arg(name));
            plan.fixed.push_back(*p);
            plan.bindings.push_back(-int(plan.fixed.size()));
        }
    } else {
        std::string own = parsed_.sql;
        // Trailing ';' and line ends would break the statement once it is wrapped as a subquery.
        while (!own.empty() && (own.back() == ';' || own.back() == ' ' || own.back() == '\n' || own.back() == '\r'))
            own.pop_back();
        for (const Param& p : params_) {
            plan.fixed.push_back(p);
            plan.bindings.push_back(-int(plan.fixed.size()));
        }
        // For own SQL with :a and :b and key field id, fixed is [a, b], bindings is [-1, -2, 0]
        // and the condition is q."id" is not distinct from $3.
        plan.sql = "select * from (\n" + own + "\n) as q where ";
        for (size_t k = 0; k < plan.keyCount; ++k) {
            plan.bindings.push_back(int(k));
            // "is not distinct from" also matches a null key value.
            plan.sql += (k ? " and q." : "q.") + quoteIdent(keyFields_[qsizetype(k)].toStdString()) +
                        " is not distinct from $" + std::to_string(plan.bindings.size());
        }
    }
    return plan;
}

std::vector<Result> Query::readKeys(Connection& c, const KeyReadPlan& plan, const std::vector<Key>& keys) {
    // keyParams is never resized, so the pointers taken once into it stay valid while each key
    // rewrites its values.
    std::vector<Param> keyParams(plan.keyCount, Param(QStringLiteral("key"), ParamType::Text));
    std::vector<const Param*> bound;
    for (int slot : plan.bindings) bound.push_back(slot >= 0 ? &keyParams[size_t(slot)] : &plan.fixed[size_t(-slot - 1)]);
    std::vector<Result> out;
    for (const Key& key : keys) {
        if (key.size() != plan.keyCount) {
            // A key of the wrong length gets an empty Result in its place, which applyKeyRows
            // skips.
            out.emplace_back();
            continue;
        }
        for (size_t k = 0; k < key.size(); ++k) keyParams[k].setRawText(key[k]);
        // One Result per key, in the order of keys, all from the same prepared statement.
        out.push_back(c.execPrepared(plan.sql, bound));
    }
    return out;
}

bool Query::refreshKeys(const std::vector<Key>& keys) {
    if (!isActive()) return false;
    if (state_ == State::Edit) post();
    if (!keysDeclared()) {
        refresh();
        return false;
    }
    const KeyReadPlan plan = keyReadPlan();
    const std::vector<Result> rows = readKeys(*conn_, plan, keys);
    // true only when every record was put in place; otherwise the whole dataset is re-read.
    if (applyKeyRows(keys, rows)) return true;
    refresh();
    return false;
}

bool Query::applyKeyRows(const std::vector<Key>& keys, const std::vector<Result>& results) {
    if (!isActive() || !keysDeclared() || keys.size() != results.size()) return false;
    // All or nothing: the first loop only collects replacements and returns false on any mismatch,
    // before anything in the overlay changes.
    if (state_ == State::Edit) post();
    // Each read may bring back records of other keys too (records that change with this one); every key
    // in it is put in place, as long as the dataset holds as many records of it.
    std::vector<int> resultCol(fields_.size(), -1);
    std::vector<int> keyResultCol(size_t(keyFields_.size()), -1);
    struct Replaced {
        int row;
        const pg_result* r;
        int at;
    };
    std::vector<Replaced> replaced;
    for (size_t i = 0; i < keys.size(); ++i) {
        const Key& key = keys[i];
        const pg_result* r = results[i].get();
        if (key.size() != keyResultCol.size() || !r) continue;
        for (size_t f = 0; f < fields_.size(); ++f) {
            // PQfnumber folds an unquoted name to lower case, and quoting keeps the declared
            // name's case. A declared field missing from the read abandons the whole update.
            resultCol[f] = PQfnumber(r, ("\"" + fields_[f].name.toStdString() + "\"").c_str());
            if (resultCol[f] < 0) return false;
        }
        for (size_t k = 0; k < keyResultCol.size(); ++k)
            keyResultCol[k] = resultCol[size_t(fieldIndex(keyFields_[qsizetype(k)]))];
        std::map<Key, std::vector<int>> byKey;   // result rows of each key, in result order
        for (int row = 0; row < PQntuples(r); ++row) {
            Key k;
            for (int c : keyResultCol)
                k.push_back(PQgetisnull(r, row, c)
                                ? std::nullopt
                                : std::optional<std::string>(std::string(PQgetvalue(r, row, c), size_t(PQgetlength(r, row, c)))));
            byKey[k].push_back(row);
        }
        // Example: a key deleted on the server gets zero result rows, and if the dataset still
        // holds one row of it, 1 != 0 forces a full read.
        if (!byKey.count(key)) byKey[key];   // the asked key gone from the server is a change too
        for (const auto& [k, found] : byKey) {
            const std::vector<int> rows = rowsOfKey(k);
            // Records appeared or went (a second matching document, an invoice this list never read): only a
            // whole read puts them in place.
            if (rows.size() != found.size()) return false;
            // The j-th dataset row of a key takes the j-th result row of it. A row returned by
            // several reads is written several times, and the last write wins.
            for (size_t j = 0; j < rows.size(); ++j) replaced.push_back({rows[j], r, found[j]});
        }
    }
    for (const Replaced& rep : replaced) {
        // Every field is overwritten, but the key values written equal those already held, so the
        // key index stays valid.
        for (size_t f = 0; f < fields_.size(); ++f) {
            // Looked up again per row; the first loop has already checked each field against this
            // result.
            const int c = PQfnumber(rep.r, ("\"" + fields_[f].name.toStdString() + "\"").c_str());
            std::optional<std::string> v;
            if (!PQgetisnull(rep.r, rep.at, c))
                v = std::string(PQgetvalue(rep.r, rep.at, c), size_t(PQgetlength(rep.r, rep.at, c)));
            overlay_.set(rows_, int(fields_.size()), rep.row, int(f), std::move(v));
        }
    }
    // Signals follow all writes, so a slot sees every replaced row.
    for (const Replaced& rep : replaced) emit rowsChanged(rep.row, rep.row);
    return true;
}

}  // namespace qv::pg
