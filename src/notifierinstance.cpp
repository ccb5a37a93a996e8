#include "notifierinstance.h"

#include "platform/platform.h"

#include <QLocalSocket>

NotifierInstance::NotifierInstance() : m_lock(Platform::instanceLockPath()) {}

NotifierInstance::~NotifierInstance() = default;

bool NotifierInstance::claim()
{
    // A notifier that holds the lock keeps it for its whole run: the time after which Qt would
    // call a held lock stale must never pass. A dead holder is recognised by its process id.
    m_lock.setStaleLockTime(0);
    if (m_lock.tryLock(0))
        return true;
    return m_lock.error() != QLockFile::LockFailedError;
}

NotifierInstance::ListenResult NotifierInstance::listen()
{
    m_server = std::make_unique<QLocalServer>();
    // Only this user may reach the server: the commands make the notifier read and announce.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = Platform::commandServerName();
    if (m_server->listen(name))
        return ListenResult::Listening;
    if (m_server->serverError() != QAbstractSocket::AddressInUseError)
        return ListenResult::Failed;
    // The name is taken. Whoever answers on it is alive and keeps it; only a name nobody
    // answers on is a leftover of a notifier that died, and is removed.
    QLocalSocket probe;
    probe.connectToServer(name, QIODevice::ReadWrite);
    if (probe.waitForConnected(300))
        return ListenResult::TakenByAnother;
    QLocalServer::removeServer(name);
    return m_server->listen(name) ? ListenResult::Listening : ListenResult::Failed;
}
