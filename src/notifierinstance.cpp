#include "notifierinstance.h"

#include "platform/platform.h"

#include <QDebug>

#include <QLocalServer>
#include <QLocalSocket>

#include <chrono>
#include <system_error>
#include <thread>

bool NotifierInstance::claim()
{
    return m_lock.tryLock() != InstanceLock::Result::HeldByAnother;
}

NotifierInstance::ListenResult NotifierInstance::listen(QLocalServer &server)
{
    // Only this user may reach the server: the commands make the notifier read and announce.
    server.setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = Platform::commandServerName();
    if (server.listen(name))
        return ListenResult::Listening;
    if (server.serverError() != QAbstractSocket::AddressInUseError)
        return ListenResult::Failed;
    // The name is taken. Whoever answers on it is alive and keeps it; only a name nobody
    // answers on is a leftover of a notifier that died, and is removed.
    QLocalSocket probe;
    probe.connectToServer(name, QIODevice::ReadWrite);
    if (probe.waitForConnected(300))
        return ListenResult::TakenByAnother;
    QLocalServer::removeServer(name);
    return server.listen(name) ? ListenResult::Listening : ListenResult::Failed;
}

void NotifierInstance::giveUp(QLocalServer &server)
{
    server.close();
    m_lock.release();
}

void NotifierInstance::endWithin(int ms, int exitCode)
{
    try {
        std::thread([ms, exitCode] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            qWarning() << "[TrayApp] The end took too long; ending now";
            Platform::endProcessNow(exitCode);
        }).detach();
    } catch (const std::system_error &error) {
        // Without the guard the end goes on as it is; a stuck thread may then hold it.
        qWarning() << "[TrayApp] No thread to guard the end:" << error.what();
    }
}
