// The per-user claim that keeps one notifier running: refused while held, free again the moment
// its holder lets go or ends, whatever the holder left behind.
#include "platform/instancelock.h"
#include "platform/sandbox.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <thread>

class InstanceLockTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void onlyOneHolderAtATime();
    void threadThatEndsWithoutLettingGoFreesTheClaim();
    void leftoverFileNamingALiveProcessKeepsNobodyOut();

private:
    /// What another start would get: tried on a thread of its own, as the claim belongs to the
    /// thread that holds it on some systems.
    static InstanceLock::Result tryElsewhere()
    {
        InstanceLock::Result result = InstanceLock::Result::Unavailable;
        std::thread([&result] {
            InstanceLock other;
            result = other.tryLock();
        }).join();
        return result;
    }
};

void InstanceLockTest::onlyOneHolderAtATime()
{
    {
        InstanceLock first;
        QCOMPARE(first.tryLock(), InstanceLock::Result::Held);
        QCOMPARE(first.tryLock(), InstanceLock::Result::Held); // asking again changes nothing
        QCOMPARE(tryElsewhere(), InstanceLock::Result::HeldByAnother);
        QCOMPARE(tryElsewhere(), InstanceLock::Result::HeldByAnother);
    }
    QCOMPARE(tryElsewhere(), InstanceLock::Result::Held);
}

void InstanceLockTest::threadThatEndsWithoutLettingGoFreesTheClaim()
{
#ifndef Q_OS_WIN
    QSKIP("Here the claim belongs to the process, which the process tests kill");
#else
    // As when the notifier's process is ended from outside: its thread is gone, and its claim
    // with it, although nothing let go of it.
    std::thread([] {
        auto *abandoned = new InstanceLock;
        QCOMPARE(abandoned->tryLock(), InstanceLock::Result::Held);
        // Never deleted: the thread ends holding it.
    }).join();
    QCOMPARE(tryElsewhere(), InstanceLock::Result::Held);
#endif
}

void InstanceLockTest::leftoverFileNamingALiveProcessKeepsNobodyOut()
{
#ifdef Q_OS_WIN
    QSKIP("No file is involved here");
#else
    // A lock file as an earlier notifier left it after a kill, naming a process id that is in
    // use again, by a live process whose name matches the one recorded. In the place the lock
    // takes in a test binary: its sandbox.
    QVERIFY(!Platform::sandboxFolder().isEmpty());
    const QString path = Platform::sandboxFolder() + QStringLiteral("/CaddelowNotifier.lock");
    QFile leftover(path);
    QVERIFY(leftover.open(QIODevice::WriteOnly | QIODevice::Truncate));
    leftover.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
                   QCoreApplication::applicationName().toUtf8() + '\n' +
                   QSysInfo::machineHostName().toUtf8() + '\n');
    leftover.close();

    InstanceLock next;
    QCOMPARE(next.tryLock(), InstanceLock::Result::Held);
    QVERIFY(QFile::exists(path));
#endif
}

QTEST_GUILESS_MAIN(InstanceLockTest)
#include "tst_instancelock.moc"
