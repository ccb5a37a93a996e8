#include "winshell.h"

#include "fileidentity.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <propidl.h>
#include <propsys.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace WinShell {

bool setAppUserModelId(const std::wstring &id)
{
    return SUCCEEDED(SetCurrentProcessExplicitAppUserModelID(id.c_str()));
}

std::wstring appUserModelIdKey(const std::wstring &id)
{
    return L"Software\\Classes\\AppUserModelId\\" + id;
}

namespace {

bool setStringValue(HKEY key, const wchar_t *name, const std::wstring &value)
{
    const DWORD bytes = DWORD((value.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                          bytes) == ERROR_SUCCESS;
}

} // namespace

bool registerAppUserModelId(const std::wstring &id, const std::wstring &displayName,
                            const std::wstring &iconFile)
{
    // The user's own classes: no administrator needed, and no other user's shell affected.
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, appUserModelIdKey(id).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const bool named = setStringValue(key, L"DisplayName", displayName);
    const bool iconed = setStringValue(key, L"IconUri", iconFile);
    RegCloseKey(key);
    return named && iconed;
}

bool machineStartsAtLogon(const std::wstring &valueName, const std::wstring &program)
{
    const wchar_t *const runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    DWORD type = 0;
    DWORD bytes = 0;
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, runKey, valueName.c_str(), flags, &type, nullptr,
                     &bytes) != ERROR_SUCCESS ||
        bytes < sizeof(wchar_t))
        return false;
    std::wstring command(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, runKey, valueName.c_str(), flags, &type, &command[0],
                     &bytes) != ERROR_SUCCESS)
        return false;
    command.resize(wcsnlen(command.c_str(), command.size()));
    // The program is the command's first word, as the shell reads it (quoted when it holds
    // blanks).
    int count = 0;
    wchar_t **words = CommandLineToArgvW(command.c_str(), &count);
    if (!words)
        return false;
    const std::wstring named = count > 0 ? std::wstring(words[0]) : std::wstring();
    LocalFree(words);
    return !named.empty() && WinFiles::samePath(named, program);
}

std::wstring startupFolder()
{
    wchar_t buffer[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_STARTUP, nullptr, SHGFP_TYPE_CURRENT, buffer)))
        return std::wstring();
    return std::wstring(buffer);
}

IconSides iconSides()
{
    // The metrics Qt's tray code compares its images with: a balloon image of another size is
    // stretched to the large side, a tray image of another shape to the small square.
    return {GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CXICON)};
}

namespace {

// PKEY_AppUserModel_ID, spelt out so that no property-system library is needed to link.
const PROPERTYKEY appUserModelIdProperty = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

bool fileExists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring fileName(const std::wstring &path)
{
    const std::wstring::size_type slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

/// The target a shell link file points at, as it was written; empty when the file is no shell
/// link or has no file target.
std::wstring linkTarget(const std::wstring &linkPath)
{
    std::wstring target;
    IShellLinkW *link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void **>(&link))))
        return target;
    IPersistFile *file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file)))) {
        wchar_t buffer[MAX_PATH * 2] = {};
        if (SUCCEEDED(file->Load(linkPath.c_str(), STGM_READ)) &&
            link->GetPath(buffer, MAX_PATH * 2, nullptr, SLGP_RAWPATH) == S_OK)
            target = buffer;
        file->Release();
    }
    link->Release();
    return target;
}

/// True when the file at `linkPath` is a link that starts no program any more, or starts another
/// copy of `target`'s program: left as it is, it would start nothing or the old copy at every
/// logon. Anything else there (a link to this very program however its path is written, to
/// another program, to a file that cannot be checked now, a file that is no link) is the user's
/// and stays, with its arguments and settings.
bool isStaleLink(const std::wstring &linkPath, const std::wstring &target)
{
    const std::wstring written = linkTarget(linkPath);
    if (written.empty())
        return false;
    const WinFiles::ResolvedPath current = WinFiles::resolvePath(written);
    const std::wstring ours = WinFiles::resolvePath(target).path;
    switch (current.state) {
    case WinFiles::FileState::Gone: return !WinFiles::sameName(current.path, ours);
    case WinFiles::FileState::There:
        return !WinFiles::samePath(current.path, target) &&
               WinFiles::sameName(fileName(current.path), fileName(ours));
    case WinFiles::FileState::Unknown: break;
    }
    return false;
}

void setAppUserModelIdProperty(IShellLinkW *link, const std::wstring &id)
{
    IPropertyStore *store = nullptr;
    if (FAILED(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void **>(&store))))
        return;
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_LPWSTR;
    value.pwszVal = const_cast<wchar_t *>(id.c_str()); // the store copies the value
    if (SUCCEEDED(store->SetValue(appUserModelIdProperty, value)))
        store->Commit();
    store->Release();
}

bool saveShellLink(const std::wstring &linkPath, const std::wstring &target,
                   const std::wstring &description, const std::wstring &workingDirectory,
                   const std::wstring &appUserModelId)
{
    IShellLinkW *link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void **>(&link))))
        return false;
    link->SetPath(target.c_str());
    link->SetDescription(description.c_str());
    link->SetWorkingDirectory(workingDirectory.c_str());
    // The shell groups what the link starts with the notifier's notifications and taskbar
    // entries; a link without the property still starts the notifier.
    setAppUserModelIdProperty(link, appUserModelId);

    bool saved = false;
    IPersistFile *file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file)))) {
        saved = SUCCEEDED(file->Save(linkPath.c_str(), TRUE));
        file->Release();
    }
    link->Release();
    return saved;
}

} // namespace

LinkResult createStartupLink(const std::wstring &folder, const std::wstring &linkName,
                             const std::wstring &target, const std::wstring &description,
                             const std::wstring &workingDirectory,
                             const std::wstring &appUserModelId, std::wstring *linkPath)
{
    if (folder.empty())
        return LinkResult::Failed;
    const std::wstring path = folder + L"\\" + linkName;
    if (linkPath)
        *linkPath = path;
    const bool exists = fileExists(path);

    // Only a successful initialisation may be balanced: uninitialising after a refused one
    // (another threading model already set on this thread) would tear down someone else's COM.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    LinkResult result = LinkResult::AlreadyThere;
    if (!exists || isStaleLink(path, target))
        result = saveShellLink(path, target, description, workingDirectory, appUserModelId)
                     ? LinkResult::Created
                     : LinkResult::Failed;
    if (SUCCEEDED(init))
        CoUninitialize();
    return result;
}

} // namespace WinShell
