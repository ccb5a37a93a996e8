// Runs the notifier's Windows shell layer for real (under Wine on Linux) and checks what it did:
// the user-model id, the Startup link and its properties, an existing link left alone, and the
// executable's icon and version resources. Prints one line per check; exit code 0 when all pass.
#include "winshell.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

int failures = 0;

std::string utf8(const std::wstring &text)
{
    if (text.empty())
        return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), &out[0], size, nullptr,
                        nullptr);
    return out;
}

void check(bool ok, const std::string &what, const std::wstring &detail = std::wstring())
{
    std::printf("%s: %s%s%s\n", ok ? "PASS" : "FAIL", what.c_str(), detail.empty() ? "" : " -- ",
                utf8(detail).c_str());
    if (!ok)
        ++failures;
}

std::string fileBytes(const std::wstring &path)
{
    std::ifstream in(utf8(path), std::ios::binary);
    // Wine maps the path for the C runtime; fall back to the Win32 API when it does not.
    if (!in) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return std::string();
        std::string bytes;
        char buffer[4096];
        DWORD read = 0;
        while (ReadFile(h, buffer, sizeof buffer, &read, nullptr) && read > 0)
            bytes.append(buffer, read);
        CloseHandle(h);
        return bytes;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFile(const std::wstring &path, const std::string &bytes)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    CloseHandle(h);
    return ok;
}

struct LinkProperties
{
    std::wstring target, description, workingDirectory, arguments;
    bool loaded = false;
};

LinkProperties readLink(const std::wstring &path)
{
    LinkProperties props;
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW *link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void **>(&link)))) {
        IPersistFile *file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file)))) {
            if (SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
                wchar_t buffer[1024] = {};
                link->GetPath(buffer, 1024, nullptr, SLGP_RAWPATH);
                props.target = buffer;
                buffer[0] = 0;
                link->GetDescription(buffer, 1024);
                props.description = buffer;
                buffer[0] = 0;
                link->GetWorkingDirectory(buffer, 1024);
                props.workingDirectory = buffer;
                buffer[0] = 0;
                link->GetArguments(buffer, 1024);
                props.arguments = buffer;
                props.loaded = true;
            }
            file->Release();
        }
        link->Release();
    }
    if (SUCCEEDED(init))
        CoUninitialize();
    return props;
}

std::wstring versionString(const std::wstring &exe, const wchar_t *name)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &handle);
    if (size == 0)
        return std::wstring();
    std::string data(size, '\0');
    if (!GetFileVersionInfoW(exe.c_str(), 0, size, &data[0]))
        return std::wstring();
    wchar_t *value = nullptr;
    UINT length = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void **>(&value), &length))
        return std::wstring();
    return std::wstring(value, length && value[length - 1] == 0 ? length - 1 : length);
}

void checkResources()
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const struct
    {
        const wchar_t *name, *expected;
    } strings[] = {{L"FileDescription", L"Caddelow Notifier"},
                   {L"ProductName", L"Caddelow"},
                   {L"InternalName", L"CaddelowNotifier"},
                   {L"OriginalFilename", L"CaddelowNotifier.exe"},
                   {L"FileVersion", L"5.4.32"},
                   {L"ProductVersion", L"5.4.32"}};
    for (const auto &s : strings) {
        const std::wstring value = versionString(self, s.name);
        check(value == s.expected, "version record " + utf8(s.name), value);
    }

    // The icon group IDI_ICON1 holds the seven images, 256 stored as 0 in the directory.
    HRSRC group = FindResourceW(nullptr, L"IDI_ICON1", MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
    const auto *dir =
        group ? static_cast<const unsigned char *>(LockResource(LoadResource(nullptr, group)))
              : nullptr;
    std::wstring sizes;
    int count = 0;
    if (dir) {
        count = dir[4] | (dir[5] << 8);
        for (int i = 0; i < count; ++i) {
            const int width = dir[6 + i * 14];
            sizes += std::to_wstring(width == 0 ? 256 : width) + L" ";
        }
    }
    check(count == 7 && sizes == L"16 24 32 48 64 128 256 ", "icon IDI_ICON1 has seven images",
          sizes);
}

} // namespace

int main()
{
    // The application user-model id reaches the shell.
    check(WinShell::setAppUserModelId(L"Caddelow.Notifier"),
          "SetCurrentProcessExplicitAppUserModelID");
    // Wine does not keep the id (its getter answers E_NOTIMPL); the test script then checks the
    // call in Wine's trace instead. Windows must give it back.
    PWSTR id = nullptr;
    const HRESULT got = GetCurrentProcessExplicitAppUserModelID(&id);
    if (got == E_NOTIMPL)
        std::printf("INFO: this system does not report the id back\n");
    else
        check(SUCCEEDED(got) && id && std::wstring(id) == L"Caddelow.Notifier",
              "the process carries the id", id ? id : L"(none)");
    if (id)
        CoTaskMemFree(id);

    const std::wstring folder = WinShell::startupFolder();
    // Folder names compare without regard to case, as Windows does (Wine writes "StartUp").
    const std::wstring startupTail = L"\\Start Menu\\Programs\\Startup";
    check(folder.size() > startupTail.size() &&
              _wcsicmp(folder.c_str() + folder.size() - startupTail.size(), startupTail.c_str()) ==
                  0 &&
              folder.find(L"\\AppData\\Roaming\\") != std::wstring::npos,
          "per-user Startup folder", folder);
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring linkPath = folder + L"\\CaddelowNotifier.lnk";
    DeleteFileW(linkPath.c_str());

    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring appDir = std::wstring(temp) + L"Caddelow Notifier Test";
    CreateDirectoryW(appDir.c_str(), nullptr);
    const std::wstring target = appDir + L"\\CaddelowNotifier.exe";
    writeFile(target, "MZ");
    const std::wstring description = L"Caddelow Notifier \u2014 runs in the system tray";

    std::wstring written;
    const WinShell::LinkResult first = WinShell::createStartupLink(
        folder, L"CaddelowNotifier.lnk", target, description, appDir, &written);
    check(first == WinShell::LinkResult::Created, "first call creates the link", written);
    check(written == linkPath, "link path is the Startup folder plus the name", written);
    const LinkProperties props = readLink(linkPath);
    check(props.loaded, "the link loads through IPersistFile");
    check(props.target == target, "target path", props.target);
    check(props.description == description, "description with its em dash", props.description);
    check(props.workingDirectory == appDir, "working directory", props.workingDirectory);
    check(props.arguments.empty(), "no arguments", props.arguments);

    // An existing link, and a file of that name that points elsewhere, are never touched.
    const std::string before = fileBytes(linkPath);
    const WinShell::LinkResult second = WinShell::createStartupLink(
        folder, L"CaddelowNotifier.lnk", L"C:\\other.exe", L"other", L"C:\\", &written);
    check(second == WinShell::LinkResult::AlreadyThere, "second call finds the link");
    check(!before.empty() && fileBytes(linkPath) == before, "existing link left byte for byte");
    writeFile(linkPath, "the user's own file");
    WinShell::createStartupLink(folder, L"CaddelowNotifier.lnk", target, description, appDir,
                                &written);
    check(fileBytes(linkPath) == "the user's own file", "a foreign file of that name is kept");
    DeleteFileW(linkPath.c_str());

    checkResources();

    std::printf("%d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
