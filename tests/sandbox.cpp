// Linked into every test binary: before anything else in the process runs, the user's folders
// are replaced with throw-away ones, so that no test can read or write a real user's tiles,
// autostart entries or command socket, however it is started (CTest, by hand, from an IDE).
#include "platform/platform.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

class Sandbox
{
public:
    Sandbox()
    {
        // Under the system's temporary folder, not the build tree: a local socket's path must
        // stay short (108 bytes on Linux) whatever the checkout's path is.
        if (!m_root.isValid()) {
            std::fprintf(stderr, "cannot create a sandbox for the test's user folders\n");
            std::abort();
        }
        const QString root = m_root.path();
        const struct
        {
            const char *variable;
            const char *folder;
        } folders[] = {{"HOME", "home"},
                       {"APPDATA", "appdata"},
                       {"XDG_CONFIG_HOME", "config"},
                       {"XDG_DATA_HOME", "data"},
                       {"XDG_CACHE_HOME", "cache"},
                       {"XDG_STATE_HOME", "state"},
                       {"XDG_RUNTIME_DIR", "runtime"},
                       {"LOCALAPPDATA", "localappdata"},
                       {"USERPROFILE", "home"}};
        for (const auto &f : folders) {
            const QString path = root + QLatin1Char('/') + QLatin1String(f.folder);
            if (!QDir().mkpath(path)) {
                std::fprintf(stderr, "cannot create %s\n", qPrintable(path));
                std::abort();
            }
            qputenv(f.variable, QFile::encodeName(QDir::toNativeSeparators(path)));
        }
        // Nor the user's session bus: notifications and tray hosts come from the tests' own.
        qputenv("DBUS_SESSION_BUS_ADDRESS",
                QFile::encodeName(QStringLiteral("unix:path=") + root + QStringLiteral("/no-bus")));
        // Qt's plain desktop integration, whatever desktop the test is started from.
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("QT_QPA_PLATFORMTHEME");
        // The runtime folder is the user's private one.
        QFile::setPermissions(root + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // What the system finds without the environment (on Windows the Startup folder and the
        // machine-wide pipe names) comes from the sandbox too. The root's name is unique.
        Platform::setSandboxFolder(root);
    }

private:
    QTemporaryDir m_root{QDir::tempPath() + QStringLiteral("/caddelow-test-XXXXXX")};
};

const Sandbox sandbox;

} // namespace
