#include "winshell.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace WinShell {

bool setAppUserModelId(const std::wstring &id)
{
    return SUCCEEDED(SetCurrentProcessExplicitAppUserModelID(id.c_str()));
}

std::wstring startupFolder()
{
    wchar_t buffer[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_STARTUP, nullptr, SHGFP_TYPE_CURRENT, buffer)))
        return std::wstring();
    return std::wstring(buffer);
}

namespace {

bool fileExists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool saveShellLink(const std::wstring &linkPath, const std::wstring &target,
                   const std::wstring &description, const std::wstring &workingDirectory)
{
    IShellLinkW *link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void **>(&link))))
        return false;
    link->SetPath(target.c_str());
    link->SetDescription(description.c_str());
    link->SetWorkingDirectory(workingDirectory.c_str());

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
                             const std::wstring &workingDirectory, std::wstring *linkPath)
{
    if (folder.empty())
        return LinkResult::Failed;
    const std::wstring path = folder + L"\\" + linkName;
    if (linkPath)
        *linkPath = path;
    if (fileExists(path))
        return LinkResult::AlreadyThere;

    // Only a successful initialisation may be balanced: uninitialising after a refused one
    // (another threading model already set on this thread) would tear down someone else's COM.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const bool saved = saveShellLink(path, target, description, workingDirectory);
    if (SUCCEEDED(init))
        CoUninitialize();
    return saved ? LinkResult::Created : LinkResult::Failed;
}

} // namespace WinShell
