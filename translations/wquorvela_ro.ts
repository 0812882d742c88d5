<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ro" sourcelanguage="en">
<context>
    <name>qv::pg::Connection</name>
    <message>
        <source>Refused: this installation accepts only verified TLS (sslmode=verify-full) and the server offers no TLS; nothing of the sign-in was sent to it.
%1</source>
        <translation>Refuzat: aceasta instalare accepta doar TLS verificat (sslmode=verify-full), iar serverul nu ofera TLS; nimic din conectare nu i-a fost trimis.
%1</translation>
    </message>
    <message>
        <source>Refused: this installation accepts only verified TLS (sslmode=verify-full) and the server did not pass the check; nothing of the sign-in was sent to it.
%1</source>
        <translation>Refuzat: aceasta instalare accepta doar TLS verificat (sslmode=verify-full), iar serverul nu a trecut verificarea; nimic din conectare nu i-a fost trimis.
%1</translation>
    </message>
    <message>
        <source>The statement was stopped; the database server did not confirm it in %1 s, so the connection to it was closed.</source>
        <translation>Comanda a fost oprita; serverul bazei de date nu a confirmat in %1 s, asa ca legatura cu el a fost inchisa.</translation>
    </message>
    <message>
        <source>Another database operation is under way; try again when it has ended.</source>
        <translation>O alta operatie in baza de date este in curs; incercati din nou dupa ce se termina.</translation>
    </message>
</context>
<context>
    <name>qv::grid::ExportJob</name>
    <message>
        <source>An Excel sheet holds at most %1 rows; filter the list to export it.</source>
        <translation>O foaie Excel are cel mult %1 randuri; filtrati lista pentru a o exporta.</translation>
    </message>
    <message>
        <source>Cannot write the file %1.</source>
        <translation>Nu pot scrie fisierul %1.</translation>
    </message>
    <message>
        <source>Cannot write the file %1: %2</source>
        <translation>Nu pot scrie fisierul %1: %2</translation>
    </message>
    <message>
        <source>Exporting %1 rows to %2</source>
        <translation>Se exporta %1 randuri in %2</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Opreste</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>Writing %1</source>
        <translation>Se scrie %1</translation>
    </message>
    <message>
        <source>list</source>
        <translation>lista</translation>
    </message>
    <message>
        <source>Excel workbook (*.xlsx)</source>
        <translation>Registru Excel (*.xlsx)</translation>
    </message>
    <message>
        <source>CSV text (*.csv)</source>
        <translation>Text CSV (*.csv)</translation>
    </message>
    <message>
        <source>An export is already running.</source>
        <translation>Un export este deja in curs.</translation>
    </message>
</context>
<context>
    <name>qv::grid::FilterBox</name>
    <message>
        <source>Clear the filter</source>
        <translation>Sterge filtrul</translation>
    </message>
    <message>
        <source>Apply the filter</source>
        <translation>Aplica filtrul</translation>
    </message>
</context>
<context>
    <name>qv::grid::FilterPopup</name>
    <message>
        <source>(All)</source>
        <translation>(Toate)</translation>
    </message>
    <message>
        <source>(Blanks)</source>
        <translation>(Goale)</translation>
    </message>
    <message>
        <source>Values of %1</source>
        <translation>Valorile din %1</translation>
    </message>
</context>
<context>
    <name>qv::grid::FilterRow</name>
    <message>
        <source>Filter %1</source>
        <translation>Filtru %1</translation>
    </message>
</context>
<context>
    <name>GridAccessible</name>
    <message>
        <source>Filter by values</source>
        <translation>Filtreaza dupa valori</translation>
    </message>
    <message>
        <source>Ungroup</source>
        <translation>Degrupeaza</translation>
    </message>
    <message>
        <source>Sort by this column</source>
        <translation>Sorteaza dupa aceasta coloana</translation>
    </message>
    <message>
        <source>Show the column&apos;s menu</source>
        <translation>Arata meniul coloanei</translation>
    </message>
    <message>
        <source>Show the column&apos;s values to filter by</source>
        <translation>Arata valorile coloanei pentru filtrare</translation>
    </message>
    <message>
        <source>Open the record</source>
        <translation>Deschide inregistrarea</translation>
    </message>
    <message>
        <source>Expand or collapse the group</source>
        <translation>Deschide sau inchide grupul</translation>
    </message>
    <message>
        <source>Show the row&apos;s menu</source>
        <translation>Arata meniul randului</translation>
    </message>
    <message>
        <source>1 group, ascending</source>
        <translation>1 grup, crescator</translation>
    </message>
    <message>
        <source>1 group, descending</source>
        <translation>1 grup, descrescator</translation>
    </message>
    <message>
        <source>%1 groups, ascending</source>
        <translation>%1 grupuri, crescator</translation>
    </message>
    <message>
        <source>%1 groups, descending</source>
        <translation>%1 grupuri, descrescator</translation>
    </message>
    <message>
        <source>Group by</source>
        <translation>Grupare dupa</translation>
    </message>
</context>
<context>
    <name>GridMenus</name>
    <message>
        <source>Copy</source>
        <translation>Copiaza</translation>
    </message>
    <message>
        <source>Copy cell</source>
        <translation>Copiaza celula</translation>
    </message>
    <message>
        <source>Select all</source>
        <translation>Selecteaza tot</translation>
    </message>
    <message>
        <source>Export to Excel (.xlsx)...</source>
        <translation>Exporta in Excel (.xlsx)...</translation>
    </message>
    <message>
        <source>Export to CSV (.csv)...</source>
        <translation>Exporta in CSV (.csv)...</translation>
    </message>
    <message>
        <source>Sort ascending</source>
        <translation>Sorteaza crescator</translation>
    </message>
    <message>
        <source>Sort descending</source>
        <translation>Sorteaza descrescator</translation>
    </message>
    <message>
        <source>Clear sorting</source>
        <translation>Fara sortare</translation>
    </message>
    <message>
        <source>Group by this column</source>
        <translation>Grupeaza dupa aceasta coloana</translation>
    </message>
    <message>
        <source>Best fit</source>
        <translation>Latime potrivita</translation>
    </message>
    <message>
        <source>Best fit (all columns)</source>
        <translation>Latime potrivita (toate coloanele)</translation>
    </message>
    <message>
        <source>Columns</source>
        <translation>Coloane</translation>
    </message>
    <message>
        <source>Reset layout</source>
        <translation>Aranjare initiala</translation>
    </message>
    <message>
        <source>Collapse group</source>
        <translation>Inchide grupul</translation>
    </message>
    <message>
        <source>Expand group</source>
        <translation>Deschide grupul</translation>
    </message>
    <message>
        <source>Ungroup %1</source>
        <translation>Degrupeaza %1</translation>
    </message>
    <message>
        <source>Filter by values...</source>
        <translation>Filtreaza dupa valori...</translation>
    </message>
</context>
<context>
    <name>qv::grid::GroupByBox</name>
    <message>
        <source>Drag a column header here to group by that column</source>
        <translation>Trageti aici antetul unei coloane pentru a grupa dupa ea</translation>
    </message>
</context>
<context>
    <name>qv::grid::NavigatorBar</name>
    <message>
        <source>First record</source>
        <translation>Prima inregistrare</translation>
    </message>
    <message>
        <source>Prior record</source>
        <translation>Inregistrarea anterioara</translation>
    </message>
    <message>
        <source>Next record</source>
        <translation>Inregistrarea urmatoare</translation>
    </message>
    <message>
        <source>Last record</source>
        <translation>Ultima inregistrare</translation>
    </message>
    <message>
        <source>Record %1 of %2</source>
        <translation>Inregistrarea %1 din %2</translation>
    </message>
</context>
<context>
    <name>qv::ui</name>
    <message>
        <source>Please wait: the database is still working.</source>
        <translation>Asteptati: baza de date inca lucreaza.</translation>
    </message>
</context>
</TS>
