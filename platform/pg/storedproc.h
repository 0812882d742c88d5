// A stored-function call with named parameters.
#pragma once

#include <QObject>
#include <QString>

#include <vector>

#include "platform/pg/connection.h"
#include "platform/pg/params.h"
#include "platform/pg/result.h"

namespace qv::pg {

class StoredProc : public QObject {
    Q_OBJECT
public:
    StoredProc(const QString& name, Connection* connection, QObject* parent = nullptr);
    void setSql(const QString& sql);
    void setConnection(Connection* connection) { conn_ = connection; }
    void declareParam(const QString& name, ParamType type);
    Param& paramByName(const QString& name);
    // The function's result rows, for the functions that report something.
    Result execute();
private:
    Connection* conn_;
    ParsedSql parsed_;
    std::vector<Param> params_;
};

}  // namespace qv::pg
