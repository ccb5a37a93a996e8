// Runs the notifier's Windows shell layer for real (under Wine on Linux) and checks what it did:
// the user-model id and its registration, the Startup link and its properties, which existing
// links are left alone and which are written anew, the icon sides, and the executable's icon,
// version and manifest resources. Prints one line per check; exit code 0 when all pass.
#include "fileidentity.h"
#include "winshell.h"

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

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
    std::wstring target, description, workingDirectory, arguments, appUserModelId;
    bool loaded = false;
    bool propertiesReadable = false;
};

void readAppUserModelId(IShellLinkW *link, LinkProperties *props)
{
    // PKEY_AppUserModel_ID
    const PROPERTYKEY key = {
        {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};
    IPropertyStore *store = nullptr;
    if (FAILED(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void **>(&store))))
        return;
    PROPVARIANT value;
    PropVariantInit(&value);
    const HRESULT got = store->GetValue(key, &value);
    props->propertiesReadable = got != E_NOTIMPL;
    if (SUCCEEDED(got) && value.vt == VT_LPWSTR && value.pwszVal)
        props->appUserModelId = value.pwszVal;
    PropVariantClear(&value);
    store->Release();
}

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
                readAppUserModelId(link, &props);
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

/// Writes a shell link as a user would make one by hand: the target written their way, with
/// arguments of their own.
bool writeUserLink(const std::wstring &path, const std::wstring &target,
                   const std::wstring &arguments)
{
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    bool saved = false;
    IShellLinkW *link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void **>(&link)))) {
        link->SetPath(target.c_str());
        link->SetArguments(arguments.c_str());
        link->SetDescription(L"the user's own link");
        IPersistFile *file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file)))) {
            saved = SUCCEEDED(file->Save(path.c_str(), TRUE));
            file->Release();
        }
        link->Release();
    }
    if (SUCCEEDED(init))
        CoUninitialize();
    return saved;
}

/// The user's own links to this same notifier, written another way than the notifier writes
/// its path, and links whose target cannot be checked now: all stay as they are, arguments and
/// all. A link to a notifier that is gone is written anew however its path is written.
void checkUserLinks(const std::wstring &folder, const std::wstring &target,
                    const std::wstring &appDir, const std::wstring &description)
{
    const std::wstring linkPath = folder + L"\\CaddelowNotifier.lnk";
    // A variable of the process's environment, as %ProgramFiles% is, naming the folder above
    // the notifier's.
    const std::wstring parent = appDir.substr(0, appDir.find_last_of(L'\\'));
    SetEnvironmentVariableW(L"CADDELOW_APPS", parent.c_str());
    wchar_t shortBuffer[MAX_PATH] = {};
    GetShortPathNameW(target.c_str(), shortBuffer, MAX_PATH);
    const std::wstring shortName = shortBuffer;
    const std::wstring otherCopy = parent + L"\\Old Caddelow\\CaddelowNotifier.exe";
    GetShortPathNameW(otherCopy.c_str(), shortBuffer, MAX_PATH);
    const std::wstring otherCopyShort = shortBuffer;
    // Otherwise the cases below would show nothing.
    check(!shortName.empty() && _wcsicmp(shortName.c_str(), target.c_str()) != 0,
          "the notifier has a short 8.3 name", shortName);
    // The folder and file names, as the short name writes them.
    const std::wstring::size_type fileStart = shortName.find_last_of(L'\\');
    const std::wstring shortTail =
        shortName.substr(shortName.find_last_of(L'\\', fileStart - 1) + 1);

    // A second drive letter for the folder that holds the notifier's drive (subst, or a Wine
    // drive), named by the caller; without it, those rows are skipped.
    wchar_t driveBuffer[8] = {};
    GetEnvironmentVariableW(L"CADDELOW_SAME_FOLDER_DRIVE", driveBuffer, 8);
    const std::wstring drive = driveBuffer;
    const auto onDrive = [&drive](const std::wstring &path) { return drive + path.substr(2); };

    // The comparison itself, for every way of writing the path.
    struct PathRow
    {
        const char *name;
        std::wstring path;
        bool same;
    };
    std::vector<PathRow> paths = {
        {"through a variable", L"%CADDELOW_APPS%\\Caddelow Notifier Test\\CaddelowNotifier.exe",
         true},
        {"by its short name", shortName, true},
        {"short name through a variable, other case", L"%caddelow_apps%\\" + shortTail, true},
        {"with a detour", appDir + L"\\..\\Caddelow Notifier Test\\.\\CaddelowNotifier.exe", true},
        {"another copy", otherCopy, false},
        {"another copy by its short name", otherCopyShort, false},
        {"a copy that is gone, through a variable", L"%CADDELOW_APPS%\\Gone\\CaddelowNotifier.exe",
         false},
    };
    if (drive.empty()) {
        std::printf("INFO: no second drive letter for the same folder; its rows are skipped\n");
    } else {
        paths.push_back(
            {"through another drive letter for the same folder", onDrive(target), true});
        paths.push_back({"through another drive letter, in other letter case",
                         onDrive(appDir) + L"\\caddelownotifier.EXE", true});
        paths.push_back({"another copy through another drive letter", onDrive(otherCopy), false});
    }
    for (const auto &p : paths)
        check(WinFiles::samePath(p.path, target) == p.same,
              std::string(p.same ? "the same file: " : "another file: ") + p.name, p.path);

    struct LinkRow
    {
        const char *name;
        std::wstring existingTarget;
        bool rewritten;
        bool variables; // some shells' links cannot keep a target written with a variable
    };
    std::vector<LinkRow> cases = {
        {"the user's link to this notifier through a variable", paths[0].path, false, true},
        {"the user's link to this notifier by its short name", shortName, false, false},
        {"the user's link to this notifier, short name through a variable, other case",
         paths[2].path, false, true},
        {"the user's link to a notifier on a share that is offline",
         L"\\\\offline-server\\share\\CaddelowNotifier.exe", false, false},
        {"the user's link to a path the system cannot check",
         L"C:\\bad<name>\\CaddelowNotifier.exe", false, false},
        {"the user's link to another copy by its short name", otherCopyShort, true, false},
        {"the user's link through a variable to a notifier that is gone", paths[6].path, true,
         true},
    };
    if (!drive.empty()) {
        cases.push_back({"the user's link to this notifier through another drive letter",
                         onDrive(target), false, false});
        cases.push_back({"the user's link to another copy through another drive letter",
                         onDrive(otherCopy), true, false});
    }
    for (const auto &c : cases) {
        DeleteFileW(linkPath.c_str());
        const bool made = writeUserLink(linkPath, c.existingTarget, L"--user-argument");
        const std::wstring kept = readLink(linkPath).target;
        if (made && kept != c.existingTarget && c.variables) {
            // Wine's links resolve such a target as a relative path when it is set, and ignore
            // the expanded-path part of a link file when they load it.
            std::printf("INFO: this system's links do not keep a target written with a variable; "
                        "skipped: %s\n",
                        c.name);
            continue;
        }
        check(made && kept == c.existingTarget,
              std::string("the link keeps its target as written: ") + c.name, kept);
        const std::string before = fileBytes(linkPath);
        std::wstring written;
        const WinShell::LinkResult result =
            WinShell::createStartupLink(folder, L"CaddelowNotifier.lnk", target, description,
                                        appDir, L"Caddelow.Notifier", &written);
        const LinkProperties after = readLink(linkPath);
        if (c.rewritten)
            check(result == WinShell::LinkResult::Created && after.target == target &&
                      after.arguments.empty(),
                  std::string("written anew: ") + c.name, after.target);
        else
            check(result == WinShell::LinkResult::AlreadyThere && !before.empty() &&
                      fileBytes(linkPath) == before && after.arguments == L"--user-argument",
                  std::string("left byte for byte, arguments and all: ") + c.name, after.target);
    }
    DeleteFileW(linkPath.c_str());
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

    // The application manifest: Windows 10 and 11 as supported systems, long paths.
    HRSRC manifest = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    const char *text =
        manifest ? static_cast<const char *>(LockResource(LoadResource(nullptr, manifest)))
                 : nullptr;
    const std::string xml = text ? std::string(text, SizeofResource(nullptr, manifest)) : "";
    check(xml.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>") !=
                  std::string::npos &&
              xml.find("<ws2:longPathAware>true</ws2:longPathAware>") != std::string::npos &&
              xml.find("dpiAware") == std::string::npos,
          "manifest resource 1 declares Windows 10/11 and long paths, no DPI awareness");
}

std::wstring registryString(const std::wstring &key, const wchar_t *name)
{
    wchar_t buffer[1024] = {};
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS)
        return L"(missing)";
    return buffer;
}

void checkRegistration()
{
    const std::wstring key = WinShell::appUserModelIdKey(L"Caddelow.Notifier");
    check(key == L"Software\\Classes\\AppUserModelId\\Caddelow.Notifier", "registration key", key);
    RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    const std::wstring icon = L"C:\\Program Files\\Caddelow\\CaddelowNotifier.png";
    // Twice: the second start of the notifier finds the values there and leaves them as they are.
    for (int round = 1; round <= 2; ++round) {
        const std::string which = round == 1 ? "first" : "second";
        check(WinShell::registerAppUserModelId(L"Caddelow.Notifier", L"Caddelow Notifier", icon),
              which + " registration written");
        check(registryString(key, L"DisplayName") == L"Caddelow Notifier",
              which + " registration: DisplayName", registryString(key, L"DisplayName"));
        check(registryString(key, L"IconUri") == icon, which + " registration: IconUri",
              registryString(key, L"IconUri"));
    }
    RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
}

void checkIconSides()
{
    const WinShell::IconSides sides = WinShell::iconSides();
    check(sides.small > 0 && sides.small < sides.large, "small and large icon sides",
          std::to_wstring(sides.small) + L" " + std::to_wstring(sides.large));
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
    // Wine traces the link's property store with addresses only: these marks on standard error,
    // among its trace, tell the script which calls belong to the link with the notifier's id
    // (and not to the links with "Other.Id" below).
    std::fprintf(stderr, "MARK: link with Caddelow.Notifier begins\n");
    const WinShell::LinkResult first =
        WinShell::createStartupLink(folder, L"CaddelowNotifier.lnk", target, description, appDir,
                                    L"Caddelow.Notifier", &written);
    std::fprintf(stderr, "MARK: link with Caddelow.Notifier ends\n");
    check(first == WinShell::LinkResult::Created, "first call creates the link", written);
    check(written == linkPath, "link path is the Startup folder plus the name", written);
    const LinkProperties props = readLink(linkPath);
    check(props.loaded, "the link loads through IPersistFile");
    check(props.target == target, "target path", props.target);
    check(props.description == description, "description with its em dash", props.description);
    check(props.workingDirectory == appDir, "working directory", props.workingDirectory);
    check(props.arguments.empty(), "no arguments", props.arguments);
    // Wine's links keep no properties (their store answers E_NOTIMPL); Windows must give the id
    // back.
    if (!props.propertiesReadable)
        std::printf("INFO: this system's shell links keep no properties\n");
    else
        check(props.appUserModelId == L"Caddelow.Notifier", "application user-model id",
              props.appUserModelId);

    // An existing link: left alone when it starts this very program, or another program, or
    // when it is no link at all; written anew when it starts nothing any more, or another
    // copy of the notifier (the ZIP's, after the installer).
    const std::wstring otherCopyDir = std::wstring(temp) + L"Old Caddelow";
    CreateDirectoryW(otherCopyDir.c_str(), nullptr);
    writeFile(otherCopyDir + L"\\CaddelowNotifier.exe", "MZ");
    const std::wstring otherProgram = std::wstring(temp) + L"Caddelow Notifier Test\\Other.exe";
    writeFile(otherProgram, "MZ");
    const struct
    {
        const char *name;
        std::wstring existingTarget; // empty: a file that is no shell link
        bool rewritten;
    } cases[] = {
        {"a link to this notifier", target, false},
        {"a link to this notifier in other letter case", appDir + L"\\CADDELOWNOTIFIER.EXE", false},
        {"a link to another program", otherProgram, false},
        {"a file that is no link", L"", false},
        {"a link to a program that is gone", L"C:\\Gone\\Elsewhere.exe", true},
        {"a link to another copy of the notifier", otherCopyDir + L"\\CaddelowNotifier.exe", true},
        {"a link to a notifier that is gone", L"C:\\Gone\\CaddelowNotifier.exe", true},
    };
    for (const auto &c : cases) {
        DeleteFileW(linkPath.c_str());
        if (c.existingTarget.empty())
            writeFile(linkPath, "the user's own file");
        else
            WinShell::createStartupLink(folder, L"CaddelowNotifier.lnk", c.existingTarget,
                                        L"marker", L"C:\\", L"Other.Id", &written);
        const std::string before = fileBytes(linkPath);
        const WinShell::LinkResult result =
            WinShell::createStartupLink(folder, L"CaddelowNotifier.lnk", target, description,
                                        appDir, L"Caddelow.Notifier", &written);
        const LinkProperties after = readLink(linkPath);
        if (c.rewritten)
            check(result == WinShell::LinkResult::Created && after.target == target &&
                      after.description == description && after.workingDirectory == appDir,
                  std::string("written anew: ") + c.name, after.target);
        else
            check(result == WinShell::LinkResult::AlreadyThere && !before.empty() &&
                      fileBytes(linkPath) == before,
                  std::string("left byte for byte: ") + c.name);
    }
    DeleteFileW(linkPath.c_str());
    checkUserLinks(folder, target, appDir, description);

    checkRegistration();
    checkIconSides();
    checkResources();

    std::printf("%d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
