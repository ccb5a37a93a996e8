// A Windows client for the Wine tests, run where the notifier runs:
//   wintool send <server> <line>...   writes each line to the command server; exit 1 when it
//                                     cannot connect
//   wintool link <path.lnk>           prints the shell link's target, working folder and
//                                     description, one per line; exit 1 when it does not load
#include <QCoreApplication>
#include <QLocalSocket>
#include <QTextStream>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace {

int send(const QString &server, const QStringList &lines)
{
    QLocalSocket socket;
    socket.connectToServer(server);
    if (!socket.waitForConnected(5000))
        return 1;
    for (const QString &line : lines)
        socket.write(line.toUtf8() + '\n');
    socket.flush();
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(5000)) {
    }
    // The notifier closes the connection once it has handled the lines.
    socket.waitForDisconnected(5000);
    return 0;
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
                << QString::fromWCharArray(description) << '\n';
            result = 0;
        }
        file->Release();
    }
    link->Release();
    return result;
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
    return 2;
}
