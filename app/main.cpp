// wQuorvela: pulls client invoices from the Quorvela back office into a company's QEM database.
#include <QApplication>

#include "app/command_line.h"
#include "app/startup.h"
#include "app/u_fMenuQuorvela.h"
#include "platform/ui/ui.h"

int main(int argc, char** argv) {
    // Before the application object, which needs a display.
    const qv::app::CommandLineAction cl = qv::app::readCommandLine(argc, argv);
    if (!cl.run) return qv::app::finish(cl);
    qv::ui::Application app(argc, argv);
    app.setApplicationName(qv::ui::applicationName());
    createApplicationObjects();
    fMenuQuorvela->show();
    const int rc = app.exec();
    destroyApplicationObjects();
    return rc;
}
