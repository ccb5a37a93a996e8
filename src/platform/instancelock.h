#pragma once

#include <memory>

/// The per-user claim that lets one notifier run. The operating system drops it when the process
/// that holds it ends, however it ends (Quit, a crash, End task, a power cut), so that no start is
/// ever kept out by a notifier that no longer runs, whatever process id the next one gets.
class InstanceLock
{
public:
    enum class Result
    {
        Held,
        /// A live process of this user holds the claim.
        HeldByAnother,
        /// No claim can be made here at all (the folder or the name cannot be used).
        Unavailable
    };

    InstanceLock();
    /// Drops the claim, if held.
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    /// Takes the claim at once, without waiting.
    Result tryLock();
    /// Drops the claim now, if held; on Windows from the thread that took it.
    void release();

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
};
