// wQuorvela: pulls client invoices from the Quorvela back office into a company's QEM database.
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include "app/command_line.h"
#include "app/startup.h"
#include "app/u_fMenuQuorvela.h"
#include "app/unattended.h"
#include "platform/grid/translation.h"
#include "platform/ui/ui.h"

int main(int argc, char** argv) {
    // Before the application object, which needs a display.
    const qv::app::CommandLineAction cl = qv::app::readCommandLine(argc, argv);
    if (!cl.run) return qv::app::finish(cl);
    if (cl.mode != qv::app::CommandLineAction::Mode::Windows) {
        // Run by the scheduler, where there is no display: no GUI application object, so no platform
        // plugin is ever loaded.
        qv::app::useParentConsole();
        QCoreApplication app(argc, argv);
        app.setApplicationName(qv::ui::applicationName());
        qv::app::HeadlessRun run;
        const auto done = [](int code) { QCoreApplication::exit(code); };
        QTimer::singleShot(0, &app, [&] {
            if (cl.mode == qv::app::CommandLineAction::Mode::Fetch)
                run.fetch(done);
            else
                run.status(cl.json, done);
        });
        const int rc = app.exec();
        return rc;
    }
    qv::ui::Application app(argc, argv);
    app.setApplicationName(qv::ui::applicationName());
    qv::grid::loadTranslations(app);
    createApplicationObjects();
    fMenuQuorvela->show();
    const int rc = app.exec();
    destroyApplicationObjects();
    return rc;
}
