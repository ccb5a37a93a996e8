#pragma once

#include <QDateTime>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

/// A private X server (Xvfb) with an optional tray host (trayer), for tests that run the real
/// notifier as a process. Each instance picks its own free display, so test runs can overlap.
class VirtualDesktop
{
public:
    VirtualDesktop() = default;
    ~VirtualDesktop();
    VirtualDesktop(const VirtualDesktop &) = delete;
    VirtualDesktop &operator=(const VirtualDesktop &) = delete;

    /// Starts the X server and, when withTray is set, the tray host. False when either fails.
    bool start(bool withTray = true);
    /// Starts the tray host (trayer) on the running server, as a panel that comes up late.
    bool startTray();
    void stopTray();

    /// The display name, for example ":123".
    QString display() const { return m_display; }

    /// Runs xdotool on this display and returns its standard output, trimmed.
    QString xdotool(const QStringList &args) const;

    /// Visible windows whose title is exactly `title`, with their screen geometry.
    QList<QPair<QString, QRect>> windowsNamed(const QString &title) const;
    /// Visible windows that `xdotool search` finds with the given criteria.
    QList<QPair<QString, QRect>> windowsFound(const QStringList &criteria) const;

    /// The tray icon window of the notifier (or of the program whose window class is
    /// `className`), or an empty id when the tray holds none.
    QString trayIconWindow(QRect *geometry = nullptr,
                           const QString &className = QStringLiteral("CaddelowNotifier")) const;

    /// Clicks the notifier's tray icon `count` times with `button` (1 left, 3 context).
    bool clickTrayIcon(int button, int count = 1) const;

    /// A visible window of the notifier outside the tray (a balloon, a box), or an empty rect.
    QRect notifierWindowOutsideTray() const;

    /// Screenshot of the whole screen (or one window) as PNG; false when it could not be taken.
    bool screenshot(const QString &pngPath, const QString &window = QString()) const;

    /// The area the tray host occupies at the bottom right of the screen.
    static QRect trayArea() { return QRect(824, 744, 200, 24); }

private:
    QString m_display;
    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<QProcess> m_tray;
    QTemporaryDir m_scratch;
};

/// The notifier started as a process on a virtual desktop, with its log collected.
class NotifierProcess
{
public:
    explicit NotifierProcess(const VirtualDesktop &desktop);
    ~NotifierProcess();

    /// Extra environment for the process (APPDATA and friends come from the test's own).
    void setEnvironmentValue(const QString &name, const QString &value);
    /// Runs the notifier under faketime, its clock starting at `instant` ("YYYY-MM-DD hh:mm:ss").
    void setFakeTime(const QString &instant) { m_fakeTime = instant; }
    /// Where the executable is copied from; by default the built notifier.
    void setExecutable(const QString &path) { m_executable = path; }

    bool start(const QStringList &arguments = {});
    /// Starts the notifier under faketime `leadSeconds` before `boundary` and waits for its first
    /// tick. A start so slow that its first tick came at or after the boundary proves nothing
    /// about the boundary: it is stopped, `prepare` runs again (to restore what that start
    /// changed), and it is tried again with twice the lead. False when no start made it.
    bool startAheadOf(const QDateTime &boundary, int leadSeconds,
                      const std::function<void()> &prepare = {});
    /// Kills the process and forgets its log.
    void stop();
    /// Kills the process at once (SIGKILL), as a crash or a power cut would; the log is kept.
    void kill() { m_process.kill(); }
    /// Waits until the log holds a line matching `pattern`; returns false on timeout.
    bool waitForLog(const QString &pattern, int timeoutMs = 10000);
    bool waitForExit(int timeoutMs = 10000);
    int exitCode() const { return m_process.exitCode(); }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    /// Every line the process wrote so far.
    QStringList logLines();
    QStringList logLinesMatching(const QString &pattern);
    qint64 processId() const { return m_process.processId(); }
    /// Path of libfaketime, or empty when it is not installed.
    static QString fakeTimeLibrary();

private:
    QProcess m_process;
    QProcessEnvironment m_env;
    QString m_fakeTime;
    QString m_executable;
    QByteArray m_log;
};

/// A value of /proc/<pid>/status in its unit (kB for memory), or -1.
qint64 procStatusValue(qint64 pid, const char *key);

/// The number of sockets the process holds open.
int openSocketCount(qint64 pid);
