/*
 * Runs a throwaway X server with a tray host, and the real notifier as a process on it, so that
 * tests can look at its windows, click its icon and read its log. The desktop must be started
 * before a NotifierProcess is built on it, since the display name is copied then. Window queries
 * and clicks go through short xdotool runs, whose empty output counts as "nothing found". What the
 * notifier writes is gathered in one growing log, and the waits search that log from its
 * beginning. Two helpers at the end read a process's figures from /proc.
 */
#include "virtualdesktop.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

namespace {

// Polls every 50 ms and looks once more after the deadline, so a condition that came true during
// the last sleep still counts. The timeout is checked between calls only: a condition that blocks,
// such as an xdotool run, can make the wait longer.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (condition())
            return true;
        QThread::msleep(50);
    }
    return condition();
}

// Asks the process to end and kills it after 3 s if it has not. The pointer is null afterwards, so
// stopping twice, or stopping what was never started, does nothing.
void stopProcess(std::unique_ptr<QProcess> &process)
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
    process.reset();
}

} // namespace

VirtualDesktop::~VirtualDesktop()
{
    // The tray host is a client of the X server, so it goes first, while its display still exists.
    // The scratch folder is a member and is removed only after both have ended.
    stopProcess(m_tray);
    stopProcess(m_server);
}

bool VirtualDesktop::start(bool withTray)
{
    if (!m_scratch.isValid())
        return false;
    // Xvfb picks a free display itself and reports its number through -displayfd.
    const QString numberFile = m_scratch.filePath(QStringLiteral("display"));
    m_server = std::make_unique<QProcess>();
    m_server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server->setStandardOutputFile(QProcess::nullDevice());
    // The shell is there to open descriptor 3 on the number file. With exec, Xvfb takes the
    // shell's place, so a later terminate() reaches the server itself and not a shell around it.
    // The screen size is tied to trayArea(): a panel of 200x24 at the bottom right of 1024x768
    // starts at x = 1024 - 200 = 824 and y = 768 - 24 = 744.
    m_server->start(QStringLiteral("sh"),
                    {QStringLiteral("-c"),
                     QStringLiteral("exec Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp "
                                    "3>'%1' 2>/dev/null")
                         .arg(numberFile)});
    const bool started = waitUntil(
        [&] {
            QFile f(numberFile);
            if (!f.open(QIODevice::ReadOnly))
                return false;
            const QByteArray number = f.readAll().trimmed();
            // The shell creates the file empty before the server runs, so an empty file means "not
            // yet". Once it holds "99" and a line end, the display is ":99".
            if (number.isEmpty())
                return false;
            m_display = QStringLiteral(":") + QString::fromLatin1(number);
            return true;
        },
        10000);
    if (!started) {
        qWarning() << "the X server reported no display within 10 s";
        return false;
    }
    return !withTray || startTray();
}

bool VirtualDesktop::startTray()
{
    // A tray host that does not come up is started again; what it said is shown if none does.
    const QString log = m_scratch.filePath(QStringLiteral("trayer.log"));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // Ends the tray host of the attempt before, or one left from an earlier call, so that two
        // never compete for the tray selection.
        stopProcess(m_tray);
        m_tray = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        m_tray->setProcessEnvironment(env);
        // Standard output truncates the file and standard error appends to it, so the log shown
        // after a failure holds this attempt alone.
        m_tray->setStandardOutputFile(log);
        m_tray->setStandardErrorFile(log, QIODevice::Append);
        m_tray->start(QStringLiteral("trayer"),
                      {"--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width",
                       "200", "--height", "24", "--transparent", "false"});
        // The panel window appears once trayer has taken the tray selection.
        const bool panel =
            m_tray->waitForStarted(5000) &&
            waitUntil(
                [&] {
                    return !xdotool({"search", "--onlyvisible", "--name", "^panel$"}).isEmpty();
                },
                10000);
        if (panel) {
            QThread::msleep(300);
            return true;
        }
        QFile said(log);
        said.open(QIODevice::ReadOnly);
        qWarning().noquote() << "the tray host did not come up on" << m_display << "(attempt"
                             << attempt << "); it said:" << said.readAll().trimmed();
    }
    return false;
}

void VirtualDesktop::stopTray()
{
    stopProcess(m_tray);
}

// A run that cannot start or prints nothing gives an empty string, the same as a search without a
// match. DISPLAY is set for the child only; the test's own environment stays as it is.
QString VirtualDesktop::xdotool(const QStringList &args) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QList<QPair<QString, QRect>> VirtualDesktop::windowsNamed(const QString &title) const
{
    // xdotool takes the name as a regular expression: the title is escaped and anchored so that
    // its punctuation is literal and longer titles do not match.
    const QString pattern = QStringLiteral("^") + QRegularExpression::escape(title) + "$";
    return windowsFound({"--name", pattern});
}

// Makes one search, then one geometry query per id. A window that closes in between stays in the
// list with an empty rectangle at 0,0, because missing values read as 0.
QList<QPair<QString, QRect>> VirtualDesktop::windowsFound(const QStringList &criteria) const
{
    QList<QPair<QString, QRect>> result;
    const QStringList ids =
        xdotool(QStringList{"search", "--onlyvisible"} + criteria).split('\n', Qt::SkipEmptyParts);
    for (const QString &id : ids) {
        // "X=..\nY=..\nWIDTH=..\nHEIGHT=.." in shell form.
        const QString shell = xdotool({"getwindowgeometry", "--shell", id});
        QHash<QString, int> values;
        for (const QString &line : shell.split('\n')) {
            const int eq = line.indexOf('=');
            if (eq > 0)
                values.insert(line.left(eq), line.mid(eq + 1).toInt());
        }
        result.append({id, QRect(values.value("X"), values.value("Y"), values.value("WIDTH"),
                                 values.value("HEIGHT"))});
    }
    return result;
}

QString VirtualDesktop::trayIconWindow(QRect *geometry, const QString &className) const
{
    // The icon's window belongs to the notifier's window class and sits inside the tray.
    for (const auto &[id, rect] : windowsFound({"--classname", '^' + className + '$'})) {
        // An icon counts as in the tray when its centre is there: one of 24x24 at 1000,744 has its
        // centre at 1011,755, inside 824..1023 by 744..767. Windows of 4 pixels or less in width
        // are passed over. Without a match `geometry` is left untouched.
        if (trayArea().contains(rect.center()) && rect.width() > 4) {
            if (geometry)
                *geometry = rect;
            return id;
        }
    }
    return QString();
}

// Looks the icon up anew for each call, as it may have moved. True means that the icon was found
// and the click sent, not that the notifier reacted to it.
bool VirtualDesktop::clickTrayIcon(int button, int count) const
{
    QRect icon;
    if (trayIconWindow(&icon).isEmpty())
        return false;
    xdotool({"mousemove", QString::number(icon.center().x()), QString::number(icon.center().y())});
    xdotool(
        {"click", "--repeat", QString::number(count), "--delay", "80", QString::number(button)});
    return true;
}

QRect VirtualDesktop::notifierWindowOutsideTray() const
{
    for (const auto &[id, rect] : windowsFound({"--classname", "^CaddelowNotifier$"})) {
        // The width limit passes over small windows of the same class, such as an icon that is not
        // in the tray.
        if (!trayArea().contains(rect.center()) && rect.width() > 100)
            return rect;
    }
    return QRect();
}

bool VirtualDesktop::screenshot(const QString &pngPath, const QString &window) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("import"),
            {"-window", window.isEmpty() ? QStringLiteral("root") : window, pngPath});
    // A program that could not start or did not end within 15 s fails here before its exit code is
    // looked at.
    return p.waitForFinished(15000) && p.exitCode() == 0 && QFile::exists(pngPath);
}

NotifierProcess::NotifierProcess(const VirtualDesktop &desktop)
    : m_env(QProcessEnvironment::systemEnvironment()),
      m_executable(QStringLiteral(CADDELOW_NOTIFIER_EXE))
{
    m_env.insert(QStringLiteral("DISPLAY"), desktop.display());
    // Qt then logs to standard error even though that is a pipe here, and the merged channels
    // bring it into logLines().
    m_env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    // A platform chosen for the test itself, such as offscreen, would keep the notifier's windows
    // off the X server.
    m_env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

NotifierProcess::~NotifierProcess()
{
    stop();
}

// Waits for the end after the kill because the same QProcess is started again later. Clearing the
// log keeps lines of this run from satisfying a wait in the next; after kill() alone they remain.
void NotifierProcess::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    m_log.clear();
}

void NotifierProcess::setEnvironmentValue(const QString &name, const QString &value)
{
    m_env.insert(name, value);
}

bool NotifierProcess::start(const QStringList &arguments)
{
    // Works on a copy, so the faketime settings are built afresh at each start and do not pile up
    // in m_env.
    QProcessEnvironment env = m_env;
    if (!m_fakeTime.isEmpty()) {
        // libfaketime preloaded directly (the faketime wrapper would fork, hiding the notifier's
        // exit code). Timers keep running on the real monotonic clock; only the wall clock moves.
        const QString preloaded = env.value(QStringLiteral("LD_PRELOAD"));
        env.insert(QStringLiteral("LD_PRELOAD"),
                   fakeTimeLibrary() + (preloaded.isEmpty() ? QString() : ':' + preloaded));
        // The "@" makes the faked clock start at this instant and run on; without it the time
        // would stand still.
        env.insert(QStringLiteral("FAKETIME"), QStringLiteral("@") + m_fakeTime);
        env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        // Under AddressSanitizer the allocator reads the clock while it holds a lock, on its
        // first use of a size class; when that read is libfaketime's first, libfaketime sets
        // itself up there, allocates, and the process hangs before its first tick. Without the
        // periodic release of memory to the system the allocator never reads the clock.
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   (asan.isEmpty() ? QString() : asan + ':') +
                       QStringLiteral("allocator_release_to_os_interval_ms=-1"));
    }
    m_process.setProcessEnvironment(env);
    m_process.start(m_executable, arguments);
    return m_process.waitForStarted(5000);
}

// The lead doubles up to eight times the first: 20 gives starts 20, 40, 80 and 160 s ahead. It
// must be above 0, since 0 would never grow. A start that fails, or shows no tick within 30 s,
// ends the attempts at once.
bool NotifierProcess::startAheadOf(const QDateTime &boundary, int leadSeconds,
                                   const std::function<void()> &prepare)
{
    static const QRegularExpression tick(QStringLiteral("Tick at \"(\\d\\d:\\d\\d:\\d\\d)\""));
    for (int lead = leadSeconds; lead <= 8 * leadSeconds; lead *= 2) {
        // Comes before `prepare`, so that no running notifier changes again what is being
        // restored, and empties the log, so that the first tick found below belongs to the new
        // start.
        stop();
        if (prepare)
            prepare();
        const QDateTime fakeStart = boundary.addSecs(-lead);
        setFakeTime(fakeStart.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        if (!start() || !waitForLog(tick.pattern(), 30000))
            return false;
        const QRegularExpressionMatch first = tick.match(logLinesMatching(tick.pattern()).first());
        // The tick names only a time of day; it lies within a day after the faked start.
        QDateTime firstTick(fakeStart.date(), QTime::fromString(first.captured(1), "hh:mm:ss"));
        // For a start at 23:59:40, a tick at 00:00:05 first lands almost a day too early and is
        // moved to the next day. A tick up to a minute before the start, such as 23:59:00, keeps
        // its date.
        if (firstTick < fakeStart.addSecs(-60))
            firstTick = firstTick.addDays(1);
        if (firstTick < boundary)
            return true;
        qWarning().noquote() << "the first tick came at" << first.captured(1) << "for a start at"
                             << fakeStart.toString(Qt::ISODate) << "and a boundary at"
                             << boundary.toString(Qt::ISODate) << "; starting again with more lead";
    }
    return false;
}

QString NotifierProcess::fakeTimeLibrary()
{
    for (const char *candidate : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                                  "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                                  "/usr/lib/faketime/libfaketime.so.1"}) {
        if (QFile::exists(QString::fromLatin1(candidate)))
            return QString::fromLatin1(candidate);
    }
    return QString();
}

// The one place that takes output from the process. Bytes are kept and decoded as a whole each
// time, so a character or line split between two reads comes out right. The last line may still be
// incomplete.
QStringList NotifierProcess::logLines()
{
    m_log += m_process.readAll();
    return QString::fromUtf8(m_log).split('\n', Qt::SkipEmptyParts);
}

QStringList NotifierProcess::logLinesMatching(const QString &pattern)
{
    return logLines().filter(QRegularExpression(pattern));
}

// Lines from before the call count too. The wait ends early when the process has ended, as nothing
// more can come.
bool NotifierProcess::waitForLog(const QString &pattern, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        if (!logLinesMatching(pattern).isEmpty())
            return true;
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            break;
        // Also lets QProcess take in output and notice the exit, as no event loop runs here.
        m_process.waitForReadyRead(100);
    }
    // Output may have come in between the last look and the end of the loop.
    if (!logLinesMatching(pattern).isEmpty())
        return true;
    // A failed wait says what the notifier did instead, so that a failure on a far machine can
    // be understood from its output alone.
    const QStringList lines = logLines();
    qWarning().noquote()
        << "no log line matches" << pattern << "after" << timeoutMs << "ms;"
        << (isRunning()
                ? QStringLiteral("the notifier runs")
                : QStringLiteral("the notifier ended with exit code %1").arg(m_process.exitCode()))
        << "; its last lines:\n  " << lines.mid(qMax(0, lines.size() - 20)).join("\n  ");
    return false;
}

bool NotifierProcess::waitForExit(int timeoutMs)
{
    // waitForFinished() returns false for a process that has already ended, so that case is asked
    // first.
    const bool finished =
        m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
    logLines();
    return finished;
}

// `key` includes the colon: "VmRSS:" on a line with "12345 kB" gives 12345. A process that is gone
// or a key that is absent gives -1.
qint64 procStatusValue(qint64 pid, const char *key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Entries of the fd folder are links such as "socket:[4711]", which lead to no real file; the
// System filter lists them nevertheless. Qt puts the folder before the target, hence the search
// within it. A process that is gone counts 0.
int openSocketCount(qint64 pid)
{
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    int sockets = 0;
    for (const QString &fd : QDir(folder).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(folder + '/' + fd).contains(QLatin1String("socket:")))
            ++sockets;
    }
    return sockets;
}
