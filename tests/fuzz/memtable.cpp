// The remembered sign-in file: whatever a file holds, reading it either fails and leaves the table empty,
// or gives records that survive a write and a read unchanged; and whatever is typed into the two fields
// (any UTF-16, lone surrogates included) comes back from the file as the table holds it.
//
// Input: the file's bytes. The same bytes, read as UTF-16 units and cut at the first U+000A, are also
// typed into the company and user fields.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "signin/memtable.h"

using qv::signin::MemTable;

namespace {

std::unique_ptr<MemTable> loginTable() {
    auto t = std::make_unique<MemTable>(QStringLiteral("dsLogin"));
    t->addField(QStringLiteral("company"), 200);
    t->addField(QStringLiteral("username"), 200);
    return t;
}

const QString& folder() {
    static QTemporaryDir dir;
    static const QString path = dir.path();
    return path;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(f.write(bytes) == bytes.size());
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// Saved, then read by a fresh table: the same records, and the file is what the first table says it is.
void survivesWriteAndRead(MemTable& t) {
    const QString path = QDir(folder()).filePath(QStringLiteral("QemDorup.json"));
    t.saveToFile(path);
    const QByteArray written = readFile(path);
    FUZZ_CHECK(written == QByteArray("\xEF\xBB\xBF") + t.toJson());
    auto again = loginTable();
    FUZZ_CHECK(again->loadFromFile(path));
    FUZZ_CHECK(again->recordCount() == t.recordCount());
    FUZZ_CHECK(again->toJson() == t.toJson());
    for (const QString& field : {QStringLiteral("company"), QStringLiteral("username")})
        FUZZ_CHECK(again->value(field) == (t.recNo() >= 0 ? t.value(field) : QString()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        const QString path = QDir(folder()).filePath(QStringLiteral("in.json"));
        writeFile(path, bytes);
        auto t = loginTable();
        t->open();
        if (t->loadFromFile(path)) {
            FUZZ_CHECK(t->recNo() == (t->recordCount() > 0 ? 0 : -1));
            for (const QString& field : {QStringLiteral("company"), QStringLiteral("username")})
                FUZZ_CHECK(t->value(field).size() <= 200);
            survivesWriteAndRead(*t);
        } else {
            FUZZ_CHECK(t->isActive() && t->recordCount() == 0 && t->recNo() == -1);
        }
    }
    {
        std::vector<char16_t> units(size / 2);
        if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
        const QString typed = QString::fromUtf16(units.data(), qsizetype(units.size()));
        const qsizetype cut = typed.indexOf(QChar(u'\n'));
        auto t = loginTable();
        t->open();
        t->setValue(QStringLiteral("company"), cut < 0 ? typed : typed.left(cut));
        t->setValue(QStringLiteral("username"), cut < 0 ? QString() : typed.mid(cut + 1));
        t->post();
        survivesWriteAndRead(*t);
    }
    return 0;
}
