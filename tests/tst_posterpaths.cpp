// A poster path that names a device or a pipe, in any of the forms Windows reads, is refused
// before the file system is asked anything about it: asking a pipe even for its attributes opens
// it, and its server may then act as the notifier's user. The files of a drive and a share are
// still read, however their paths are written.
#include "platform/platform.h"
#include "platform/windows/regularfile.h"

#include <QtTest>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

class PosterPathsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void devicesAndPipesAreNotAsked_data();
    void devicesAndPipesAreNotAsked();
    void filesAreRead_data();
    void filesAreRead();

private:
    /// `path` with "<poster>" replaced by the poster's full path, "<computer>" by this
    /// computer's name and "<pipe>" by the name of the test's pipe.
    QString expanded(QString path) const;

    QTemporaryDir folder;
    QString poster;
    QByteArray posterBytes;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    QString pipeName;
    /// The pipe's wait for a client, done when one came.
    OVERLAPPED connected = {};
};

void PosterPathsTest::initTestCase()
{
    QVERIFY(folder.isValid());
    // A poster in a folder named as the pipe share: a folder of a drive is no share.
    QVERIFY(QDir(folder.path()).mkpath("pipe"));
    poster = QDir::toNativeSeparators(folder.filePath("pipe/poster.png"));
    posterBytes = QByteArray("\x89PNG\r\n\x1a\n not really", 19);
    QFile file(poster);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(posterBytes), posterBytes.size());
    file.close();
    // A pipe of this process's, so that a path that reaches it finds it there: a client that
    // comes shows through its wait.
    pipeName = QStringLiteral("caddelow-poster-%1").arg(GetCurrentProcessId());
    const std::wstring name = (QStringLiteral("\\\\.\\pipe\\") + pipeName).toStdWString();
    pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE,
                            PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    QVERIFY(pipe != INVALID_HANDLE_VALUE);
    connected.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    QVERIFY(connected.hEvent);
    QVERIFY(!ConnectNamedPipe(pipe, &connected));
    QCOMPARE(GetLastError(), DWORD(ERROR_IO_PENDING));
    // A client shows: one that opens it by its name.
    const HANDLE client =
        CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(client != INVALID_HANDLE_VALUE);
    CloseHandle(client);
    QCOMPARE(WaitForSingleObject(connected.hEvent, 1000), DWORD(WAIT_OBJECT_0));
}

void PosterPathsTest::init()
{
    // After a row whose path reached the pipe, it waits for the next client again.
    if (WaitForSingleObject(connected.hEvent, 0) == WAIT_OBJECT_0) {
        QVERIFY(DisconnectNamedPipe(pipe));
        QVERIFY(ResetEvent(connected.hEvent));
        QVERIFY(!ConnectNamedPipe(pipe, &connected));
        QCOMPARE(GetLastError(), DWORD(ERROR_IO_PENDING));
    }
}

void PosterPathsTest::cleanupTestCase()
{
    if (pipe != INVALID_HANDLE_VALUE)
        CloseHandle(pipe);
    if (connected.hEvent)
        CloseHandle(connected.hEvent);
}

QString PosterPathsTest::expanded(QString path) const
{
    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(computer, &size))
        size = 0;
    return path.replace("<poster>", poster)
        .replace("<computer>", QString::fromWCharArray(computer, int(size)))
        .replace("<pipe>", pipeName);
}

void PosterPathsTest::devicesAndPipesAreNotAsked_data()
{
    QTest::addColumn<QString>("path");
    // The Win32 device namespace, a file's path in it too.
    QTest::newRow("\\\\.\\pipe\\") << "\\\\.\\pipe\\<pipe>";
    QTest::newRow("\\\\.\\pipe itself") << "\\\\.\\pipe";
    QTest::newRow("\\\\.\\ with slashes") << "//./pipe/<pipe>";
    QTest::newRow("\\\\.\\NUL") << "\\\\.\\NUL";
    QTest::newRow("\\\\.\\ before a drive's file") << "\\\\.\\<poster>";
    // The namespace Win32 hands on unparsed: anything but a drive's or a share's file.
    QTest::newRow("\\\\?\\pipe\\") << "\\\\?\\pipe\\<pipe>";
    QTest::newRow("\\\\?\\ with slashes") << "//?/pipe/<pipe>";
    QTest::newRow("\\\\?\\ a drive itself") << "\\\\?\\C:";
    QTest::newRow("\\\\?\\ a volume by its name")
        << "\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\poster.png";
    QTest::newRow("\\\\?\\UNC\\ to the pipe share") << "\\\\?\\UNC\\localhost\\pipe\\<pipe>";
    // The object manager's own paths.
    QTest::newRow("\\??\\ before a drive's file") << "\\??\\<poster>";
    QTest::newRow("\\??\\pipe\\") << "\\??\\pipe\\<pipe>";
    QTest::newRow("\\\\?\\GLOBALROOT") << "\\\\?\\GLOBALROOT\\Device\\NamedPipe\\<pipe>";
    QTest::newRow("\\\\.\\GLOBALROOT") << "\\\\.\\GLOBALROOT\\Device\\NamedPipe\\<pipe>";
    QTest::newRow("GLOBALROOT in another case") << "\\\\?\\GlobalRoot\\Device\\NamedPipe\\<pipe>";
    QTest::newRow("GLOBALROOT further in")
        << "\\\\?\\C:\\..\\..\\GLOBALROOT\\Device\\NamedPipe\\<pipe>";
    // The pipe share of this machine, under each of its names.
    QTest::newRow("\\\\localhost\\pipe\\") << "\\\\localhost\\pipe\\<pipe>";
    QTest::newRow("\\\\127.0.0.1\\pipe\\") << "\\\\127.0.0.1\\pipe\\<pipe>";
    QTest::newRow("\\\\<this computer>\\pipe\\") << "\\\\<computer>\\pipe\\<pipe>";
    QTest::newRow("the pipe share in another case") << "\\\\LOCALHOST\\PIPE\\<pipe>";
    QTest::newRow("the pipe share with a trailing dot") << "\\\\localhost\\pipe.\\<pipe>";
    QTest::newRow("the pipe share reached by ..")
        << "\\\\?\\UNC\\localhost\\posters\\..\\pipe\\<pipe>";
    QTest::newRow("a share of dots") << "\\\\localhost\\.\\pipe\\<pipe>";
    QTest::newRow("the pipe share itself") << "\\\\localhost\\pipe";
    QTest::newRow("the pipe share through IPC$") << "\\\\localhost\\IPC$\\<pipe>";
    QTest::newRow("a mailslot") << "\\\\localhost\\mailslot\\caddelow";
    // DOS device names, which Windows opens in any folder and with any extension.
    QTest::newRow("NUL in a folder") << "C:\\posters\\NUL";
    QTest::newRow("a DOS device with an extension") << "C:\\posters\\nul.png";
    QTest::newRow("COM1") << "C:\\posters\\COM1";
    QTest::newRow("CONOUT$") << "CONOUT$";
    QTest::newRow("LPT1 with blanks before the extension") << "C:\\posters\\LPT1  .png";
}

void PosterPathsTest::devicesAndPipesAreNotAsked()
{
    QFETCH(QString, path);
    path = expanded(path);
    const int before = WinFiles::regularFileQuestions();
    QByteArray bytes;
    QVERIFY(!Platform::readRegularFile(path, 1 << 20, &bytes));
    QVERIFY2(WaitForSingleObject(connected.hEvent, 0) == WAIT_TIMEOUT, "the pipe was opened");
    QCOMPARE(WinFiles::regularFileQuestions() - before, 0);
}

void PosterPathsTest::filesAreRead_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("read");
    QTest::newRow("a drive's file") << "<poster>" << true;
    QTest::newRow("with slashes") << QString(poster).replace('\\', '/') << true;
    QTest::newRow("\\\\?\\ before a drive's file") << "\\\\?\\<poster>" << true;
    // A share of a host that is not there: asked, and not found.
    QTest::newRow("a share") << "\\\\caddelow-no-such-host.invalid\\posters\\poster.png" << false;
    QTest::newRow("\\\\?\\UNC\\ to a share")
        << "\\\\?\\UNC\\caddelow-no-such-host.invalid\\posters\\poster.png" << false;
    // Named like the object manager's root, but a file: asked, and not found.
    QTest::newRow("a file named like the namespace root") << "C:\\GlobalRoot.png" << false;
    QTest::newRow("a folder whose name holds GLOBALROOT") << "C:\\GlobalRoots\\poster.png" << false;
    QTest::newRow("a share named like a pipe share")
        << "\\\\caddelow-no-such-host.invalid\\pipes\\poster.png" << false;
}

void PosterPathsTest::filesAreRead()
{
    QFETCH(QString, path);
    QFETCH(bool, read);
    path = expanded(path);
    const int before = WinFiles::regularFileQuestions();
    QByteArray bytes;
    QCOMPARE(Platform::readRegularFile(path, 1 << 20, &bytes), read);
    QVERIFY(WinFiles::regularFileQuestions() - before > 0);
    if (read)
        QCOMPARE(bytes, posterBytes);
}

QTEST_GUILESS_MAIN(PosterPathsTest)
#include "tst_posterpaths.moc"
