#include "endsignals.h"

#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int endSignals[] = {SIGTERM, SIGHUP, SIGINT};

/// Written by the signal handler, read by the event loop. Made once per process and kept: a
/// signal may come at any moment, also while a watcher is replaced.
int signalPipe[2] = {-1, -1};

void recordEndSignal(int)
{
    // Only recorded; the event loop acts on it. A full pipe already holds a request.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void setDisposition(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // The handler is taken back once it ran: a second signal ends the process at once.
    action.sa_flags = SA_RESTART | (handler == SIG_DFL ? 0 : SA_RESETHAND);
    for (const int signal : endSignals) {
        if (::sigaction(signal, &action, nullptr) != 0)
            qWarning() << "[TrayApp] Could not set the handling of signal" << signal << ":"
                       << std::strerror(errno);
    }
}

} // namespace

namespace Platform {

EndSignalWatcher::EndSignalWatcher(QObject *parent, std::function<void()> close)
    : QObject(parent), m_close(std::move(close))
{
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning() << "[TrayApp] No pipe for the end signals:" << std::strerror(errno);
        signalPipe[0] = signalPipe[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &EndSignalWatcher::onSignalled);
    setDisposition(recordEndSignal);
}

EndSignalWatcher::~EndSignalWatcher()
{
    if (m_notifier)
        setDisposition(SIG_DFL);
}

void EndSignalWatcher::onSignalled()
{
    char bytes[16];
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    qDebug() << "[TrayApp] Asked to end by a signal";
    m_close();
}

} // namespace Platform
