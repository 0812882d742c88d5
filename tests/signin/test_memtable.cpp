// The remembered sign-in table: its file, and the boxes linked to its fields.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "qstring_print.h"
#include "platform/ui/ui.h"
#include "signin/memtable.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

using qv::signin::EditLink;
using qv::signin::MemTable;

namespace {

// Both fields get size 200, which the cutting test relies on. Every table here is given these two
// fields before it is opened or loaded, because loading, saving and the linked boxes all go by
// these field names.
void addLoginFields(MemTable& t) {
    t.addField(QStringLiteral("company"), 200);
    t.addField(QStringLiteral("username"), 200);
}

// EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a function
// returning void. If the open fails, the test is marked failed and the result is an empty array.
QByteArray readAll(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// Truncate makes a shorter content, such as the half of a good file, fully replace a longer one. A
// failing ASSERT here returns only from this helper, not from the calling test.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Two boxes linked to the table, in a window that can hold the focus.
struct LinkedForm {
    // The window is shown, activated and waited for because Qt hands focus to a box only in an
    // active window. Without that, setFocus would not move the focus, and the focus-out that
    // writes a box into its field would never come. The third box is linked to no field.
    explicit LinkedForm(MemTable& t) {
        auto* layout = new QVBoxLayout(&window);
        company = new QLineEdit(&window);
        user = new QLineEdit(&window);
        other = new QLineEdit(&window);
        layout->addWidget(company);
        layout->addWidget(user);
        layout->addWidget(other);
        // Each link ties a box to one field by the field's name, as given to addField.
        new EditLink(company, &t, QStringLiteral("company"));
        new EditLink(user, &t, QStringLiteral("username"));
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // The boxes are children of this window, so they are destroyed with it.
    QWidget window;
    QLineEdit* company;
    QLineEdit* user;
    QLineEdit* other;
};

// Each test gets a new temporary folder, which is removed afterwards. path() always names the same
// file inside it.
class MemTableTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("QemDorup.json")); }
};

}  // namespace

// Saving writes a byte-order mark and then a JSON object whose only member, FDBS, holds an object.
// Loading the file into a second table gives back one current record at position 0, with each
// character of both values kept, including quotes, backslashes and leading byte-order-mark
// characters.
TEST_F(MemTableTest, FileKeepsEveryCharacterAndHasOneTopLevelMember) {
    struct Case { QString company, user; };
    const Case cases[] = {
        {QString::fromUtf8("\xC8\x98" "coala \"Veche\" O'Neil \\ 100% _x_ \xF0\x9F\x99\x82 SRL"),
         QString::fromUtf8("ionu\xC8\x9B.\xC4\x83\xC3\xAE\xC3\xA2")},
        // Qt's JSON reader alone would take a leading U+FEFF for a byte-order mark and drop it.
        {QString::fromUtf8("\xEF\xBB\xBF\xEF\xBB\xBF" "Alfa"), QString(QChar(0xD800)) + QStringLiteral("x")},
    };
    for (const auto& [company, user] : cases) {
        SCOPED_TRACE(company.toStdString());
        {
            MemTable t(QStringLiteral("dsLogin"));
            addLoginFields(t);
            t.open();
            t.setValue(QStringLiteral("company"), company);
            t.setValue(QStringLiteral("username"), user);
            t.saveToFile(path());
        }
        const QByteArray bytes = readAll(path());
        ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
        const QJsonDocument doc = QJsonDocument::fromJson(bytes.mid(3));
        ASSERT_TRUE(doc.isObject());
        EXPECT_EQ(doc.object().keys(), QStringList{QStringLiteral("FDBS")});
        EXPECT_TRUE(doc.object().value(QStringLiteral("FDBS")).isObject());

        // The reading table needs the same fields as the one that wrote the file.
        MemTable again(QStringLiteral("dsLogin"));
        addLoginFields(again);
        ASSERT_TRUE(again.loadFromFile(path()));
        EXPECT_TRUE(again.isActive());
        ASSERT_EQ(again.recordCount(), 1);
        EXPECT_EQ(again.recNo(), 0);
        EXPECT_EQ(again.value(QStringLiteral("company")), company);
        EXPECT_EQ(again.value(QStringLiteral("username")), user);
    }
}

// For each broken or missing file, loadFromFile returns false. It must still leave the table open,
// with no records, and empty the linked boxes, although a good load filled them just before.
TEST_F(MemTableTest, UnreadableFileLeavesAnEmptyOpenTableAndEmptyBoxes) {
    // These bytes come from a real save, so the cases that cut it short start from a real file.
    QByteArray good;
    {
        MemTable t(QStringLiteral("dsLogin"));
        addLoginFields(t);
        t.open();
        t.setValue(QStringLiteral("company"), QStringLiteral("Demo Turism SRL"));
        t.setValue(QStringLiteral("username"), QStringLiteral("contabil"));
        t.saveToFile(path());
        good = readAll(path());
    }
    struct Case {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"absent", QByteArray()},
        {"empty", QByteArray("")},
        {"byte-order mark only", QByteArray("\xEF\xBB\xBF")},
        {"truncated", good.left(good.size() / 2)},
        {"last byte missing", good.left(good.size() - 1)},
        {"not JSON", QByteArray("company=Demo;username=contabil")},
        {"binary", QByteArray("\x00\xFF\xFE\x01\x02", 5)},
        {"array at the top", QByteArray("[{\"FDBS\":{\"rows\":[]}}]")},
        {"no FDBS", QByteArray("{\"rows\":[{\"company\":\"Demo\"}]}")},
        {"a second top-level member", QByteArray("{\"FDBS\":{\"rows\":[]},\"x\":1}")},
        {"FDBS not an object", QByteArray("{\"FDBS\":\"Demo\"}")},
        {"no rows", QByteArray("{\"FDBS\":{}}")},
        {"a row that is not an object", QByteArray("{\"FDBS\":{\"rows\":[\"Demo\"]}}")},
        {"a value that is not text", QByteArray("{\"FDBS\":{\"rows\":[{\"company\":42}]}}")},
    };
    // The good file is kept under another name, so each case can first load it and fill the boxes.
    const QString goodPath = dir.filePath(QStringLiteral("good.json"));
    writeAll(goodPath, good);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemTable t(QStringLiteral("dsLogin"));
        addLoginFields(t);
        LinkedForm form(t);
        // Without this good load the boxes would already be empty, and the clearing checked below
        // could not be seen.
        ASSERT_TRUE(t.loadFromFile(goodPath));
        ASSERT_EQ(form.company->text(), QStringLiteral("Demo Turism SRL"));

        // The "absent" case holds a null array, while "empty" holds a non-null empty one. So only
        // "absent" removes the file, and "empty" writes a file of zero bytes.
        if (c.bytes.isNull()) {
            QFile::remove(path());
        } else {
            writeAll(path(), c.bytes);
        }
        EXPECT_FALSE(t.loadFromFile(path()));
        EXPECT_TRUE(t.isActive());
        EXPECT_EQ(t.recordCount(), 0);
        EXPECT_EQ(form.company->text(), QString());
        EXPECT_EQ(form.user->text(), QString());
    }
}

// Typing in a linked box puts the table in Insert state at once. The text reaches the field only
// when the focus leaves the box, or when saveToFile posts the record and returns the table to
// Browse.
TEST_F(MemTableTest, TypingStartsARecordAndReachesTheFieldOnFocusLossOrSave) {
    MemTable t(QStringLiteral("dsLogin"));
    addLoginFields(t);
    t.open();
    LinkedForm form(t);

    form.company->setFocus();
    QTest::keyClicks(form.company, QStringLiteral("Demo"));
    EXPECT_EQ(t.state(), MemTable::State::Insert);
    EXPECT_EQ(t.value(QStringLiteral("company")), QString());   // still only in the box
    form.user->setFocus();
    EXPECT_EQ(t.value(QStringLiteral("company")), QStringLiteral("Demo"));

    QTest::keyClicks(form.user, QStringLiteral("contabil"));   // the focus stays in the box
    // The focus is still in the user box here, so this save must take its text itself; the reload
    // below checks that it did.
    t.saveToFile(path());
    EXPECT_EQ(t.state(), MemTable::State::Browse);
    EXPECT_EQ(t.recordCount(), 1);

    // A later change edits that record instead of adding another.
    form.company->setFocus();
    // The cursor stays at the end of the earlier typing, so " SRL" is appended: "Demo" becomes
    // "Demo SRL", as the reload expects.
    QTest::keyClicks(form.company, QStringLiteral(" SRL"));
    t.saveToFile(path());
    MemTable again(QStringLiteral("dsLogin"));
    addLoginFields(again);
    ASSERT_TRUE(again.loadFromFile(path()));
    ASSERT_EQ(again.recordCount(), 1);
    EXPECT_EQ(again.value(QStringLiteral("company")), QStringLiteral("Demo SRL"));
    EXPECT_EQ(again.value(QStringLiteral("username")), QStringLiteral("contabil"));
}

// Text set in a box and saved goes to the file. Text changed after that save is thrown away by
// loadFromFile, in the boxes and in the table alike.
TEST_F(MemTableTest, LoadingReplacesWhatWasTypedButNotSaved) {
    MemTable t(QStringLiteral("dsLogin"));
    addLoginFields(t);
    t.open();
    LinkedForm form(t);
    // The text is set without typing or focus, yet the save below still stores it, since the load
    // later shows "Saved SRL".
    form.company->setText(QStringLiteral("Saved SRL"));
    t.saveToFile(path());

    form.company->setText(QStringLiteral("Typed later"));
    form.user->setText(QStringLiteral("someone"));
    ASSERT_TRUE(t.loadFromFile(path()));
    EXPECT_EQ(form.company->text(), QStringLiteral("Saved SRL"));
    EXPECT_EQ(form.user->text(), QString());
    // Had the discarded "someone" stayed in the table, this save would write it, and `again` would
    // read it back.
    t.saveToFile(path());   // nothing left over from the discarded typing
    MemTable again(QStringLiteral("dsLogin"));
    addLoginFields(again);
    ASSERT_TRUE(again.loadFromFile(path()));
    EXPECT_EQ(again.value(QStringLiteral("username")), QString());
}

// Both fields hold at most 200 UTF-16 units. The first value is 199 units plus a two-unit
// character, 201 units in all. Cutting at 200 would split the pair, so only the 199 letters
// remain. The 250 letters of the second value are cut to exactly 200.
TEST_F(MemTableTest, ValuesAreCutToTheFieldSizeWithoutSplittingACharacter) {
    MemTable t(QStringLiteral("dsLogin"));
    addLoginFields(t);
    t.open();
    const QString emoji = QString::fromUtf8("\xF0\x9F\x99\x82");   // two UTF-16 units
    t.setValue(QStringLiteral("company"), QString(199, QLatin1Char('a')) + emoji);
    t.setValue(QStringLiteral("username"), QString(250, QLatin1Char('b')));
    EXPECT_EQ(t.value(QStringLiteral("company")), QString(199, QLatin1Char('a')));
    EXPECT_EQ(t.value(QStringLiteral("username")), QString(200, QLatin1Char('b')));
}

// A file with no byte-order mark still loads. Saving over it changes only the field that was set,
// so the username stays "old".
TEST_F(MemTableTest, SavingReplacesTheFileAndLeavesNothingElseBehind) {
    writeAll(path(), "{\"FDBS\":{\"rows\":[{\"company\":\"Old SRL\",\"username\":\"old\"}]}}");
    MemTable t(QStringLiteral("dsLogin"));
    addLoginFields(t);
    ASSERT_TRUE(t.loadFromFile(path()));
    t.setValue(QStringLiteral("company"), QStringLiteral("New SRL"));
    t.saveToFile(path());

    // Hidden is included so that a leftover dot file would also show up. The only file left must
    // be the saved one.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("QemDorup.json")});
    MemTable again(QStringLiteral("dsLogin"));
    addLoginFields(again);
    ASSERT_TRUE(again.loadFromFile(path()));
    EXPECT_EQ(again.value(QStringLiteral("company")), QStringLiteral("New SRL"));
    EXPECT_EQ(again.value(QStringLiteral("username")), QStringLiteral("old"));
}

#ifndef _WIN32
// The file's or folder's permission bits, as ls shows them.
static unsigned modeOf(const QString& path) {
    // The result is 0 when stat fails, so a missing path makes the equality checks fail instead of
    // reading garbage. The mask 07777 drops the file-type bits and keeps the permission, setuid,
    // setgid and sticky bits.
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// On non-Windows systems, appDataFolder follows XDG_CONFIG_HOME. It creates each missing folder on
// the way with mode 0700 and leaves an existing one untouched. Saving gives the file mode 0600,
// both when the file is new and when an older file was readable by all.
TEST(MemTableFile, TheRememberedSignInIsTheUsersAloneInAFolderMadeForThemAlone) {
    QTemporaryDir home;
    // A folder the program makes, parents included, is 0700; one that was there is left as its owner set it.
    const QString existing = home.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkdir(existing));
    // The mode is set explicitly to 0755, so the check at the end does not depend on the umask.
    ASSERT_TRUE(QFile::setPermissions(existing, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                    QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                    QFileDevice::ExeOther));
    // Neither "new" nor "new/config" exists yet, so both must be created, parent first.
    qputenv("XDG_CONFIG_HOME", (existing + QStringLiteral("/new/config")).toUtf8());
    const QString folder = qv::ui::appDataFolder();
    EXPECT_EQ(folder, existing + QStringLiteral("/new/config"));
    EXPECT_EQ(modeOf(existing + QStringLiteral("/new")), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(existing), 0755u);

    // Made new, and replacing a file an older program left readable by all, it is 0600.
    const QString fresh = folder + QStringLiteral("/QemDorup.json");
    const QString old = existing + QStringLiteral("/QemDorup.json");
    // This file starts with mode 0644, readable by group and others.
    writeAll(old, "{}");
    ASSERT_TRUE(QFile::setPermissions(old, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // The first path does not exist yet; the second replaces the 0644 file.
    for (const QString& path : {fresh, old}) {
        SCOPED_TRACE(path.toStdString());
        MemTable t(QStringLiteral("dsLogin"));
        addLoginFields(t);
        t.open();
        t.setValue(QStringLiteral("company"), QStringLiteral("Demo Turism SRL"));
        t.saveToFile(path);
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_TRUE(readAll(path).contains("Demo Turism SRL"));
    }
    // The variable is cleared so that later tests in this process do not look under the temporary
    // folder.
    qunsetenv("XDG_CONFIG_HOME");
}
#endif
