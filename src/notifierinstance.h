#pragma once

#include "platform/instancelock.h"

class QLocalServer;

/// The one notifier of this user: holds the per-user claim from the first moment of the process
/// to its last, and starts the command server that the manager talks to.
class NotifierInstance
{
public:
    /// Takes the per-user claim at once, without waiting. False only when another live notifier
    /// of this user holds it. Where no claim can be made at all the start goes on, guarded by the
    /// command server's name alone.
    bool claim();

    enum class ListenResult
    {
        Listening,
        /// A live server of another notifier answers under the name.
        TakenByAnother,
        /// The server could not be started; the notifier runs without it.
        Failed
    };
    /// Starts `server` listening under the command server's name, for this user only. A name
    /// left behind by a notifier that died is taken over, but only once a connect to it failed.
    static ListenResult listen(QLocalServer &server);

    /// The first step of the end: closes `server` and drops the claim, so that a notifier
    /// started from now on comes up, whatever still holds this process.
    void giveUp(QLocalServer &server);
    /// Ends the process with `exitCode` after `ms`, unless it ended before: whatever the end
    /// waits for (a thread stuck in a file call, say) holds it no longer than that.
    static void endWithin(int ms, int exitCode);

private:
    InstanceLock m_lock;
};
