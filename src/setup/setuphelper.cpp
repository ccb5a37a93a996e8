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

#include <exdisp.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <cstdio>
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
    }
    if (result == 2)
        say(L"usage: CaddelowSetupHelper close|start <CaddelowNotifier.exe>");
    LocalFree(args);
    return result;
}
