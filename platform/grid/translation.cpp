/*
 * Looks for a translation file in a fixed list of folders and installs the first one that loads on
 * the application.
 */
#include "platform/grid/translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QTranslator>

namespace qv::grid {

QStringList translationFolders() {
    const QString exe = QCoreApplication::applicationDirPath();
    // Both folders are relative to the executable's folder; the build-tree folder is added only
    // when QV_BUILD_TRANSLATIONS is defined at compile time.
    QStringList folders{exe + QStringLiteral("/translations"), exe + QStringLiteral("/../share/wquorvela/translations")};
#ifdef QV_BUILD_TRANSLATIONS
    folders << QStringLiteral(QV_BUILD_TRANSLATIONS);
#endif
    return folders;
}

QString loadTranslations(QCoreApplication& app) {
    // The translator is parented to the application, so an installed one lives as long as it; when
    // no folder yields a file it is deleted.
    auto* t = new QTranslator(&app);
    for (const QString& dir : translationFolders()) {
        // The system's language when this program speaks it; Romanian, the program's own, otherwise.
        if (t->load(QLocale::system(), QStringLiteral("wquorvela"), QStringLiteral("_"), dir) ||
            t->load(QStringLiteral("wquorvela_ro"), dir)) {
            QCoreApplication::installTranslator(t);
            return QDir::cleanPath(t->filePath());
        }
    }
    delete t;
    return {};
}

}  // namespace qv::grid
