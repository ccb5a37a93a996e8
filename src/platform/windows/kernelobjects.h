#pragma once

// The named kernel objects through which the installer reaches a running notifier: the
// single-instance claim (a mutex) and the close request (an event). Their names and access
// rules, shared by the notifier and the installer's helper. Win32 and the C++ standard library
// only.

#include <memory>
#include <string>

namespace WinObjects {

/// The claim's name in the session's own namespace ("Local\" is per session). It does not
/// depend on the account, so that an installer in the session finds it whichever account
/// elevated it.
inline const wchar_t *const instanceName = L"Local\\CaddelowNotifier";
/// Appended to the claim's name for the close event.
inline const wchar_t *const closeSuffix = L"-Close";

/// A security descriptor for a named object of the notifier: owned by the user that runs the
/// process, with a protected list that grants `userRights` to that user and `adminRights` to the
/// Administrators and to SYSTEM, and nothing to anyone else.
class OwnerSecurity
{
public:
    OwnerSecurity(unsigned long userRights, unsigned long adminRights);
    ~OwnerSecurity();
    OwnerSecurity(const OwnerSecurity &) = delete;
    OwnerSecurity &operator=(const OwnerSecurity &) = delete;

    /// A SECURITY_ATTRIBUTES for the Create... call, or nullptr when the descriptor could not
    /// be built (then nothing is created: the default would let the Administrators in or not,
    /// depending on the account).
    void *attributes();

    /// The descriptor's text form (SDDL), empty when it could not be built.
    const std::wstring &text() const { return m_text; }

private:
    struct Data;
    std::unique_ptr<Data> m_data;
    std::wstring m_text;
};

/// The rights on the claim: the user owns it; the Administrators and SYSTEM may wait until it
/// is free (which takes it for a moment, so they may also give it back).
OwnerSecurity claimSecurity();
/// The rights on the close event: the user waits on it; the Administrators and SYSTEM may set
/// it, and nothing more.
OwnerSecurity closeEventSecurity();

/// True when the kernel object behind `handle` is owned by the user that runs this process.
bool ownedByCurrentUser(void *handle);

} // namespace WinObjects
