// Holds a file open until its standard input ends, for the end-to-end cases:
//   file_holder PATH                 opens the file for reading without delete sharing, as a
//                                    viewer does;
//   file_holder --write PART FINAL   makes the temporary PART (and its folder) and holds it open
//                                    for writing as a run writing a frame does, then renames it
//                                    to FINAL through its handle; the status says whether it
//                                    could (0) or not (3), as a run on another machine would
//                                    find its temporary.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

namespace {

void WaitForEndOfInput() {
    char buffer[64];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
}

void SayHeld() {
    std::puts("held");
    std::fflush(stdout);
}

bool RenameOpen(HANDLE file, const char* finalPath) {
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(finalPath, MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH)
        return false;
    const std::wstring target = L"\\??\\" + std::wstring(full, full + length);
    std::vector<unsigned char> info(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(info.data());
    rename->ReplaceIfExists = TRUE;
    rename->FileNameLength = DWORD(target.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, target.data(), rename->FileNameLength);
    return SetFileInformationByHandle(file, FileRenameInfo, info.data(), DWORD(info.size())) != 0;
}

int HoldForWriting(const char* part, const char* finalPath) {
    // Its folder (the work folder) made first, as a run makes it.
    const std::string path(part);
    const size_t slash = path.find_last_of("\\/");
    if (slash != std::string::npos)
        (void)CreateDirectoryA(path.substr(0, slash).c_str(), nullptr);
    HANDLE file = CreateFileA(part, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    static const char kContent[] = "another machine's frame";
    DWORD wrote = 0;
    if (!WriteFile(file, kContent, DWORD(sizeof kContent - 1), &wrote, nullptr)) {
        CloseHandle(file);
        return 1;
    }
    SayHeld();
    WaitForEndOfInput();
    const bool renamed = RenameOpen(file, finalPath);
    CloseHandle(file);
    return renamed ? 0 : 3;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--write") == 0)
        return HoldForWriting(argv[2], argv[3]);
    if (argc != 2)
        return 2;
    HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    SayHeld();
    WaitForEndOfInput();
    CloseHandle(file);
    return 0;
}
