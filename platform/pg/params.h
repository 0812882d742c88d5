// Parameters bound to a statement, and the ":name" placeholders the program's SQL is written with.
#pragma once

#include <QDate>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::pg {

// A bound parameter as it goes to the server: never spliced into the SQL text.
enum class ParamType { Text, Integer, LargeInt, Float, Boolean, Date, DateTime, Oid };

class Param {
public:
    Param() = default;
    Param(QString name, ParamType type) : name_(std::move(name)), type_(type) {}
    const QString& name() const { return name_; }
    ParamType type() const { return type_; }
    bool isNull() const { return !value_.has_value(); }
    void clear() { value_.reset(); }
    void setAsString(const QString& v) { value_ = v.toStdString(); }
    void setAsInt64(std::int64_t v) { value_ = std::to_string(v); }
    void setAsOid(std::uint32_t v) { value_ = std::to_string(v); }
    void setAsInteger(int v) { value_ = std::to_string(v); }
    void setAsBoolean(bool v) { value_ = v ? "true" : "false"; }
    void setAsDate(const QDate& d) { value_ = d.toString(Qt::ISODate).toStdString(); }
    void setRawText(std::optional<std::string> utf8) { value_ = std::move(utf8); }
    const std::optional<std::string>& rawText() const { return value_; }
    QString asString() const { return value_ ? QString::fromStdString(*value_) : QString(); }

private:
    QString name_;
    ParamType type_ = ParamType::Text;
    std::optional<std::string> value_;
};

// ":pName" placeholders turned into "$n" (a name used twice gets the same number). String literals,
// quoted identifiers, comments and "::" casts are left alone.
struct ParsedSql {
    std::string sql;                 // with $1..$n
    std::vector<QString> paramNames; // index i is $i+1
};
ParsedSql parseNamedParams(const std::string& sql);

}  // namespace qv::pg
