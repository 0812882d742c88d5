/*
 * Creates the hidden window's back-office client on the QEM connection and passes the client's
 * progress signal on as the window's own.
 */
#include "import/u_fProc_Quorvela.h"

TfProc_Quorvela* fProc_Quorvela = nullptr;

TfProc_Quorvela::TfProc_Quorvela(qv::pg::Connection* conQem, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("fProc_Quorvela"));
    client_ = new qv::backoffice::Client(conQem, this);
    connect(client_, &qv::backoffice::Client::received, this, &TfProc_Quorvela::received);
}
