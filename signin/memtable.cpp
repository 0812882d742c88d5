/*
 * Keeps a table of text fields in memory, with a current record, an edit buffer and the states
 * Inactive, Browse, Edit and Insert, and saves it to or loads it from a JSON file. Changes go into
 * buffer_ and reach rows_ only on post, after beforePost lets each EditLink push its pending text.
 * EditLink ties one QLineEdit to one field: recordChanged redisplays the field, typing puts the
 * table into edit mode, and focus-out or a post writes the text.
 */
#include "signin/memtable.h"

#include <QEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSaveFile>

#include "platform/error.h"
#include "platform/ui/ui.h"

namespace qv::signin {

namespace {
// The UTF-8 byte-order mark: it is written before the JSON on save and stripped on load if
// present.
const QByteArray kBom("\xEF\xBB\xBF");
const QString kTop = QStringLiteral("FDBS");

// Qt's JSON reader drops a U+FEFF that begins a string, as if it were a byte-order mark; written as an
// escape it is kept. In JSON text these bytes can only stand inside a string.
QByteArray feffEscaped(QByteArray json) { return json.replace(kBom, QByteArray("\\ufeff")); }
}  // namespace

MemTable::MemTable(const QString& name, QObject* parent) : QObject(parent) { setObjectName(name); }

void MemTable::addField(const QString& name, int size) { fields_.push_back({name, size}); }

QStringList MemTable::fieldNames() const {
    QStringList names;
    for (const Field& f : fields_) names << f.name;
    return names;
}

int MemTable::fieldIndex(const QString& name) const {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].name == name) return int(i);
    throw AppError(objectName() + QStringLiteral(": Field '") + name + QStringLiteral("' not found"));
}

// Cuts a value to the field's size in UTF-16 units. Example: size 3, and "ab" followed by a
// character outside the BMP, which takes four units in all. The cut at 3 would end on the high
// surrogate, so it moves to 2 and "ab" is kept.
QString MemTable::fit(int field, const QString& value) const {
    const int size = fields_[size_t(field)].size;
    if (value.size() <= size) return value;
    qsizetype cut = size;
    // Never keep half of a character that needs two UTF-16 units.
    if (cut > 0 && value.at(cut - 1).isHighSurrogate()) --cut;
    return value.left(cut);
}

void MemTable::requireActive() const {
    if (!isActive()) throw AppError(objectName() + QStringLiteral(": Cannot perform this operation on a closed dataset"));
}

// Opening an open table keeps its rows. Either way no recordChanged is emitted.
void MemTable::open() {
    if (isActive()) return;
    rows_.clear();
    cur_ = -1;
    state_ = State::Browse;
}

void MemTable::close() {
    if (!isActive()) return;
    rows_.clear();
    buffer_.clear();
    cur_ = -1;
    state_ = State::Inactive;
    emit recordChanged();
}

QString MemTable::value(const QString& field) const {
    const int i = fieldIndex(field);
    // While editing or inserting, reads come from the buffer, so values that were set but not yet
    // posted are seen.
    if (state_ == State::Edit || state_ == State::Insert) return buffer_.at(i);
    if (cur_ < 0) return QString();
    return rows_[size_t(cur_)].at(i);
}

void MemTable::edit() {
    requireActive();
    if (state_ != State::Browse) return;
    // With no rows there is nothing to edit, so a blank buffer with one empty value per field
    // starts an insert.
    if (rows_.empty()) {
        buffer_ = QStringList();
        for (size_t i = 0; i < fields_.size(); ++i) buffer_ << QString();
        state_ = State::Insert;
    } else {
        buffer_ = rows_[size_t(cur_)];
        state_ = State::Edit;
    }
}

void MemTable::setValue(const QString& field, const QString& value) {
    // The field is looked up before edit(), so an unknown name throws without changing the state.
    const int i = fieldIndex(field);
    edit();
    buffer_[i] = fit(i, value);
}

void MemTable::post() {
    if (state_ != State::Edit && state_ != State::Insert) return;
    // Emitted first so each EditLink pushes its unsaved text into the buffer before the buffer is
    // copied.
    emit beforePost();
    if (state_ == State::Insert) {
        rows_.push_back(buffer_);
        cur_ = int(rows_.size()) - 1;
    } else {
        rows_[size_t(cur_)] = buffer_;
    }
    buffer_.clear();
    state_ = State::Browse;
}

void MemTable::cancel() {
    if (state_ != State::Edit && state_ != State::Insert) return;
    buffer_.clear();
    state_ = State::Browse;
    // Links redisplay the stored values, and this drops text they had not pushed.
    emit recordChanged();
}

QByteArray MemTable::toJson() {
    QJsonArray fields;
    for (const Field& f : fields_)
        fields.append(QJsonObject{{QStringLiteral("name"), f.name}, {QStringLiteral("size"), f.size}});
    QJsonArray rows;
    for (const QStringList& r : rows_) {
        QJsonObject row;
        for (size_t i = 0; i < fields_.size(); ++i) row.insert(fields_[i].name, r.at(qsizetype(i)));
        rows.append(row);
    }
    const QJsonObject table{{QStringLiteral("table"), objectName()},
                            {QStringLiteral("fields"), fields},
                            {QStringLiteral("rows"), rows}};
    // Shape: {kTop: {table, fields: [{name, size}], rows: [{fieldName: value}]}}.
    return feffEscaped(QJsonDocument(QJsonObject{{kTop, table}}).toJson(QJsonDocument::Compact));
}

bool MemTable::fromJson(const QByteArray& bytes) {
    QByteArray text = bytes;
    // The mark is removed before escaping, since an escaped mark outside any string would not
    // parse.
    if (text.startsWith(kBom)) text.remove(0, kBom.size());
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(feffEscaped(text), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return false;
    const QJsonObject top = doc.object();
    if (top.size() != 1 || !top.value(kTop).isObject()) return false;
    // The file's table name and field list are not read. Rows are matched against this table's own
    // fields.
    const QJsonValue rowsValue = top.value(kTop).toObject().value(QStringLiteral("rows"));
    if (!rowsValue.isArray()) return false;

    std::vector<QStringList> rows;
    for (const QJsonValue& rv : rowsValue.toArray()) {
        if (!rv.isObject()) return false;
        const QJsonObject ro = rv.toObject();
        QStringList row;
        for (size_t i = 0; i < fields_.size(); ++i) {
            // A missing or null field loads as empty text and a string is cut to the field's size.
            // Any other value rejects the whole file.
            const QJsonValue v = ro.value(fields_[i].name);
            if (v.isString())
                row << fit(int(i), v.toString());
            else if (v.isUndefined() || v.isNull())
                row << QString();
            else
                return false;
        }
        rows.push_back(row);
    }
    // Rows are replaced only after every row has been checked; cur_ and the state are left to the
    // caller.
    rows_ = std::move(rows);
    return true;
}

void MemTable::saveToFile(const QString& path) {
    // Posts first so that a pending edit is saved too.
    post();
    const QByteArray bytes = kBom + toJson();
    QSaveFile file(path);
    // The names a clerk typed to sign in are theirs alone.
    if (!qv::ui::openOwnerOnly(file) || file.write(bytes) != bytes.size() || !file.commit())
        throw AppError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString()));
}

bool MemTable::loadFromFile(const QString& path) {
    buffer_.clear();
    QFile file(path);
    const bool ok = file.open(QIODevice::ReadOnly) && fromJson(file.readAll());
    // An unreadable or unparsable file leaves the table empty. Either way the table ends in
    // Browse, on its first row or on none.
    if (!ok) rows_.clear();
    cur_ = rows_.empty() ? -1 : 0;
    state_ = State::Browse;
    emit recordChanged();
    return ok;
}

// ---------------------------------------------------------------- EditLink

EditLink::EditLink(QLineEdit* edit, MemTable* table, const QString& field)
    : QObject(edit), edit_(edit), table_(table), field_(field) {
    connect(table_, &MemTable::recordChanged, this, &EditLink::show);
    connect(table_, &MemTable::beforePost, this, &EditLink::push);
    // Any change of the text that the link did not make itself counts as typing.
    connect(edit_, &QLineEdit::textChanged, this, &EditLink::typed);
    edit_->installEventFilter(this);
    show();
}

bool EditLink::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && event->type() == QEvent::FocusOut) push();
    return false;
}

void EditLink::show() {
    // showing_ keeps this setText from counting as typing. modified_ is cleared because the text
    // now matches the table.
    showing_ = true;
    edit_->setText(table_->isActive() ? table_->value(field_) : QString());
    showing_ = false;
    modified_ = false;
}

void EditLink::typed() {
    if (showing_) return;
    // Text typed before anything opened the table starts its first record rather than being lost.
    if (!table_->isActive()) table_->open();
    // The first keystroke only enters edit mode; the text itself reaches the buffer on push.
    table_->edit();
    modified_ = true;
}

void EditLink::push() {
    if (!modified_) return;
    modified_ = false;
    table_->setValue(field_, edit_->text());
}

}  // namespace qv::signin
