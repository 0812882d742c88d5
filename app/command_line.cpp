/*
 * Turns the program's arguments into a CommandLineAction before any application object exists.
 * readCommandLine decodes main's arguments, without the program name, and hands them to
 * readArguments. readArguments either picks a run mode or returns a text to print together with an
 * exit code. helpText builds the usage text, the exit codes, where each setting comes from, the
 * settings in effect now and the files the program writes. finish prints an action's texts, on
 * Windows into the console that useParentConsole attaches, and returns the action's exit code.
 */
#include "app/command_line.h"

#include <QDir>
#include <QFile>

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

#include "data/deployment.h"
#include "import/unattended_log.h"
#include "platform/ui/ui.h"
#include "qv_version.h"

namespace qv::app {

namespace {

// Qt's own options, which the application object reads: with a value, as "-opt value" or "-opt=value",
// and without. Either may start with "--".
const QStringList kQtOptionsWithValue = {
    QStringLiteral("platform"),   QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
    QStringLiteral("plugin"),     QStringLiteral("qwindowgeometry"),    QStringLiteral("qwindowicon"),
    QStringLiteral("qwindowtitle"), QStringLiteral("session"),          QStringLiteral("display"),
    QStringLiteral("geometry"),   QStringLiteral("style"),              QStringLiteral("stylesheet"),
    QStringLiteral("qmljsdebugger"), QStringLiteral("dialogs"),         QStringLiteral("fontengine")};
// Flags that take no value; they match only without '=', so "-reverse=x" falls through to the
// unknown-option refusal.
const QStringList kQtOptionsAlone = {QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                                     QStringLiteral("nograb"), QStringLiteral("dograb"), QStringLiteral("sync")};

// Every refusal has run false and exit code 2, the wrong-options code in the help text, with
// nothing on standard output and the reason plus a pointer to --help on standard error.
CommandLineAction refuse(const QString& why) {
    return {false, 2, {}, QStringLiteral("wquorvela: %1\nVezi: wquorvela --help\n").arg(why)};
}

}  // namespace

// A single pass over the arguments in which the mode and the json flag build up in `action`; the
// first refusal, version or help ends the pass at once.
CommandLineAction readArguments(const QStringList& args) {
    CommandLineAction action;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool fetch = a == QStringLiteral("--preia");
        if (fetch || a == QStringLiteral("--stare")) {
            // The mode stays Windows until one of the two options is seen, so any second mode
            // option is refused, even a repeat of the same one, as in "--preia --preia".
            if (action.mode != CommandLineAction::Mode::Windows)
                return refuse(QStringLiteral("\"--preia\" si \"--stare\" nu merg impreuna"));
            action.mode = fetch ? CommandLineAction::Mode::Fetch : CommandLineAction::Mode::Status;
            continue;
        }
        if (a == QStringLiteral("--json")) {
            action.json = true;
            continue;
        }
        // Version and help return at once, so later arguments are never checked: "--help --bogus"
        // prints the help, while "--bogus --help" is refused.
        if (a == QStringLiteral("--version") || a == QStringLiteral("-v"))
            return {false, 0, QStringLiteral(QV_VERSION_CAPTION "\n"), {}};
        if (a == QStringLiteral("--help") || a == QStringLiteral("-h") || a == QStringLiteral("-?"))
            return {false, 0, helpText(), {}};
        // The program takes no positional arguments: a plain word, a lone "-" or a bare "--" is
        // refused.
        if (!a.startsWith(QLatin1Char('-')) || a == QStringLiteral("-") || a == QStringLiteral("--"))
            return refuse(QStringLiteral("argument neasteptat \"%1\" (programul nu primeste argumente)").arg(a));
        // Strips two dashes or one, then cuts at the first '='. For example "--style=fusion" gives
        // "style" and "-platform" gives "platform", while "---style" gives "-style", which matches
        // nothing.
        const QString name = a.mid(a.startsWith(QStringLiteral("--")) ? 2 : 1).section(QLatin1Char('='), 0, 0);
        if (kQtOptionsAlone.contains(name) && !a.contains(QLatin1Char('='))) continue;
        // The value comes either after '=' or in the next argument, which is skipped unchecked: in
        // "-style --preia", "--preia" is taken as the style.
        if (kQtOptionsWithValue.contains(name)) {
            if (a.contains(QLatin1Char('='))) continue;
            // An option that needs a value but comes last has nothing left to take.
            if (i + 1 >= args.size()) return refuse(QStringLiteral("optiunea \"%1\" cere o valoare").arg(a));
            ++i;
            continue;
        }
        return refuse(QStringLiteral("optiune necunoscuta \"%1\"").arg(a));
    }
    // Checked only after every argument is read, so "--json --stare" is accepted just like
    // "--stare --json".
    if (action.json && action.mode != CommandLineAction::Mode::Status)
        return refuse(QStringLiteral("\"--json\" merge doar cu \"--stare\""));
    // Reached with run still true; with no mode option, Qt options alone included, the mode stays
    // Windows.
    return action;
}

CommandLineAction readCommandLine(int argc, char** argv) {
    QStringList args;
    // Starts at 1 to skip the program's name and decodes each argument in the local 8-bit
    // encoding, the same one finish uses to encode.
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    return readArguments(args);
}

// Reads the settings files and the settings in effect at the time of the call, so the text shows
// this run's environment.
QString helpText() {
    const QString systemFile = deployment::systemSettingsFile();
    const QString userFile = deployment::userSettingsFile();
    // Reports whether each file is there at the moment the help is built.
    auto exists = [](const QString& f) {
        return QFile::exists(f) ? QStringLiteral("exista") : QStringLiteral("nu exista");
    };
    const QString data = QDir::toNativeSeparators(ui::appDataFolderPath());
    QString t;
    t += QStringLiteral(QV_VERSION_CAPTION "\n"
                        "Utilizare: wquorvela [--help | --version | --preia | --stare [--json]]\n\n"
                        "Aduce facturile clientilor din back office-ul Quorvela in QEM, baza de date contabila a\n"
                        "firmei (PostgreSQL): autentificare in firma, preluarea facturilor noi, lista lor langa\n"
                        "documentele QEM cu aceeasi data si numar, mutarea celor alese in QEM.\n\n"
                        "Optiuni:\n"
                        "  --help, -h      acest text\n"
                        "  --version, -v   versiunea\n"
                        "  --preia         preluare automata, fara ferestre: firma si utilizatorul memorate,\n"
                        "                  parola din depozitul de parole al sistemului (se pastreaza acolo\n"
                        "                  bifand \"Preluare automata\" dupa autentificare), facturile B2B\n"
                        "                  apoi B2C; jurnalul la iesire (erorile la iesirea de erori) si in\n"
                        "                  wquorvela-preluare.log\n"
                        "  --stare         o linie: \"De mutat: N (B2B N, B2C N) · Refuzate: N · In QEM: N\"\n"
                        "                  pentru firma memorata, autentificat ca la --preia\n"
                        "  --stare --json  aceleasi numere ca obiect JSON, pentru monitorizare\n"
                        "  si optiunile Qt (-platform, -style, -qwindowgeometry, ...)\n\n"
                        "Coduri de iesire (--preia, --stare; dupa sysexits):\n"
                        "  0   gata\n"
                        "  1   un canal nu s-a preluat (eroare, sau raspuns fara facturi: 401, 403, 404, 429,\n"
                        "      \"status\": false); celalalt s-a preluat\n"
                        "  75  incercati mai tarziu: alta preluare in curs, baza de date sau depozitul de\n"
                        "      parole nu raspund acum (keyring blocat, fara Secret Service), rulare oprita\n"
                        "  78  trebuie un om: preluarea automata neactivata, parola sau drepturi care nu mai\n"
                        "      trec, nicio firma memorata, fara config_quorvela, conexiune refuzata\n"
                        "  2   optiuni gresite\n\n");
    t += QStringLiteral("Setari (citite la pornire). Variabila de mediu trece inaintea fisierului utilizatorului,\n"
                        "iar acesta inaintea fisierului de sistem; un mod TLS din fisierul de sistem poate fi\n"
                        "ridicat, nu coborat, iar certificatul radacina pe care il da pentru verify-full ramane.\n"
                        "  fisierul de sistem: %1 (%2)\n")
             .arg(QDir::toNativeSeparators(systemFile), exists(systemFile));
    // An empty path means no user file is named, and the line says that WQUORVELA_SETTINGS would
    // name one.
    t += userFile.isEmpty()
             ? QStringLiteral("  fisierul utilizatorului: niciunul (il numeste WQUORVELA_SETTINGS)\n")
             : QStringLiteral("  fisierul utilizatorului: %1 (WQUORVELA_SETTINGS; %2)\n")
                   .arg(QDir::toNativeSeparators(userFile), exists(userFile));
    t += QStringLiteral(
        "  WQUORVELA_DIRECTORY_HOST, [directory] host\n"
        "      serverul bazei director (qem_mob)\n"
        "  WQUORVELA_DIRECTORY_PORT, [directory] port\n"
        "      portul ei (altfel PGPORT, serviciul, 5432)\n"
        "  WQUORVELA_DIRECTORY_SERVICE, [directory] service\n"
        "      un serviciu libpq (pg_service.conf) pentru baza director\n"
        "  WQUORVELA_TLS, [tls] mode\n"
        "      verify-full: doar TLS verificat pe ambele conexiuni; default: require / prefer\n"
        "  WQUORVELA_TLS_ROOT_CERT, [tls] root_cert\n"
        "      certificatul radacina pentru verify-full\n"
        "  WQUORVELA_BACKOFFICE_DEADLINE, [backoffice] deadline\n"
        "      durata maxima a unui apel catre back office, in secunde\n"
        "  si cele ale libpq: PGHOST, PGPORT, PGSERVICE (fisierul de servicii), PGPASSWORD,\n"
        "  fisierul de parole (.pgpass / PGPASSFILE), PGSSLROOTCERT.\n\n"
        "In vigoare acum, fiecare cu locul de unde vine:\n");
    // One indented line for each setting, as deployment::describe words it together with its
    // source.
    for (const QString& line : deployment::describe(deployment::settings())) t += QStringLiteral("  ") + line + '\n';
    // %1 is the application data folder and %2 is the unattended state folder, both with native
    // separators.
    t += QStringLiteral("\nFisiere scrise, in %1:\n"
                        "  QemDorup.json   firma si utilizatorul tastate ultima data (niciodata parola)\n"
                        "  <id>.json       o factura asa cum a trimis-o back office-ul (\"Vezi Json factura curenta\")\n"
                        "In %2:\n"
                        "  wquorvela-preluare.log  jurnalul preluarilor automate (cel vechi: .log.1)\n"
                        "  preluare-automata       semnul ca preluarea automata e activata (il cere\n"
                        "                          serviciul systemd wquorvela-preia)\n")
             .arg(data, QDir::toNativeSeparators(qv::import::unattendedStateFolder()));
    return t;
}

// Elsewhere the body is empty and the standard streams stay as they are.
void useParentConsole() {
#ifdef _WIN32
    // A Windows program without a console of its own writes into the one it was started from, if any.
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        // Reopens the C streams onto the console just attached, so that fputs on stdout and stderr
        // reaches it.
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
#endif
}

int finish(const CommandLineAction& action) {
    // Runs before anything is printed, so on Windows the text goes to the console the program was
    // started from.
    useParentConsole();
    // Empty texts are skipped; a refusal leaves `out` empty, and version or help leave `err`
    // empty.
    if (!action.out.isEmpty()) std::fputs(action.out.toLocal8Bit().constData(), stdout);
    if (!action.err.isEmpty()) std::fputs(action.err.toLocal8Bit().constData(), stderr);
    // Both streams are flushed before the exit code goes back to main, so nothing is still
    // buffered when the program returns.
    std::fflush(stdout);
    std::fflush(stderr);
    // 0 for version and help, 2 for any refusal.
    return action.exitCode;
}

}  // namespace qv::app
