#include "decoder/Loader.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <windows.h>

namespace {

constexpr wchar_t kLibraryName[] = L"BlackmagicRawAPI.dll";

// Read without the mutex by CreateFactoryPreferSubfolder, hence atomic.
std::atomic<CreateFactoryFunction> cachedCreateFactory{nullptr};
HMODULE sdkModule = nullptr;

HANDLE CreateLoaderMutex();
const HANDLE loaderMutex = CreateLoaderMutex();

void CloseLoaderMutex() { CloseHandle(loaderMutex); }

HANDLE CreateLoaderMutex() {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    std::atexit(CloseLoaderMutex);
    return mutex;
}

// Holds loaderMutex for a scope, so that an exception while a path is built still releases it.
class LoaderLock {
public:
    LoaderLock() { WaitForSingleObject(loaderMutex, INFINITE); }
    ~LoaderLock() { ReleaseMutex(loaderMutex); }
    LoaderLock(const LoaderLock&) = delete;
    LoaderLock& operator=(const LoaderLock&) = delete;
};

IRawFactory* CallCachedEntry() {
    CreateFactoryFunction create = cachedCreateFactory.load();
    return create ? create() : nullptr;
}

std::wstring NormalizeDirectory(const wchar_t* dir) {
    std::wstring normal(dir);
    if (normal.empty())
        return normal;
    for (wchar_t& c : normal)
        if (c == L'/')
            c = L'\\';
    if (normal.back() != L'\\')
        normal += L'\\';
    return normal;
}

void LoadSdkLibrary(const wchar_t* fullPath) {
    sdkModule = LoadLibraryExW(fullPath, nullptr, 0);
    if (!sdkModule)
        return;
    FARPROC entry = GetProcAddress(sdkModule, "CreateBlackmagicRawFactoryInstance");
    cachedCreateFactory.store(
        reinterpret_cast<CreateFactoryFunction>(reinterpret_cast<void*>(entry)));
    if (!cachedCreateFactory.load()) {
        FreeLibrary(sdkModule);
        sdkModule = nullptr;
    }
}

// Drive and directory of the running executable, ending in a separator. A path that fills the
// whole buffer was cut short: its directory part may name an ancestor, so it is refused.
std::optional<std::wstring> ExecutableDirectory() {
    HMODULE exe = GetModuleHandleA(nullptr);
    if (!exe)
        return std::nullopt;
    wchar_t path[MAX_PATH + 1];
    DWORD length = GetModuleFileNameW(exe, path, MAX_PATH);
    path[MAX_PATH] = L'\0';
    if (length == 0 || length >= MAX_PATH)
        return std::nullopt;
    wchar_t drive[3];
    wchar_t dir[256];
    if (_wsplitpath_s(path, drive, 3, dir, 256, nullptr, 0, nullptr, 0) != 0)
        return std::nullopt;
    return std::wstring(drive) + dir;
}

} // namespace

IRawFactory* CreateFactoryNextToExe(const wchar_t* subdir) {
    LoaderLock lock;
    if (cachedCreateFactory.load())
        return CallCachedEntry();
    std::optional<std::wstring> path = ExecutableDirectory();
    if (!path)
        return nullptr;
    if (subdir)
        *path += NormalizeDirectory(subdir);
    *path += kLibraryName;
    LoadSdkLibrary(path->c_str());
    return CallCachedEntry();
}

IRawFactory* CreateFactoryFromDirectory(const wchar_t* dir) {
    LoaderLock lock;
    if (dir && !cachedCreateFactory.load())
        LoadSdkLibrary((NormalizeDirectory(dir) + kLibraryName).c_str());
    return CallCachedEntry();
}

IRawFactory* CreateFactoryPreferSubfolder() {
    if (!cachedCreateFactory.load()) {
        {
            std::unique_ptr<OLECHAR, decltype(&SysFreeString)> subfolder(
                SysAllocString(L"BlackmagicRawAPI"), SysFreeString);
            if (IRawFactory* factory = CreateFactoryNextToExe(subfolder.get()))
                return factory;
        }
        if (!cachedCreateFactory.load()) {
            if (IRawFactory* factory = CreateFactoryNextToExe(nullptr))
                return factory;
        }
    }
    LoaderLock lock;
    return CallCachedEntry();
}
