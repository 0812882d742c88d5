/*
 * Builds the test setup for one end-to-end run: it points the program's configuration at the
 * simulator, catches every message the program would show, keeps files from opening, creates the
 * application objects and connects them to the directory's database. The destructor undoes this.
 * signIn drives the login dialog with fixed demo credentials.
 */
#include "road.h"

#include "program_idle.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/startup.h"
#include "app/u_fMenuQuorvela.h"
#include "data/u_dmCon.h"
#include "platform/ui/ui.h"
#include "signin/u_frmLogin.h"

namespace qvtest {

Road::Road(const std::vector<std::string>& simulatorOptions) : simulator(simulatorOptions) {
    world.qem.exec("update config_quorvela set base_url_quorvela = '" + simulator.url() + "'");
    // Shown messages are collected in messages instead of popping up, so tests can assert that
    // none appeared.
    qv::ui::setMessageSink([this](const QString&, const QString& text) { messages << text; });
    qv::ui::setFileOpener([](const QString&) { return false; });
    createApplicationObjects();
    dmCon->conQemMob->setServer(QString::fromStdString(world.directory.server().host));
    dmCon->conQemMob->setPort(world.directory.server().port);
    dmCon->conQemMob->setDatabase(QString::fromStdString(world.directory.name()));
    frmLogin->setApplicationName(QStringLiteral("wquorvela"));
}

Road::~Road() {
    destroyApplicationObjects();
    qv::ui::setMessageSink({});
    qv::ui::setFileOpener({});
}

int Road::signIn(const QString& password) {
    qvtest::clickAndWait(fMenuQuorvela->ButtonLogin);
    frmLogin->Edit1->setText(QStringLiteral("Demo Turism SRL"));
    frmLogin->Edit2->setText(QStringLiteral("contabil"));
    frmLogin->Edit3->setText(password);
    qvtest::clickAndWait(frmLogin->Button1);
    if (frmLogin->isVisible()) frmLogin->reject();   // a failed attempt leaves it open
    // reject() above turns a failed attempt into a non-Accepted result, so callers compare against
    // QDialog::Accepted.
    return frmLogin->result();
}

}  // namespace qvtest
