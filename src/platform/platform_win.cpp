/*
 * Implements platform functions for Windows, converting between Qt strings and the wide strings of
 * WinShell, which does the shell work.
 */
#include "platform.h"

#include "winshell.h"

#include <io.h>

namespace Platform {

QString appDataFolder()
{
    return qEnvironmentVariable("APPDATA");
}

void setApplicationUserModelId(const QString &id)
{
    WinShell::setAppUserModelId(id.toStdWString());
}

QString commandServerName()
{
    return QStringLiteral("CaddelowTray");
}

QString managerExecutableName()
{
    return QStringLiteral("Caddelow.exe");
}

QString createStartupLink(const QString &target, const QString &description,
                          const QString &workingDirectory)
{
    std::wstring linkPath;
    const WinShell::LinkResult result = WinShell::createStartupLink(
        L"CaddelowNotifier.lnk", target.toStdWString(), description.toStdWString(),
        workingDirectory.toStdWString(), &linkPath);
    // Every result other than Created, failures included, becomes an empty string, so linkPath is
    // read only when a link was written.
    return result == WinShell::LinkResult::Created ? QString::fromStdWString(linkPath) : QString();
}

void syncFileData(int fileDescriptor)
{
    // A negative descriptor would trigger the C runtime's invalid parameter handler.
    if (fileDescriptor >= 0)
        _commit(fileDescriptor);
}

} // namespace Platform
