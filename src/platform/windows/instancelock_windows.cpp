#include "../instancelock.h"
#include "../sandbox.h"
#include "instancename.h"
#include "kernelobjects.h"

#include <QFileInfo>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace Platform {

std::wstring instanceObjectName(const std::wstring &suffix)
{
    // Kernel object names are shared by the session: a sandboxed test process gets its own.
    std::wstring name = WinObjects::instanceName;
    if (!sandboxFolder().isEmpty())
        name += L"-" + QFileInfo(sandboxFolder()).fileName().toStdWString();
    return name + suffix;
}

} // namespace Platform

/// A mutex owned by the notifier's main thread. Windows releases a mutex whose owning thread
/// ends (it becomes abandoned), and destroys it with its last handle, however the process ends.
struct InstanceLock::Handle
{
    HANDLE mutex = nullptr;
};

InstanceLock::InstanceLock() = default;

InstanceLock::~InstanceLock()
{
    release();
}

void InstanceLock::release()
{
    if (!m_handle)
        return;
    // Closing the handle alone would leave the mutex owned until the thread ends.
    ReleaseMutex(m_handle->mutex);
    CloseHandle(m_handle->mutex);
    m_handle.reset();
}

InstanceLock::Result InstanceLock::tryLock()
{
    if (m_handle)
        return Result::Held;
    const std::wstring name = Platform::instanceObjectName();
    // The installer, elevated by whichever account, watches the claim to see the notifier end.
    WinObjects::OwnerSecurity security = WinObjects::claimSecurity();
    if (!security.attributes())
        return Result::Unavailable;
    HANDLE mutex = CreateMutexW(static_cast<SECURITY_ATTRIBUTES *>(security.attributes()), FALSE,
                                name.c_str());
    if (!mutex)
        return Result::Unavailable;
    // The mutex may exist without an owner: another program (the installer) may just be
    // looking at it, or its owner died. Only a live owner keeps this start out.
    switch (WaitForSingleObject(mutex, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED: m_handle = std::make_unique<Handle>(Handle{mutex}); return Result::Held;
    case WAIT_TIMEOUT: CloseHandle(mutex); return Result::HeldByAnother;
    default: CloseHandle(mutex); return Result::Unavailable;
    }
}
