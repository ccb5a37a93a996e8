#pragma once

#include "tiledata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

/// Small helpers of the tile store's tests.
namespace StoreTest {

inline QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

/// Writes `bytes` as the whole file, creating its folder; a failure fails the current test.
inline void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

/// A tile with nothing but its id.
inline TileData tile(const QString &id)
{
    TileData t;
    t.id = id;
    return t;
}

} // namespace StoreTest
