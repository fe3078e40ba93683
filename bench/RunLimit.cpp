// The limit of a whole run into files: the files raw2ppm writes from a `fast` stand-in clip (same
// names f_00001.ppm..., same bytes: every frame is the stand-in's image of frame 0), each made
// with as few calls as the system allows, on as many threads as the library's workers. Usage:
//   run_limit <folder> <width> <height> <frames> <threads>
//             plain|rename-open|rename-open-work-folder|rename-closed
// plain:         CreateFileW, one WriteFile, CloseHandle.
// rename-open:   the same under <name>.part, renamed over <name> through the open handle before
//                CloseHandle: the least a writer pays whose files are complete under their names.
// rename-open-work-folder: the same with <name>.part in <folder>\.raw2ppm (made first, removed
//                at the end), where the tool makes its temporary files.
// rename-closed: the same, closed first, then MoveFileExW over <name>.
// Exits 0 once every file is written, 1 on the first failure.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class Mode { Plain, RenameOpen, RenameOpenWorkFolder, RenameClosed };

constexpr wchar_t kWorkFolder[] = L"\\.raw2ppm";

// Where the file is written before it takes its name.
std::wstring WrittenAs(Mode mode, const std::wstring& path) {
    if (mode == Mode::Plain)
        return path;
    if (mode != Mode::RenameOpenWorkFolder)
        return path + L".part";
    const size_t slash = path.find_last_of(L'\\');
    return path.substr(0, slash) + kWorkFolder + path.substr(slash) + L".part";
}

// The stand-in's image of frame 0 (standin/README.md) as a P6 file: R = G = 0, B = 7x + 13y.
std::vector<uint8_t> EncodeStandinFrame(uint32_t width, uint32_t height) {
    char header[64];
    const int length = std::snprintf(header, sizeof header, "P6\n%u %u\n255\n", width, height);
    std::vector<uint8_t> file(header, header + length);
    file.reserve(file.size() + size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            file.push_back(0);
            file.push_back(0);
            file.push_back(uint8_t(uint64_t{7} * x + uint64_t{13} * y));
        }
    }
    return file;
}

std::wstring FramePath(const std::wstring& folder, unsigned number) {
    wchar_t name[32];
    std::swprintf(name, 32, L"\\f_%05u.ppm", number);
    return folder + name;
}

bool WriteAll(HANDLE file, const std::vector<uint8_t>& bytes) {
    DWORD written = 0;
    return WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

bool RenameOpen(HANDLE file, const std::wstring& target) {
    std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = DWORD(target.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, target.data(), rename->FileNameLength);
    return SetFileInformationByHandle(file, FileRenameInfo, rename, DWORD(buffer.size())) != 0;
}

bool WriteOne(Mode mode, const std::wstring& path, const std::vector<uint8_t>& bytes) {
    const std::wstring written = WrittenAs(mode, path);
    const bool renameOpen = mode == Mode::RenameOpen || mode == Mode::RenameOpenWorkFolder;
    const DWORD access = renameOpen ? GENERIC_WRITE | DELETE : GENERIC_WRITE;
    HANDLE file = CreateFileW(written.c_str(), access, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool complete = WriteAll(file, bytes);
    if (renameOpen)
        complete = complete && RenameOpen(file, path);
    complete = CloseHandle(file) && complete;
    if (mode == Mode::RenameClosed)
        complete =
            complete && MoveFileExW(written.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    return complete;
}

[[noreturn]] void Usage() {
    std::fprintf(stderr, "usage: run_limit <folder> <width> <height> <frames> <threads> "
                         "plain|rename-open|rename-open-work-folder|rename-closed\n");
    std::exit(2);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 7)
        Usage();
    const std::wstring folder = argv[1];
    const uint32_t width = uint32_t(std::wcstoul(argv[2], nullptr, 10));
    const uint32_t height = uint32_t(std::wcstoul(argv[3], nullptr, 10));
    const unsigned frames = unsigned(std::wcstoul(argv[4], nullptr, 10));
    const unsigned threads = unsigned(std::wcstoul(argv[5], nullptr, 10));
    const std::wstring modeName = argv[6];
    Mode mode = Mode::Plain;
    if (modeName == L"rename-open")
        mode = Mode::RenameOpen;
    else if (modeName == L"rename-open-work-folder")
        mode = Mode::RenameOpenWorkFolder;
    else if (modeName == L"rename-closed")
        mode = Mode::RenameClosed;
    else if (modeName != L"plain")
        Usage();
    if (width == 0 || height == 0 || frames == 0 || threads == 0 || frames > 99999)
        Usage();

    const std::vector<uint8_t> bytes = EncodeStandinFrame(width, height);
    const std::wstring workFolder = folder + kWorkFolder;
    if (mode == Mode::RenameOpenWorkFolder && !CreateDirectoryW(workFolder.c_str(), nullptr)) {
        std::fprintf(stderr, "run_limit: cannot make the work folder (%lu)\n", GetLastError());
        return 1;
    }
    std::atomic<unsigned> next{1};
    std::atomic<bool> failed{false};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (unsigned n = next++; n <= frames && !failed; n = next++) {
                if (!WriteOne(mode, FramePath(folder, n), bytes)) {
                    std::fprintf(stderr, "run_limit: frame %u failed (%lu)\n", n, GetLastError());
                    failed = true;
                }
            }
        });
    }
    for (std::thread& thread : pool)
        thread.join();
    if (mode == Mode::RenameOpenWorkFolder && !RemoveDirectoryW(workFolder.c_str()))
        failed = true;
    return failed ? 1 : 0;
}
