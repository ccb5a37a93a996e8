// The installer's and the uninstaller's helper for a running notifier, unpacked into the setup's
// temporary folder and run from there, elevated as the setup is:
//
//   CaddelowSetupHelper close <installed CaddelowNotifier.exe>
//       Asks the notifier of this session to end as "Quit" does, waits until it has given up its
//       claim and until the processes of the installed exe have ended, and only then ends by
//       force the processes whose image is the installed exe (in any session). Exit code 1 when
//       a notifier of this session ran (it is started again after an upgrade), 0 when none did;
//       3 and 4 likewise (none ran, one ran) when the exe is still in use after all that (a
//       process that cannot be opened, another program that holds the file): the setup then
//       changes no file. An elevated administrator's token holds the privilege to open other
//       accounts' processes switched off; it is switched on first.
//   CaddelowSetupHelper own-files <folder> <the package's file list> <earlier release's files>
//       Before the setup changes anything: exit code 5 when a file the package would write is
//       there and is not the notifier's (not named by the list the last setup installed, or, from
//       a release that kept none, not a file of the notifier's own name), each named; else 0.
//   CaddelowSetupHelper free-files <folder> <the package's file list>
//       After the notifier was closed: exit code 3 when a file the package would replace is in
//       use (a DLL another program has loaded or holds), each named; else 0.
//   CaddelowSetupHelper remove-earlier <folder> <the package's file list> <earlier release's files>
//       Just before the files are written: removes the files the last setup installed that the
//       package no longer has, and those the release before the list installed under names other
//       programs' files have, each only where it still holds the bytes that release shipped;
//       names every file it leaves.
//   CaddelowSetupHelper start <installed CaddelowNotifier.exe>
//       Starts the notifier as the user of the desktop, not elevated: the desktop's shell runs it
//       (IShellDispatch2::ShellExecute of the desktop folder view), as a double click would.
//       Exit code 0 when the shell took it.
//
// Win32 and the C++ standard library only, linked statically: it runs beside nothing.
#include "platform/windows/fileidentity.h"
#include "platform/windows/kernelobjects.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <bcrypt.h>
#include <exdisp.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

/// The exit codes of "close".
enum CloseResult
{
    NoneRan = 0,
    RanHere = 1,
    InUseNoneRan = 3,
    InUseRanHere = 4
};

/// How long the asked notifier has to end, and then how long the forced ones have.
const DWORD graceMs = 10000;
const DWORD forcedMs = 5000;

void say(const std::wstring &line)
{
    std::fwprintf(stdout, L"%ls\n", line.c_str());
    std::fflush(stdout);
}

/// True when the token `token` holds the privilege `luid` switched on.
bool privilegeOn(HANDLE token, const LUID &luid)
{
    DWORD size = 0;
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    if (size == 0)
        return false;
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size))
        return false;
    const auto *privileges = reinterpret_cast<const TOKEN_PRIVILEGES *>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        const LUID_AND_ATTRIBUTES &held = privileges->Privileges[i];
        if (held.Luid.LowPart == luid.LowPart && held.Luid.HighPart == luid.HighPart)
            return (held.Attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
    return false;
}

/// Switches on SeDebugPrivilege where this process's token holds it: without it, even an
/// elevated administrator cannot open another account's process, which could then be neither
/// waited for nor ended. Says how it stands, as read back from the token.
void enableDebugPrivilege()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        say(L"cannot read the setup's privileges (error " + std::to_wstring(GetLastError()) + L")");
        return;
    }
    TOKEN_PRIVILEGES wanted = {};
    wanted.PrivilegeCount = 1;
    wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &wanted.Privileges[0].Luid)) {
        say(L"cannot look up SeDebugPrivilege (error " + std::to_wstring(GetLastError()) + L")");
        CloseHandle(token);
        return;
    }
    // Succeeds with ERROR_NOT_ALL_ASSIGNED when the token does not hold the privilege.
    if (!AdjustTokenPrivileges(token, FALSE, &wanted, sizeof wanted, nullptr, nullptr) ||
        GetLastError() != ERROR_SUCCESS)
        say(L"cannot switch on SeDebugPrivilege (error " + std::to_wstring(GetLastError()) +
            L"): other accounts' processes may not be reached");
    if (privilegeOn(token, wanted.Privileges[0].Luid))
        say(L"SeDebugPrivilege is on");
    CloseHandle(token);
}

// No real session has these numbers: one stands for a process whose session cannot be told, the
// one below it for the setup's own when that cannot be told, so that the two never match.
constexpr DWORD unknownSession = 0xFFFFFFFF;

struct Process
{
    DWORD id = 0;
    DWORD session = 0;
    HANDLE handle = nullptr;
    /// Its image as the process names it, which may be another form of the exe's path.
    std::wstring image;
};

/// The processes whose image is the file `exe`, told by the file alone: a notifier started
/// through another form of its path (short 8.3 names, as a Startup link written with them starts
/// it, another letter case, a junction, another drive letter) is one of them, whatever name the
/// process list gives it, and a program of the same name that runs from another folder (a ZIP's
/// copy, a build) is none.
std::vector<Process> processesOf(const std::wstring &exe)
{
    std::vector<Process> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        say(L"cannot list the processes (error " + std::to_wstring(GetLastError()) + L")");
        return found;
    }
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        // The idle process has no image, and this one is not the notifier.
        if (entry.th32ProcessID == 0 || entry.th32ProcessID == GetCurrentProcessId())
            continue;
        const std::wstring id = std::to_wstring(entry.th32ProcessID);
        // Every process is looked at: only its image file tells whether it is the notifier. The
        // right to read its image is granted on nearly every process; those to wait for it and
        // end it are asked only of the notifier's.
        HANDLE look = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!look) {
            say(L"cannot look at process " + id + L" (" + entry.szExeFile + L", error " +
                std::to_wstring(GetLastError()) + L")");
            continue;
        }
        std::vector<wchar_t> image(32768);
        DWORD size = DWORD(image.size());
        const bool known = QueryFullProcessImageNameW(look, 0, image.data(), &size) != 0;
        const DWORD error = known ? ERROR_SUCCESS : GetLastError();
        // The look stays open meanwhile, so that the process id cannot pass to another process.
        HANDLE process = nullptr;
        if (!known) {
            // The system's own processes (System, Registry, ...) have no image file.
            say(L"cannot tell the image of process " + id + L" (" + entry.szExeFile + L", error " +
                std::to_wstring(error) + L")");
        } else if (WinFiles::samePath(std::wstring(image.data(), size), exe)) {
            process =
                OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE,
                            FALSE, entry.th32ProcessID);
            if (!process)
                say(L"cannot wait for or end process " + id + L" (error " +
                    std::to_wstring(GetLastError()) + L")");
        }
        CloseHandle(look);
        if (!process)
            continue;
        Process p;
        p.id = entry.th32ProcessID;
        p.handle = process;
        p.image.assign(image.data(), size);
        // A session that cannot be told counts as another one: it is not asked, only waited
        // for and, at the last, ended.
        if (!ProcessIdToSessionId(p.id, &p.session)) {
            say(L"cannot tell the session of process " + id + L" (error " +
                std::to_wstring(GetLastError()) + L")");
            p.session = unknownSession;
        }
        found.push_back(p);
    }
    CloseHandle(snapshot);
    return found;
}

DWORD remaining(ULONGLONG deadline)
{
    const ULONGLONG now = GetTickCount64();
    return now >= deadline ? 0 : DWORD(deadline - now);
}

/// Waits until each of `processes` has ended or `deadline` has passed; true when all ended.
bool waitForEnd(const std::vector<Process> &processes, ULONGLONG deadline)
{
    for (const Process &p : processes) {
        if (WaitForSingleObject(p.handle, remaining(deadline)) != WAIT_OBJECT_0)
            return false;
    }
    return true;
}

/// True when `exe` can be opened for writing, or is not there: no running program holds it.
bool fileFree(const std::wstring &exe)
{
    HANDLE file = CreateFileW(exe.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    CloseHandle(file);
    return true;
}

int closeNotifier(const std::wstring &exe)
{
    enableDebugPrivilege();
    DWORD ownSession = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &ownSession)) {
        say(L"cannot tell the setup's own session (error " + std::to_wstring(GetLastError()) +
            L")");
        ownSession = unknownSession - 1;
    }
    // What runs when the setup begins: the processes of this install's exe.
    std::vector<Process> installed = processesOf(exe);
    bool ranHere = false;
    for (const Process &p : installed) {
        say(L"process " + std::to_wstring(p.id) + L" of session " + std::to_wstring(p.session) +
            L" runs " + p.image);
        ranHere = ranHere || p.session == ownSession;
    }

    // The notifier of this session, from wherever it runs, listens on the close event. Its claim
    // is opened before the request, so that its release cannot be missed.
    const std::wstring claimName = WinObjects::instanceName;
    const std::wstring eventName = claimName + WinObjects::closeSuffix;
    HANDLE claim = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, claimName.c_str());
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName.c_str());
    const ULONGLONG deadline = GetTickCount64() + graceMs;
    if (event) {
        ranHere = true;
        say(L"asking the notifier of this session to close");
        SetEvent(event);
        CloseHandle(event);
    }
    if (claim) {
        // Waiting takes the claim once it is free; give it back at once for the next start.
        const DWORD result = WaitForSingleObject(claim, remaining(deadline));
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
            ReleaseMutex(claim);
            say(L"the notifier of this session has ended");
        } else {
            say(L"the notifier of this session did not end in time");
        }
        CloseHandle(claim);
    }

    if (!waitForEnd(installed, deadline)) {
        // The last resort, for this install's exe only: a notifier that did not answer (one that
        // has no close event, or is frozen), or one of another session, which cannot be asked.
        for (const Process &p : installed) {
            if (WaitForSingleObject(p.handle, 0) == WAIT_OBJECT_0)
                continue;
            say(L"ending process " + std::to_wstring(p.id) + L" by force");
            if (!TerminateProcess(p.handle, 1))
                say(L"cannot end process " + std::to_wstring(p.id) + L" (error " +
                    std::to_wstring(GetLastError()) + L")");
        }
        waitForEnd(installed, GetTickCount64() + forcedMs);
    }
    for (const Process &p : installed)
        CloseHandle(p.handle);

    // Windows frees a program's file a moment after its process has ended; a virus scanner may
    // hold it a moment longer.
    const ULONGLONG fileDeadline = GetTickCount64() + forcedMs;
    while (!fileFree(exe) && remaining(fileDeadline) > 0)
        Sleep(100);
    if (!fileFree(exe)) {
        say(L"the file is still in use: " + exe);
        return ranHere ? InUseRanHere : InUseNoneRan;
    }
    return ranHere ? RanHere : NoneRan;
}

// The setup's own files. A package's list names each file by its path in the install folder,
// one a line; the earlier release's file has "<SHA-256> <path>" lines, "*" for a file of the
// notifier's own name whose bytes do not matter.

/// Where the last setup kept the list of what it installed, in the install folder.
const wchar_t keptListPath[] = L"CaddelowNotifier\\installed-files.txt";
/// What the last upgrade removed and left, in the install folder, written anew by each.
const wchar_t upgradeLogPath[] = L"CaddelowNotifier\\upgrade.log";
/// The exit code of "own-files" when another program's file is in the way.
const int OthersFiles = 5;

struct ListedFile
{
    std::wstring sum; // empty in a package's list
    std::wstring path;
};

std::wstring widened(const std::string &utf8)
{
    if (utf8.empty())
        return std::wstring();
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(size > 0 ? size_t(size) : 0, L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), size);
    return wide;
}

/// The lines of the list `file` (blank ones and "#" comments left out), with or without sums;
/// `readable` false when it cannot be read.
std::vector<ListedFile> readList(const std::wstring &file, bool withSums, bool *readable)
{
    std::vector<ListedFile> entries;
    std::ifstream in(file.c_str(), std::ios::binary);
    if (readable)
        *readable = bool(in);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        ListedFile entry;
        if (withSums) {
            const size_t space = line.find(' ');
            if (space == std::string::npos)
                continue;
            entry.sum = widened(line.substr(0, space));
            line = line.substr(space + 1);
        }
        entry.path = widened(line);
        std::replace(entry.path.begin(), entry.path.end(), L'/', L'\\');
        entries.push_back(entry);
    }
    return entries;
}

bool listed(const std::vector<ListedFile> &list, const std::wstring &path)
{
    for (const ListedFile &entry : list) {
        if (CompareStringOrdinal(entry.path.c_str(), -1, path.c_str(), -1, TRUE) == CSTR_EQUAL)
            return true;
    }
    return false;
}

/// True when something (a file or a folder) has the path `path`.
bool present(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

/// The SHA-256 of the file `path` in lower-case hex; empty when it cannot be read.
std::wstring sha256Of(const std::wstring &path)
{
    std::wstring hex;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return hex;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
        BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
        std::vector<UCHAR> buffer(1 << 16);
        DWORD got = 0;
        bool ok = true;
        while ((ok = ReadFile(file, buffer.data(), DWORD(buffer.size()), &got, nullptr)) &&
               got > 0) {
            if (BCryptHashData(hash, buffer.data(), got, 0) != 0) {
                ok = false;
                break;
            }
        }
        UCHAR digest[32];
        if (ok && BCryptFinishHash(hash, digest, sizeof digest, 0) == 0) {
            const wchar_t digits[] = L"0123456789abcdef";
            for (UCHAR byte : digest) {
                hex += digits[byte >> 4];
                hex += digits[byte & 15];
            }
        }
    }
    if (hash)
        BCryptDestroyHash(hash);
    if (algorithm)
        BCryptCloseAlgorithmProvider(algorithm, 0);
    CloseHandle(file);
    return hex;
}

/// What the last setup installed here: the list it kept; from a release that kept none (its
/// CaddelowNotifier.exe is there), the files of the notifier's own names it had; else nothing.
/// `keptList`, when given, hears whether the list was there.
std::vector<ListedFile> previousFiles(const std::wstring &folder,
                                      const std::vector<ListedFile> &earlier, bool *keptList)
{
    bool readable = false;
    std::vector<ListedFile> kept = readList(folder + L"\\" + keptListPath, false, &readable);
    if (keptList)
        *keptList = readable;
    if (readable)
        return kept;
    std::vector<ListedFile> own;
    if (present(folder + L"\\CaddelowNotifier.exe")) {
        for (const ListedFile &entry : earlier) {
            if (entry.sum == L"*")
                own.push_back(entry);
        }
    }
    return own;
}

bool readLists(const std::wstring &packageList, std::vector<ListedFile> *package,
               const std::wstring &earlierList, std::vector<ListedFile> *earlier)
{
    bool readable = false;
    *package = readList(packageList, false, &readable);
    if (!readable || package->empty()) {
        say(L"cannot read the package's list of files " + packageList);
        return false;
    }
    if (earlier) {
        *earlier = readList(earlierList, true, &readable);
        if (!readable) {
            say(L"cannot read the earlier release's list of files " + earlierList);
            return false;
        }
    }
    return true;
}

int checkOwnFiles(const std::wstring &folder, const std::wstring &packageList,
                  const std::wstring &earlierList)
{
    std::vector<ListedFile> package, earlier;
    if (!readLists(packageList, &package, earlierList, &earlier))
        return 2;
    const std::vector<ListedFile> previous = previousFiles(folder, earlier, nullptr);
    int others = 0;
    for (const ListedFile &entry : package) {
        const std::wstring path = folder + L"\\" + entry.path;
        if (present(path) && !listed(previous, entry.path)) {
            say(L"not the notifier's file, so not replaced: " + path);
            ++others;
        }
    }
    return others ? OthersFiles : 0;
}

int checkFilesFree(const std::wstring &folder, const std::wstring &packageList)
{
    std::vector<ListedFile> package;
    if (!readLists(packageList, &package, std::wstring(), nullptr))
        return 2;
    int held = 0;
    for (const ListedFile &entry : package) {
        const std::wstring path = folder + L"\\" + entry.path;
        if (!fileFree(path)) {
            say(L"the file is still in use: " + path);
            ++held;
        }
    }
    return held ? InUseNoneRan : 0;
}

/// Says `line` and writes it into the upgrade's log, when that could be opened.
void note(std::ofstream &log, const std::wstring &line)
{
    say(line);
    if (!log)
        return;
    const int size = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), int(line.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string utf8(size > 0 ? size_t(size) : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, line.c_str(), int(line.size()), utf8.data(), size, nullptr,
                            nullptr);
    log << utf8 << "\r\n";
    log.flush();
}

/// Removes the file `path` and then the folders above it up to `folder` that it leaves empty.
void removeWithEmptyFolders(std::ofstream &log, const std::wstring &folder,
                            const std::wstring &path)
{
    if (!DeleteFileW(path.c_str())) {
        note(log, L"cannot remove " + path + L" (error " + std::to_wstring(GetLastError()) + L")");
        return;
    }
    note(log, L"removed " + path);
    std::wstring parent = path.substr(0, path.find_last_of(L'\\'));
    while (parent.size() > folder.size() && RemoveDirectoryW(parent.c_str()))
        parent = parent.substr(0, parent.find_last_of(L'\\'));
}

int removeEarlierFiles(const std::wstring &folder, const std::wstring &packageList,
                       const std::wstring &earlierList)
{
    std::vector<ListedFile> package, earlier;
    if (!readLists(packageList, &package, earlierList, &earlier))
        return 2;
    bool keptList = false;
    const std::vector<ListedFile> previous = previousFiles(folder, earlier, &keptList);
    if (previous.empty())
        return 0;
    const std::wstring logPath = folder + L"\\" + upgradeLogPath;
    CreateDirectoryW(logPath.substr(0, logPath.find_last_of(L'\\')).c_str(), nullptr);
    std::ofstream log(logPath.c_str(), std::ios::binary | std::ios::trunc);
    if (!log)
        say(L"cannot write " + logPath);
    // The last setup's files that this package does not have: the notifier's, by its list.
    if (keptList) {
        for (const ListedFile &entry : previous) {
            const std::wstring path = folder + L"\\" + entry.path;
            if (!listed(package, entry.path) && present(path))
                removeWithEmptyFolders(log, folder, path);
        }
        return 0;
    }
    // The release before the list shared names with other programs' files: only its own bytes go.
    for (const ListedFile &entry : earlier) {
        const std::wstring path = folder + L"\\" + entry.path;
        if (entry.sum == L"*" || listed(package, entry.path) || !present(path))
            continue;
        if (sha256Of(path) == entry.sum)
            removeWithEmptyFolders(log, folder, path);
        else
            note(log, L"left, as it is not the file the earlier release installed: " + path);
    }
    return 0;
}

template <typename T> void release(T *&pointer)
{
    if (pointer)
        pointer->Release();
    pointer = nullptr;
}

/// The desktop's shell, through its folder view: what it starts runs as the desktop's user with
/// that user's own rights, whoever runs this.
IShellDispatch2 *desktopShell()
{
    IShellWindows *windows = nullptr;
    IDispatch *desktop = nullptr;
    IServiceProvider *services = nullptr;
    IShellBrowser *browser = nullptr;
    IShellView *view = nullptr;
    IDispatch *background = nullptr;
    IShellFolderViewDual *folderView = nullptr;
    IDispatch *application = nullptr;
    IShellDispatch2 *shell = nullptr;
    VARIANT none;
    VariantInit(&none);
    long window = 0;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER,
                                   IID_IShellWindows, reinterpret_cast<void **>(&windows))) &&
        windows->FindWindowSW(&none, &none, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, &desktop) ==
            S_OK &&
        desktop &&
        SUCCEEDED(
            desktop->QueryInterface(IID_IServiceProvider, reinterpret_cast<void **>(&services))) &&
        SUCCEEDED(services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser,
                                         reinterpret_cast<void **>(&browser))) &&
        SUCCEEDED(browser->QueryActiveShellView(&view)) &&
        SUCCEEDED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch,
                                      reinterpret_cast<void **>(&background))) &&
        SUCCEEDED(background->QueryInterface(IID_IShellFolderViewDual,
                                             reinterpret_cast<void **>(&folderView))) &&
        SUCCEEDED(folderView->get_Application(&application)) && application) {
        application->QueryInterface(IID_IShellDispatch2, reinterpret_cast<void **>(&shell));
    }
    release(application);
    release(folderView);
    release(background);
    release(view);
    release(browser);
    release(services);
    release(desktop);
    release(windows);
    return shell;
}

int startNotifier(const std::wstring &exe)
{
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int result = 1;
    if (IShellDispatch2 *shell = desktopShell()) {
        const size_t slash = exe.find_last_of(L'\\');
        BSTR file = SysAllocString(exe.c_str());
        VARIANT arguments, folder, operation, show;
        VariantInit(&arguments);
        VariantInit(&operation);
        VariantInit(&folder);
        folder.vt = VT_BSTR;
        folder.bstrVal = SysAllocString(
            (slash == std::wstring::npos ? std::wstring() : exe.substr(0, slash)).c_str());
        VariantInit(&show);
        show.vt = VT_I4;
        show.lVal = SW_SHOWNORMAL;
        if (SUCCEEDED(shell->ShellExecute(file, arguments, folder, operation, show))) {
            say(L"the desktop's shell starts " + exe);
            result = 0;
        }
        VariantClear(&folder);
        SysFreeString(file);
        shell->Release();
    }
    if (result != 0)
        say(L"the desktop's shell could not be asked to start " + exe);
    if (SUCCEEDED(init))
        CoUninitialize();
    return result;
}

} // namespace

int main()
{
    int count = 0;
    wchar_t **args = CommandLineToArgvW(GetCommandLineW(), &count);
    int result = 2;
    if (args && count == 3) {
        const std::wstring command = args[1], exe = args[2];
        if (command == L"close")
            result = closeNotifier(exe);
        else if (command == L"start")
            result = startNotifier(exe);
    } else if (args && count == 4 && std::wstring(args[1]) == L"free-files") {
        result = checkFilesFree(args[2], args[3]);
    } else if (args && count == 5) {
        const std::wstring command = args[1];
        if (command == L"own-files")
            result = checkOwnFiles(args[2], args[3], args[4]);
        else if (command == L"remove-earlier")
            result = removeEarlierFiles(args[2], args[3], args[4]);
    }
    if (result == 2)
        say(L"usage: CaddelowSetupHelper close|start <CaddelowNotifier.exe>\n"
            L"       CaddelowSetupHelper own-files|remove-earlier <folder> <file list> <earlier "
            L"files>\n"
            L"       CaddelowSetupHelper free-files <folder> <file list>");
    LocalFree(args);
    return result;
}
