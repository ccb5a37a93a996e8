// Plays the manager in the installer test: a program of its own in the folder the notifier is
// installed into, with DLLs under the names a Windows Qt program ships, built once per part:
//   MANAGER_CORE     its "Qt6Core.dll", exporting managerCore()
//   MANAGER_RUNTIME  its "libstdc++-6.dll", exporting managerRuntime()
//   MANAGER_PLUGIN   its "platforms/qwindows.dll", exporting managerPlatform(); loaded into any
//                    other program, it leaves a file "manager-plugin-in-<program>" in TEMP
//   (none)           its "Caddelow.exe", which needs the two functions of the DLLs beside it to
//                    start at all, loads its plugin and calls it, and says so: exit code 0 when
//                    each answered as only its own does
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <string>

#define EXPORT extern "C" __declspec(dllexport)
#define IMPORT extern "C" __declspec(dllimport)

#if defined(MANAGER_CORE)
EXPORT int managerCore()
{
    return 6101;
}
#elif defined(MANAGER_RUNTIME)
EXPORT int managerRuntime()
{
    return 6102;
}
#elif defined(MANAGER_PLUGIN)
EXPORT int managerPlatform()
{
    return 6103;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    wchar_t program[MAX_PATH] = {}, temp[MAX_PATH] = {};
    if (!GetModuleFileNameW(nullptr, program, MAX_PATH) || !GetTempPathW(MAX_PATH, temp))
        return TRUE;
    std::wstring name = program;
    name = name.substr(name.find_last_of(L'\\') + 1);
    if (CompareStringOrdinal(name.c_str(), -1, L"Caddelow.exe", -1, TRUE) == CSTR_EQUAL)
        return TRUE;
    const std::wstring marker = std::wstring(temp) + L"manager-plugin-in-" + name;
    HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return TRUE;
}
#else
IMPORT int managerCore();
IMPORT int managerRuntime();

int main()
{
    wchar_t self[MAX_PATH] = {};
    if (!GetModuleFileNameW(nullptr, self, MAX_PATH))
        return 3;
    std::wstring plugin = self;
    plugin = plugin.substr(0, plugin.find_last_of(L'\\')) + L"\\platforms\\qwindows.dll";
    HMODULE module = LoadLibraryW(plugin.c_str());
    using Platform = int (*)();
    const auto platform = module ? reinterpret_cast<Platform>(reinterpret_cast<void *>(
                                       GetProcAddress(module, "managerPlatform")))
                                 : nullptr;
    const int core = managerCore(), runtime = managerRuntime(), own = platform ? platform() : 0;
    std::printf("manager runs: core %d, runtime %d, platform %d\n", core, runtime, own);
    return core == 6101 && runtime == 6102 && own == 6103 ? 0 : 4;
}
#endif
