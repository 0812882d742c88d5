/*
 * Holds one SQL text with named parameters. setSql parses it and rebuilds the list as one Text
 * parameter per parsed name, in parse order, so declareParam and values set through paramByName
 * must come after it. execute passes every parameter, in that order, to the connection.
 */
#include "platform/pg/storedproc.h"

namespace qv::pg {

StoredProc::StoredProc(const QString& name, Connection* connection, QObject* parent)
    : QObject(parent), conn_(connection) {
    setObjectName(name);
}

void StoredProc::setSql(const QString& sql) {
    parsed_ = parseNamedParams(sql.toStdString());
    params_.clear();
    for (const QString& n : parsed_.paramNames) params_.emplace_back(n, ParamType::Text);
}

// Only names that setSql found are retyped; an unknown name changes nothing.
void StoredProc::declareParam(const QString& name, ParamType type) {
    for (Param& p : params_)
        if (p.name() == name) p = Param(name, type);
}

Param& StoredProc::paramByName(const QString& name) {
    for (Param& p : params_)
        if (p.name() == name) return p;
    throw AppError(objectName() + QStringLiteral(": Parameter '%1' not found").arg(name));
}

Result StoredProc::execute() {
    std::vector<const Param*> bound;
    for (const Param& p : params_) bound.push_back(&p);
    return conn_->exec(parsed_.sql, bound);
}

}  // namespace qv::pg
