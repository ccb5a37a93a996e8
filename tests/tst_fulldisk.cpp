// A full disk while the tile file is written back: the old file stays, nothing is left beside
// it. Needs a small filesystem of its own, mounted where the tile folder is (Linux, as root).
#include "jsonmanager.h"
#include "storehelpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <sys/mount.h>

using namespace StoreTest;

class FullDiskTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fullDiskLeavesOldFile();

private:
    QString path() const { return JsonManager::instance().dataFilePath(); }
};

void FullDiskTest::fullDiskLeavesOldFile()
{
    const QString mountPoint = QFileInfo(path()).path();
    QVERIFY(QDir().mkpath(mountPoint));
    if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=64k") != 0)
        QSKIP("this machine refuses to mount a small tmpfs");
    auto unmount = qScopeGuard([&] { ::umount(QFile::encodeName(mountPoint).constData()); });

    // Fill most of the small disk with the tile file itself, so its rewrite cannot fit.
    QJsonArray entries;
    for (int i = 0; i < 300; ++i)
        entries.append(QJsonObject{{"id", QString::number(i)}, {"title", QString(60, 'x')}});
    const QByteArray original = QJsonDocument(entries).toJson(QJsonDocument::Compact);
    QVERIFY(original.size() > 20 * 1024 && original.size() < 40 * 1024);
    writeBytes(path(), original);
    QList<TileData> tiles;
    for (int i = 0; i < 300; ++i)
        tiles << tile(QString::number(i));

    QVERIFY(!JsonManager::instance().saveTiles(tiles, {}));
    QCOMPARE(readBytes(path()), original);
    QCOMPARE(QDir(mountPoint).entryList(QDir::Files | QDir::Hidden), QStringList{"tiles.json"});
}

QTEST_GUILESS_MAIN(FullDiskTest)
#include "tst_fulldisk.moc"
