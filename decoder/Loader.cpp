#include "decoder/Loader.h"

#include <atomic>
#include <optional>
#include <string>

#include <windows.h>

#include "win/LongPath.h"

namespace {

constexpr wchar_t kLibraryName[] = L"BlackmagicRawAPI.dll";
constexpr wchar_t kSubfolder[] = L"BlackmagicRawAPI";

// The library's own imports are resolved by these flags too: beside the library first, so that
// both layouts find their companions, then the executable's folder and System32.
constexpr DWORD kFullPathSearch =
    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
// The library's folder is only known from a full path; a bare name gets the rest.
constexpr DWORD kBareNameSearch = LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

// Read without the lock by CreateFactoryPreferSubfolder, hence atomic.
std::atomic<CreateFactoryFunction> cachedCreateFactory{nullptr};
HMODULE sdkModule = nullptr;

// Constant-initialised, so it serves callers before and after every static constructor and
// destructor, and there is nothing to close at exit.
SRWLOCK loaderLock = SRWLOCK_INIT;

// Holds loaderLock for a scope, so that an exception while a path is built still releases it.
class LoaderLock {
public:
    LoaderLock() { AcquireSRWLockExclusive(&loaderLock); }
    ~LoaderLock() { ReleaseSRWLockExclusive(&loaderLock); }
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

void LoadSdkLibrary(const wchar_t* path, DWORD search) {
    sdkModule = LoadLibraryExW(path, nullptr, search);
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

std::optional<std::wstring> PathNextToExe(const wchar_t* subdir,
                                          detail::ModulePathReader readPath) {
    HMODULE exe = GetModuleHandleW(nullptr);
    if (!exe)
        return std::nullopt;
    std::optional<std::wstring> path = ModuleDirectory(exe, readPath);
    if (!path)
        return std::nullopt;
    if (subdir)
        *path += NormalizeDirectory(subdir);
    *path += kLibraryName;
    return path;
}

} // namespace

IRawFactory* detail::CreateFactoryNextToExe(const wchar_t* subdir, ModulePathReader readPath) {
    LoaderLock lock;
    if (cachedCreateFactory.load())
        return CallCachedEntry();
    const std::optional<std::wstring> path = PathNextToExe(subdir, readPath);
    if (!path)
        return nullptr;
    LoadSdkLibrary(path->c_str(), kFullPathSearch);
    return CallCachedEntry();
}

std::optional<std::wstring> LibraryPathNextToExe() {
    return PathNextToExe(nullptr, GetModuleFileNameW);
}

IRawFactory* CreateFactoryNextToExe(const wchar_t* subdir) {
    return detail::CreateFactoryNextToExe(subdir, GetModuleFileNameW);
}

IRawFactory* CreateFactoryFromDirectory(const wchar_t* dir) {
    LoaderLock lock;
    if (!dir || cachedCreateFactory.load())
        return CallCachedEntry();
    if (*dir == L'\0') {
        LoadSdkLibrary(kLibraryName, kBareNameSearch);
    } else if (const std::wstring path = FullPath(NormalizeDirectory(dir) + kLibraryName);
               !path.empty()) {
        LoadSdkLibrary(path.c_str(), kFullPathSearch);
    }
    return CallCachedEntry();
}

IRawFactory* CreateFactoryPreferSubfolder() {
    if (!cachedCreateFactory.load()) {
        if (IRawFactory* factory = CreateFactoryNextToExe(kSubfolder))
            return factory;
        if (!cachedCreateFactory.load()) {
            if (IRawFactory* factory = CreateFactoryNextToExe(nullptr))
                return factory;
        }
    }
    LoaderLock lock;
    return CallCachedEntry();
}
