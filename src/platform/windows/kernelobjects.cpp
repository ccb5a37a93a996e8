/*
 * Builds the access rules for named kernel objects around the SID of the user running the process,
 * and compares an object's owner with that SID. OwnerSecurity writes the rules as SDDL text,
 * converts them to a descriptor and offers it through attributes(). That pointer leads into memory
 * the OwnerSecurity owns, so the object must outlive the Create call that uses it.
 */
#include "kernelobjects.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace WinObjects {

namespace {

/// The token user's SID of this process, as text; empty when it cannot be read.
std::wstring currentUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return std::wstring();
    std::wstring text;
    DWORD size = 0;
    // A SID varies in length: this call fails on purpose and only reports the size needed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<BYTE[]> buffer(new BYTE[size ? size : 1]);
    if (size && GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
        wchar_t *sid = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.get())->User.Sid, &sid)) {
            text = sid;
            LocalFree(sid);
        }
    }
    CloseHandle(token);
    return text;
}

// SDDL takes an access mask as a hex number: SYNCHRONIZE | EVENT_MODIFY_STATE becomes "0x100002".
// Eight digits at most, so the buffer suffices.
std::wstring hex(unsigned long value)
{
    wchar_t buffer[16] = {};
    wsprintfW(buffer, L"0x%lx", value);
    return buffer;
}

} // namespace

struct OwnerSecurity::Data
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes = {};
};

OwnerSecurity::OwnerSecurity(unsigned long userRights, unsigned long adminRights) : m_data(new Data)
{
    const std::wstring user = currentUserSid();
    if (user.empty())
        return;
    // The owner is the user, also when the user's token would make the Administrators the
    // owner (an elevated administrator). "P": no rights inherited from the namespace.
    const std::wstring text = L"O:" + user + L"D:P(A;;" + hex(userRights) + L";;;" + user +
                              L")(A;;" + hex(adminRights) + L";;;BA)(A;;" + hex(adminRights) +
                              L";;;SY)";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                              &m_data->descriptor, nullptr))
        return;
    m_data->attributes.nLength = sizeof m_data->attributes;
    m_data->attributes.lpSecurityDescriptor = m_data->descriptor;
    m_data->attributes.bInheritHandle = FALSE;
    m_text = text;
}

OwnerSecurity::~OwnerSecurity()
{
    // The conversion allocated the descriptor with LocalAlloc, hence LocalFree.
    if (m_data->descriptor)
        LocalFree(m_data->descriptor);
}

void *OwnerSecurity::attributes()
{
    return m_data->descriptor ? &m_data->attributes : nullptr;
}

OwnerSecurity claimSecurity()
{
    // CreateMutexW asks for MUTEX_ALL_ACCESS even when the mutex exists, so with fewer rights the
    // user's second start would be refused instead of finding the claim.
    return OwnerSecurity(MUTEX_ALL_ACCESS, SYNCHRONIZE | MUTEX_MODIFY_STATE);
}

OwnerSecurity closeEventSecurity()
{
    return OwnerSecurity(SYNCHRONIZE | EVENT_MODIFY_STATE, EVENT_MODIFY_STATE);
}

// Needs a handle with READ_CONTROL access; a failed query or an unreadable user SID gives false.
bool ownedByCurrentUser(void *handle)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool same = false;
    PSID user = nullptr;
    const std::wstring text = currentUserSid();
    if (owner && !text.empty() && ConvertStringSidToSidW(text.c_str(), &user)) {
        same = EqualSid(owner, user) != FALSE;
        LocalFree(user);
    }
    // `owner` points into the descriptor, so this comes after the comparison.
    LocalFree(descriptor);
    return same;
}

} // namespace WinObjects
