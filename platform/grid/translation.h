// The program's own translations of its platform texts (the grid's captions, menus, hints). The file
// wquorvela_<language>.qm is looked for next to the program (translations/), where it is installed
// (../share/wquorvela/translations) and in the build tree; the system's language is taken when there is
// a translation for it, Romanian otherwise.
#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

namespace qv::grid {

// The folders searched, in order.
QStringList translationFolders();
// Installs the translation on the application; returns the file loaded, empty when none was found.
QString loadTranslations(QCoreApplication& app);

}  // namespace qv::grid
