// A Windows client for the Wine tests, run where the notifier runs:
//   wintool send <server> <line>...   writes each line to the command server; exit 1 when it
//                                     cannot connect
//   wintool link <path.lnk>           prints the shell link's target, working folder,
//                                     description and application user-model id, one per
//                                     line; exit 1 when it does not load
//   wintool makelink <path.lnk> <target> <description>
//                                     writes a shell link as another program would
//   wintool manifest <file.exe>       prints the executable's application manifest; exit 1
//                                     when it has none
//   wintool count <image.exe>         prints how many processes of that image run
//   wintool kill <image.exe>          ends every process of that image at once with
//                                     TerminateProcess (as End task or a crash does); prints how
//                                     many it ended
//   wintool windows <image.exe>       prints the window class of each top-level window of the
//                                     image's processes ("top <class>") and of each message-only
//                                     one ("message-only <class>")
#include <QCoreApplication>
#include <QLocalSocket>
#include <QTextStream>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <propidl.h>
#include <propsys.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <set>

namespace {

int send(const QString &server, const QStringList &lines)
{
    QLocalSocket socket;
    socket.connectToServer(server);
    if (!socket.waitForConnected(5000))
        return 1;
    // All lines in one write, as the protocol asks: what comes after the first batch on the
    // same connection is not handled.
    QByteArray batch;
    for (const QString &line : lines)
        batch += line.toUtf8() + '\n';
    socket.write(batch);
    socket.flush();
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(5000)) {
    }
    // The notifier closes the connection once it has handled the lines.
    socket.waitForDisconnected(5000);
    return 0;
}

const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

/// The link's application user-model id, empty when it has none or cannot tell.
QString linkAppUserModelId(IShellLinkW *link)
{
    // PKEY_AppUserModel_ID
    const PROPERTYKEY key = {
        {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};
    IPropertyStore *store = nullptr;
    QString id;
    if (FAILED(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void **>(&store))))
        return id;
    PROPVARIANT value;
    PropVariantInit(&value);
    if (SUCCEEDED(store->GetValue(key, &value)) && value.vt == VT_LPWSTR && value.pwszVal)
        id = QString::fromWCharArray(value.pwszVal);
    PropVariantClear(&value);
    store->Release();
    return id;
}

int makeLink(const QString &path, const QString &target, const QString &description)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW *link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void **>(&link))))
        return 1;
    link->SetPath(wide(target));
    link->SetDescription(wide(description));
    IPersistFile *file = nullptr;
    int result = 1;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file)))) {
        result = SUCCEEDED(file->Save(wide(path), TRUE)) ? 0 : 1;
        file->Release();
    }
    link->Release();
    return result;
}

int printManifest(const QString &exe)
{
    HMODULE module = LoadLibraryExW(wide(exe), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module)
        return 1;
    int result = 1;
    if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        const auto *data = static_cast<const char *>(LockResource(LoadResource(module, found)));
        const DWORD size = SizeofResource(module, found);
        if (data && size > 0) {
            QTextStream(stdout) << QString::fromUtf8(data, int(size));
            result = 0;
        }
    }
    FreeLibrary(module);
    return result;
}

int printLink(const QString &path)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW *link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void **>(&link))))
        return 1;
    IPersistFile *file = nullptr;
    int result = 1;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file)))) {
        if (SUCCEEDED(file->Load(reinterpret_cast<const wchar_t *>(path.utf16()), STGM_READ))) {
            wchar_t target[MAX_PATH] = {}, folder[MAX_PATH] = {}, description[1024] = {};
            link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
            link->GetWorkingDirectory(folder, MAX_PATH);
            link->GetDescription(description, 1024);
            QTextStream out(stdout);
            out.setEncoding(QStringConverter::Utf8);
            out << QString::fromWCharArray(target) << '\n'
                << QString::fromWCharArray(folder) << '\n'
                << QString::fromWCharArray(description) << '\n'
                << linkAppUserModelId(link) << '\n';
            result = 0;
        }
        file->Release();
    }
    link->Release();
    return result;
}

/// The ids of the running processes whose image is `image` (compared without case).
std::set<DWORD> processesOf(const QString &image)
{
    std::set<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (QString::fromWCharArray(entry.szExeFile).compare(image, Qt::CaseInsensitive) == 0)
            ids.insert(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return ids;
}

int killAll(const QString &image)
{
    int ended = 0;
    for (DWORD id : processesOf(image)) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
        if (!process)
            continue;
        // The exit code a crash or End task leaves is not 0; 9 tells this kill apart.
        if (TerminateProcess(process, 9) && WaitForSingleObject(process, 10000) == WAIT_OBJECT_0)
            ++ended;
        CloseHandle(process);
    }
    QTextStream(stdout) << ended << '\n';
    return 0;
}

struct WindowSearch
{
    std::set<DWORD> processes;
    QStringList lines;
    QString kind;
};

BOOL CALLBACK collectWindow(HWND window, LPARAM data)
{
    auto *search = reinterpret_cast<WindowSearch *>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (search->processes.count(process)) {
        wchar_t name[256] = {};
        GetClassNameW(window, name, 256);
        search->lines << search->kind + QLatin1Char(' ') + QString::fromWCharArray(name);
    }
    return TRUE;
}

int printWindows(const QString &image)
{
    WindowSearch search{processesOf(image), {}, QStringLiteral("top")};
    EnumWindows(collectWindow, reinterpret_cast<LPARAM>(&search));
    // Message-only windows are not top-level: EnumWindows never sees them, nor do broadcasts.
    search.kind = QStringLiteral("message-only");
    for (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); window;
         window = FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr))
        collectWindow(window, reinterpret_cast<LPARAM>(&search));
    QTextStream out(stdout);
    for (const QString &line : search.lines)
        out << line << '\n';
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() >= 4 && args.at(1) == QLatin1String("send"))
        return send(args.at(2), args.mid(3));
    if (args.size() == 3 && args.at(1) == QLatin1String("link"))
        return printLink(args.at(2));
    if (args.size() == 5 && args.at(1) == QLatin1String("makelink"))
        return makeLink(args.at(2), args.at(3), args.at(4));
    if (args.size() == 3 && args.at(1) == QLatin1String("manifest"))
        return printManifest(args.at(2));
    if (args.size() == 3 && args.at(1) == QLatin1String("count")) {
        QTextStream(stdout) << processesOf(args.at(2)).size() << '\n';
        return 0;
    }
    if (args.size() == 3 && args.at(1) == QLatin1String("kill"))
        return killAll(args.at(2));
    if (args.size() == 3 && args.at(1) == QLatin1String("windows"))
        return printWindows(args.at(2));
    return 2;
}
