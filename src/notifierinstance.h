#pragma once

#include <QLocalServer>
#include <QLockFile>

#include <memory>

/// The one notifier of this user: holds the per-user lock from the first moment of the process
/// to its last, and owns the command server that the manager talks to.
class NotifierInstance
{
public:
    NotifierInstance();
    ~NotifierInstance();
    NotifierInstance(const NotifierInstance &) = delete;
    NotifierInstance &operator=(const NotifierInstance &) = delete;

    /// Takes the per-user lock at once, without waiting. False only when another live notifier
    /// of this user holds it; a lock left behind by one that died is taken over. Where no lock
    /// can be made at all the start goes on, guarded by the command server's name alone.
    bool claim();

    enum class ListenResult
    {
        Listening,
        /// A live server of another notifier answers under the name.
        TakenByAnother,
        /// The server could not be started; the notifier runs without it.
        Failed
    };
    /// Starts the command server under its name, for this user only. A name left behind by a
    /// notifier that died is taken over, but only once a connect to it has failed.
    ListenResult listen();

    /// The command server; listening once listen() succeeded.
    QLocalServer *commandServer() const { return m_server.get(); }

private:
    QLockFile m_lock;
    std::unique_ptr<QLocalServer> m_server;
};
