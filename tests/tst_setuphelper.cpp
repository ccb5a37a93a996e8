// The setup's helper ends the notifier it must replace by the file it runs from, however the path
// it was started through is written: by its short (8.3) names, as a Startup link written with
// short names starts it, in another letter case, through another drive letter or a junction. A
// frozen notifier (one that hears no close request and holds its file, as Windows holds a running
// program's) plays it. A program of the same name in another folder is not ended.
//
// Under Wine only: the helper asks the session's notifier by the names of the user's own, which
// this run's prefix alone may be asked on.
#include "platform/sandbox.h"

#include <QtTest>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <tlhelp32.h>
#include <winioctl.h>

class SetupHelperTest : public QObject
{
    Q_OBJECT

public:
    enum class StartedThrough
    {
        LongPath,
        ShortPath,
        OtherCase,
        OtherDrive,
        Junction,
        CopyElsewhere
    };

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void closeEndsTheInstalledNotifierHoweverItWasStarted_data();
    void closeEndsTheInstalledNotifierHoweverItWasStarted();

private:
    /// The path of the installed exe written the way the row asks; empty (with a reason) when
    /// this system cannot write it so.
    std::wstring startPath(StartedThrough through, QString *whyNot);

    QString root;
    /// The installed exe, by its long path, as the setup names it.
    std::wstring installed;
    std::wstring elsewhere;
};

Q_DECLARE_METATYPE(SetupHelperTest::StartedThrough)

namespace {

std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

/// True when some program holds `path` so that it cannot be opened for writing.
bool held(const std::wstring &path)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return true;
    CloseHandle(file);
    return false;
}

/// Starts the frozen stand-in through `path` as it is written. Windows names the process by the
/// path it was given, and so does Wine's loader started from Unix, whereas Wine's CreateProcess
/// names it by the long path whatever it was given: under Wine the loader starts it.
bool startFrozen(const std::wstring &path)
{
    std::wstring program = path, commandLine = L"\"" + path + L"\" hold";
    // Wine tells its programs where its loader is, by its Unix path, which it needs as its own
    // name to find the rest of Wine.
    const bool underWine =
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    const QString loader = qEnvironmentVariable("WINELOADER");
    if (underWine && !loader.isEmpty()) {
        program = native(QStringLiteral("Z:") + loader);
        commandLine = loader.toStdWString() + L" " + commandLine;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &started))
        return false;
    // A Unix program started so has no handles.
    if (started.hProcess)
        CloseHandle(started.hProcess);
    if (started.hThread)
        CloseHandle(started.hThread);
    return true;
}

/// The volume and file number of `path`, as one number pair; zeros when it cannot be opened.
std::pair<quint64, quint64> identity(const std::wstring &path)
{
    const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {0, 0};
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool known = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (!known)
        return {0, 0};
    return {info.dwVolumeSerialNumber,
            (quint64(info.nFileIndexHigh) << 32) | quint64(info.nFileIndexLow)};
}

/// Ends every process whose image is one of `files`, and waits until each has.
void endProcessesOf(const std::vector<std::wstring> &files)
{
    std::vector<std::pair<quint64, quint64>> identities;
    for (const std::wstring &file : files)
        identities.push_back(identity(file));
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        const HANDLE process =
            OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE,
                        entry.th32ProcessID);
        if (!process)
            continue;
        std::vector<wchar_t> image(32768);
        DWORD size = DWORD(image.size());
        if (QueryFullProcessImageNameW(process, 0, image.data(), &size)) {
            const auto id = identity(std::wstring(image.data(), size));
            if (id.first &&
                std::find(identities.begin(), identities.end(), id) != identities.end()) {
                TerminateProcess(process, 9);
                WaitForSingleObject(process, 5000);
            }
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
}

/// Makes `link` a junction (a mount point) to the folder `target`; false when the file system
/// cannot.
bool makeJunction(const std::wstring &link, const std::wstring &target)
{
    if (!CreateDirectoryW(link.c_str(), nullptr))
        return false;
    const HANDLE folder =
        CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    // The mount point's data: the NT path of the target, then its printed name.
    const std::wstring substitute = L"\\??\\" + target, print = target;
    const size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    std::vector<BYTE> buffer(16 + names);
    auto *words = reinterpret_cast<USHORT *>(buffer.data());
    *reinterpret_cast<DWORD *>(buffer.data()) = IO_REPARSE_TAG_MOUNT_POINT;
    words[2] = USHORT(8 + names);                                 // ReparseDataLength
    words[4] = 0;                                                 // SubstituteNameOffset
    words[5] = USHORT(substitute.size() * sizeof(wchar_t));       // SubstituteNameLength
    words[6] = USHORT((substitute.size() + 1) * sizeof(wchar_t)); // PrintNameOffset
    words[7] = USHORT(print.size() * sizeof(wchar_t));            // PrintNameLength
    auto *text = reinterpret_cast<wchar_t *>(buffer.data() + 16);
    std::copy(substitute.begin(), substitute.end(), text);
    std::copy(print.begin(), print.end(), text + substitute.size() + 1);
    DWORD returned = 0;
    const bool made = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                      DWORD(buffer.size()), nullptr, 0, &returned, nullptr);
    CloseHandle(folder);
    return made;
}

} // namespace

void SetupHelperTest::initTestCase()
{
    // A long folder name with a blank, and the exe's long name, each with a short name of its
    // own.
    root = Platform::sandboxFolder() + QStringLiteral("/setup-helper-test");
    for (const char *folder : {"Caddelow Notifier Folder", "Somewhere Else"}) {
        QVERIFY(QDir().mkpath(root + "/" + folder));
        QVERIFY(QFile::copy(QStringLiteral(CADDELOW_STANDIN_EXE),
                            root + "/" + folder + "/CaddelowNotifier.exe"));
    }
    installed = native(root + "/Caddelow Notifier Folder/CaddelowNotifier.exe");
    elsewhere = native(root + "/Somewhere Else/CaddelowNotifier.exe");
}

void SetupHelperTest::cleanup()
{
    // Whatever runs from the test's copies.
    endProcessesOf({installed, elsewhere});
}

std::wstring SetupHelperTest::startPath(StartedThrough through, QString *whyNot)
{
    switch (through) {
    case StartedThrough::LongPath: return installed;
    case StartedThrough::ShortPath: {
        std::wstring shortPath(MAX_PATH, L'\0');
        const DWORD length =
            GetShortPathNameW(installed.c_str(), &shortPath[0], DWORD(shortPath.size()));
        if (length == 0 || length >= shortPath.size()) {
            *whyNot = QStringLiteral("no short name");
            return std::wstring();
        }
        shortPath.resize(length);
        return shortPath;
    }
    case StartedThrough::OtherCase: {
        std::wstring upper = installed;
        CharUpperBuffW(&upper[0], DWORD(upper.size()));
        return upper;
    }
    case StartedThrough::OtherDrive: {
        // Wine's drive Z: is the Unix root, where the C: drive lies too.
        using UnixName = char *(CDECL *)(const wchar_t *);
        const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
        char *name = unixName ? unixName(installed.c_str()) : nullptr;
        if (!name) {
            *whyNot = QStringLiteral("not under Wine");
            return std::wstring();
        }
        const QString unix = QString::fromLocal8Bit(name);
        HeapFree(GetProcessHeap(), 0, name);
        return native(QStringLiteral("Z:") + unix);
    }
    case StartedThrough::Junction: {
        const std::wstring link = native(root + "/Junction");
        if (!makeJunction(link, native(root + "/Caddelow Notifier Folder"))) {
            *whyNot =
                QStringLiteral("this file system makes no junction (error %1)").arg(GetLastError());
            RemoveDirectoryW(link.c_str());
            return std::wstring();
        }
        return link + L"\\CaddelowNotifier.exe";
    }
    case StartedThrough::CopyElsewhere: return elsewhere;
    }
    return std::wstring();
}

void SetupHelperTest::closeEndsTheInstalledNotifierHoweverItWasStarted_data()
{
    QTest::addColumn<StartedThrough>("through");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<int>("exitCode"); // 1: one ran in this session; 0: none did
    QTest::newRow("its long path") << StartedThrough::LongPath << true << 1;
    QTest::newRow("its short path") << StartedThrough::ShortPath << true << 1;
    QTest::newRow("another letter case") << StartedThrough::OtherCase << true << 1;
    QTest::newRow("another drive letter") << StartedThrough::OtherDrive << true << 1;
    QTest::newRow("a junction") << StartedThrough::Junction << true << 1;
    QTest::newRow("a copy of the same name in another folder")
        << StartedThrough::CopyElsewhere << false << 0;
}

void SetupHelperTest::closeEndsTheInstalledNotifierHoweverItWasStarted()
{
    QFETCH(StartedThrough, through);
    QFETCH(bool, ended);
    QFETCH(int, exitCode);
    QString whyNot;
    const std::wstring path = startPath(through, &whyNot);
    if (path.empty())
        QSKIP(qPrintable(whyNot));
    if (through == StartedThrough::ShortPath)
        QVERIFY2(path.find(L"CaddelowNotifier.exe") == std::wstring::npos,
                 "the short path names the exe by its long name");

    QVERIFY2(startFrozen(path), qPrintable(QString::number(GetLastError())));
    const std::wstring runs = through == StartedThrough::CopyElsewhere ? elsewhere : installed;
    QTRY_VERIFY2(held(runs), "the frozen notifier does not hold its file");

    QProcess helper;
    helper.setProcessChannelMode(QProcess::MergedChannels);
    helper.start(QStringLiteral(CADDELOW_SETUP_HELPER_EXE),
                 {QStringLiteral("close"), QString::fromStdWString(installed)});
    // The helper gives a notifier that does not answer ten seconds, then ends it.
    QVERIFY(helper.waitForFinished(60000));
    const QByteArray said = helper.readAll();
    qInfo().noquote() << said;
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), exitCode);
    // It holds its file until it ends.
    QCOMPARE(!held(runs), ended);
    QVERIFY(!held(installed));
}

QTEST_GUILESS_MAIN(SetupHelperTest)
#include "tst_setuphelper.moc"
