// A DLL that library builds import by name, as the vendor library imports the DLLs it ships
// with. Built twice: as the companion itself, and as a plug-in that the companion loads by name
// at run time, which leaves a mark in the current directory wherever it was found.
#include <windows.h>

#if COMPANION_IS_PLUGIN

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        HANDLE mark = CreateFileW(L"plugin-was-loaded", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (mark != INVALID_HANDLE_VALUE)
            CloseHandle(mark);
    }
    return TRUE;
}

#else

// Loads the plug-in the way libraries load theirs, by the process's default search, and keeps it.
extern "C" __declspec(dllexport) int CompanionStart() {
    return LoadLibraryW(L"raw2ppm_plugin.dll") != nullptr ? 1 : 0;
}

#endif
