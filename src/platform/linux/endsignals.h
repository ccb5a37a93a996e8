#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace Platform {

/// Hears the signals by which a session, a service manager or a terminal asks a program to end
/// (SIGTERM, SIGHUP, SIGINT) and calls `close` for them from the event loop. The first such
/// signal is heard; a second one ends the process at once, as it would without the watcher, for
/// a notifier whose event loop cannot answer. Once the watcher is gone the signals end the
/// process again at once.
class EndSignalWatcher : public QObject
{
public:
    EndSignalWatcher(QObject *parent, std::function<void()> close);
    ~EndSignalWatcher() override;

private:
    void onSignalled();

    std::function<void()> m_close;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace Platform
