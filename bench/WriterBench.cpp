// Times raw2ppm's PPM writer next to baselines writing the same bytes into the same folder: the
// limit (the whole file encoded beforehand, one fwrite per file), one 3-byte fwrite per pixel,
// the writer of release 1.0 (stdio, 48 KiB chunks, SSE2 packing, no temporary name) and that of
// release 1.1 (its path looked at per file, path.part closed, then moved over path). Each figure
// is the median over the repetitions; the methods take turns within each repetition so that they
// share the machine's noise. Prints one tab-separated line per figure:
//   single  <W>x<H>  <method>  <ms per file>  <MB/s>
// where single also times read_source, reading every cell once without writing anything (the
// part of the writer's cost that no write call can save: limit + read_source is the floor), and
// rename, a MoveFileEx of a finished temporary file over its name on its own.
//   floor   <W>x<H>  <writer ms per file>  <floor ms per file>  <ratio>  <lowest>  <highest>
// where only the writer, the limit and read_source take turns, and each repetition gives its own
// writer ÷ (limit + read_source) from batches timed one after the other: the ratio is the median
// of those, with their spread, so that a load that comes and goes between repetitions moves both
// sides of a ratio rather than one.
//   threads <W>x<H>  <threads>  <method>  <files/s>  <MB/s>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "output/PackRgb.h"
#include "output/PpmTarget.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> cells;   // RGBA, as the library hands an image over
    std::vector<uint8_t> encoded; // the same image as a complete P6 file
    size_t headerLength = 0;
};

// Pseudo-random cells, so that nothing downstream can profit from repeated bytes.
Image MakeImage(uint32_t width, uint32_t height, uint32_t seed) {
    Image image;
    image.width = width;
    image.height = height;
    const size_t pixels = size_t(width) * height;
    image.cells.resize(pixels * 4);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& byte : image.cells) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = uint8_t(state >> 8);
    }
    char header[64];
    int length = std::snprintf(header, sizeof header, "P6\n%u %u\n255\n", width, height);
    image.headerLength = size_t(length);
    image.encoded.resize(image.headerLength + pixels * 3);
    std::memcpy(image.encoded.data(), header, image.headerLength);
    uint8_t* out = image.encoded.data() + image.headerLength;
    for (size_t i = 0; i < pixels; ++i) {
        out[3 * i] = image.cells[4 * i];
        out[3 * i + 1] = image.cells[4 * i + 1];
        out[3 * i + 2] = image.cells[4 * i + 2];
    }
    return image;
}

enum class Method { Writer, Limit, PerPixel, ReadSource, Stdio, Rename, Writer11 };

const char* MethodName(Method method) {
    switch (method) {
    case Method::Writer:
        return "writer";
    case Method::Limit:
        return "limit";
    case Method::PerPixel:
        return "per_pixel";
    case Method::Stdio:
        return "stdio_1_0";
    case Method::Rename:
        return "rename";
    case Method::Writer11:
        return "writer_1_1";
    default:
        return "read_source";
    }
}

std::atomic<uint64_t> sourceSum{0}; // keeps the reads from being optimised away

bool ReadSource(const Image& image) {
    uint64_t sum = 0;
    const size_t words = image.cells.size() / 8;
    for (size_t i = 0; i < words; ++i) {
        uint64_t word;
        std::memcpy(&word, image.cells.data() + 8 * i, 8);
        sum += word;
    }
    sourceSum += sum;
    return true;
}

bool WriteLimit(const std::string& path, const Image& image) {
    FILE* file = nullptr;
    if (fopen_s(&file, path.c_str(), "wb") != 0 || !file)
        return false;
    const size_t size = image.encoded.size();
    bool complete = std::fwrite(image.encoded.data(), 1, size, file) == size;
    std::fclose(file);
    return complete;
}

bool WritePerPixel(const std::string& path, const Image& image) {
    FILE* file = nullptr;
    if (fopen_s(&file, path.c_str(), "wb") != 0 || !file)
        return false;
    bool complete =
        std::fwrite(image.encoded.data(), 1, image.headerLength, file) == image.headerLength;
    const uint8_t* cell = image.cells.data();
    const uint8_t* end = cell + image.cells.size();
    for (; complete && cell != end; cell += 4)
        complete = std::fwrite(cell, 1, 3, file) == 3;
    std::fclose(file);
    return complete;
}

// The writer of release 1.0, kept as it was: header sent and flushed on its own, then 48 KiB
// chunks packed with SSE2 through the stream, fclose's result not examined.
bool WriteStdio(const std::string& path, const Image& image) {
    constexpr size_t kChunkPixels = 16384;
    FILE* file = nullptr;
    if (fopen_s(&file, path.c_str(), "wb") != 0 || !file)
        return false;
    bool complete =
        std::fwrite(image.encoded.data(), 1, image.headerLength, file) == image.headerLength &&
        std::fflush(file) == 0;
    uint8_t chunk[kChunkPixels * 3 + kPackSlack];
    const uint8_t* cells = image.cells.data();
    size_t left = image.cells.size() / 4;
    while (complete && left > 0) {
        size_t pixels = std::min(left, kChunkPixels);
        packing::PackSse2(cells, chunk, pixels);
        complete = std::fwrite(chunk, 1, pixels * 3, file) == pixels * 3;
        cells += pixels * 4;
        left -= pixels;
    }
    std::fclose(file);
    return complete;
}

// The rename alone: path.part, made beforehand, moved over path as the writer does it.
bool Rename(const std::string& path) {
    return MoveFileExA((path + ".part").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// The writer of release 1.1: the final path looked at per file (made absolute, its attributes
// read), then path.part written, its size confirmed, closed and moved over path.
bool WriteCloseThenMove(const std::string& path, const Image& image) {
    const std::wstring wide(path.begin(), path.end()); // the bench's paths are ASCII
    wchar_t full[MAX_PATH];
    if (GetFullPathNameW(wide.c_str(), MAX_PATH, full, nullptr) == 0)
        return false;
    if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES)
        return false; // each batch starts without its files
    const std::wstring part = wide + L".part";
    HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool complete = WritePpm(file, image.width, image.height, image.cells.data()).complete;
    LARGE_INTEGER size = {};
    complete =
        complete && GetFileSizeEx(file, &size) && uint64_t(size.QuadPart) == image.encoded.size();
    complete = CloseHandle(file) && complete;
    return complete && MoveFileExW(part.c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// The files of one batch: their paths, their names in the folder, and the folder as the tool's
// writer takes it, once per run.
struct Files {
    PpmTarget folder;
    std::vector<std::string> names;
    std::vector<std::string> paths;
};

bool WriteOne(Method method, const Files& files, size_t index, const Image& image) {
    const std::string& path = files.paths[index];
    switch (method) {
    case Method::Writer:
        return files.folder.Write(files.names[index], image.width, image.height, image.cells.data())
            .complete;
    case Method::Limit:
        return WriteLimit(path, image);
    case Method::PerPixel:
        return WritePerPixel(path, image);
    case Method::Stdio:
        return WriteStdio(path, image);
    case Method::Rename:
        return Rename(path);
    case Method::Writer11:
        return WriteCloseThenMove(path, image);
    default:
        return ReadSource(image);
    }
}

[[noreturn]] void Die(const std::string& message) {
    std::fprintf(stderr, "writer_bench: %s\n", message.c_str());
    std::exit(1);
}

Files FilesIn(const std::string& folder, const std::string& prefix, size_t count) {
    Files files{PpmTarget::Folder(folder), {}, {}};
    for (size_t i = 0; i < count; ++i) {
        files.names.push_back(prefix + std::to_string(i) + ".ppm");
        files.paths.push_back(folder + '\\' + files.names.back());
    }
    return files;
}

void DeleteFiles(const Files& files) {
    for (const std::string& path : files.paths)
        DeleteFileA(path.c_str());
}

// What each timed batch starts from: no file under any of its names, and for the rename a finished
// temporary file beside each.
void Prepare(Method method, const Image& image, const Files& files) {
    DeleteFiles(files);
    if (method != Method::Rename)
        return;
    for (const std::string& path : files.paths) {
        FILE* file = nullptr;
        if (fopen_s(&file, (path + ".part").c_str(), "wb") != 0 || !file)
            Die("cannot prepare " + path + ".part");
        bool written = std::fwrite(image.encoded.data(), 1, image.encoded.size(), file) ==
                       image.encoded.size();
        if (std::fclose(file) != 0 || !written)
            Die("cannot prepare " + path + ".part");
    }
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Seconds(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

// Writes each path once, into files that do not exist yet (deleted beforehand, untimed).
double TimeBatch(Method method, const Image& image, const Files& files) {
    Prepare(method, image, files);
    Clock::time_point start = Clock::now();
    for (size_t i = 0; i < files.paths.size(); ++i) {
        if (!WriteOne(method, files, i, image))
            Die("cannot write " + files.paths[i]);
    }
    return Seconds(start, Clock::now());
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* file = nullptr;
    if (fopen_s(&file, path.c_str(), "rb") != 0 || !file)
        return bytes;
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    return bytes;
}

// Every method must produce exactly the bytes that are being compared.
void CheckSameBytes(const std::string& folder, const Image& image) {
    const Method methods[] = {Method::Writer, Method::Limit, Method::PerPixel, Method::Stdio,
                              Method::Writer11};
    for (Method method : methods) {
        const Files files = FilesIn(folder, "check_", 1);
        TimeBatch(method, image, files);
        if (ReadFile(files.paths[0]) != image.encoded)
            Die(std::string(MethodName(method)) + " wrote other bytes than the P6 encoding");
        DeleteFiles(files);
    }
}

std::string SizeName(const Image& image) {
    return std::to_string(image.width) + "x" + std::to_string(image.height);
}

double MegabytesPerSecond(double bytes, double seconds) { return bytes / seconds / 1e6; }

// About 48 MB per batch, at least 4 files.
size_t FilesPerBatch(const Image& image) {
    return std::max<size_t>(4, size_t(48e6 / double(image.encoded.size())));
}

void RunSingle(const std::string& folder, int repetitions, uint32_t width, uint32_t height) {
    const Image image = MakeImage(width, height, 1);
    CheckSameBytes(folder, image);
    const Files files = FilesIn(folder, "single_", FilesPerBatch(image));
    const Method methods[] = {Method::Writer, Method::Limit,  Method::PerPixel, Method::ReadSource,
                              Method::Stdio,  Method::Rename, Method::Writer11};
    constexpr int kMethods = int(sizeof methods / sizeof methods[0]);
    std::vector<double> perFile[kMethods];
    for (int rep = 0; rep < repetitions; ++rep) {
        for (int turn = 0; turn < kMethods; ++turn) {
            int m = (rep + turn) % kMethods;
            perFile[m].push_back(TimeBatch(methods[m], image, files) / double(files.paths.size()));
        }
    }
    DeleteFiles(files);
    for (int m = 0; m < kMethods; ++m) {
        double seconds = Median(perFile[m]);
        std::printf("single\t%s\t%s\t%.4f\t%.1f\n", SizeName(image).c_str(), MethodName(methods[m]),
                    seconds * 1e3, MegabytesPerSecond(double(image.encoded.size()), seconds));
        std::fflush(stdout);
    }
}

void RunFloor(const std::string& folder, int repetitions, uint32_t width, uint32_t height) {
    const Image image = MakeImage(width, height, 1);
    CheckSameBytes(folder, image);
    const Files files = FilesIn(folder, "floor_", FilesPerBatch(image));
    const Method methods[] = {Method::Writer, Method::Limit, Method::ReadSource};
    constexpr int kMethods = int(sizeof methods / sizeof methods[0]);
    std::vector<double> perFile[kMethods];
    std::vector<double> ratios;
    for (int rep = 0; rep < repetitions; ++rep) {
        for (int turn = 0; turn < kMethods; ++turn) {
            int m = (rep + turn) % kMethods;
            perFile[m].push_back(TimeBatch(methods[m], image, files) / double(files.paths.size()));
        }
        ratios.push_back(perFile[0].back() / (perFile[1].back() + perFile[2].back()));
    }
    DeleteFiles(files);
    std::printf("floor\t%s\t%.4f\t%.4f\t%.3f\t%.3f\t%.3f\n", SizeName(image).c_str(),
                Median(perFile[0]) * 1e3, (Median(perFile[1]) + Median(perFile[2])) * 1e3,
                Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    std::fflush(stdout);
}

// Starts the first `threads` writers, each with its own image and files, then releases them
// together; the time runs until the last one is done.
double TimeThreads(Method method, size_t threads, const std::vector<Image>& images,
                   const std::vector<Files>& files) {
    for (size_t t = 0; t < threads; ++t)
        DeleteFiles(files[t]);
    std::atomic<bool> go{false};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (size_t i = 0; i < files[t].paths.size(); ++i) {
                if (!WriteOne(method, files[t], i, images[t]))
                    failed = true;
            }
        });
    }
    Clock::time_point start = Clock::now();
    go = true;
    for (std::thread& worker : workers)
        worker.join();
    double seconds = Seconds(start, Clock::now());
    if (failed)
        Die("a threaded batch did not complete every file");
    return seconds;
}

void RunThreads(const std::string& folder, int repetitions, uint32_t width, uint32_t height,
                size_t filesPerThread) {
    const size_t counts[] = {1, 2, 4, 8, 16};
    std::vector<Image> images;
    std::vector<Files> files;
    for (size_t t = 0; t < 16; ++t) {
        images.push_back(MakeImage(width, height, uint32_t(t + 1)));
        files.push_back(FilesIn(folder, "t" + std::to_string(t) + "_", filesPerThread));
    }
    const Method methods[] = {Method::Writer, Method::Limit, Method::ReadSource, Method::Stdio,
                              Method::Writer11};
    constexpr int kMethods = int(sizeof methods / sizeof methods[0]);
    for (size_t threads : counts) {
        std::vector<double> times[kMethods];
        for (int rep = 0; rep < repetitions; ++rep) {
            for (int turn = 0; turn < kMethods; ++turn) {
                int m = (rep + turn) % kMethods;
                times[m].push_back(TimeThreads(methods[m], threads, images, files));
            }
        }
        const double files = double(threads * filesPerThread);
        for (int m = 0; m < kMethods; ++m) {
            double seconds = Median(times[m]);
            std::printf("threads\t%s\t%zu\t%s\t%.2f\t%.1f\n", SizeName(images[0]).c_str(), threads,
                        MethodName(methods[m]), files / seconds,
                        MegabytesPerSecond(files * double(images[0].encoded.size()), seconds));
            std::fflush(stdout);
        }
    }
    for (const Files& own : files)
        DeleteFiles(own);
}

bool ParseSize(const char* text, uint32_t& width, uint32_t& height) {
    unsigned w = 0;
    unsigned h = 0;
    if (std::sscanf(text, "%ux%u", &w, &h) != 2 || w == 0 || h == 0)
        return false;
    width = w;
    height = h;
    return true;
}

int Usage() {
    std::fprintf(stderr, "usage: writer_bench single <folder> <repetitions> <W>x<H>...\n"
                         "       writer_bench floor <folder> <repetitions> <W>x<H>...\n"
                         "       writer_bench threads <folder> <repetitions> <W>x<H> "
                         "<files per thread>\n"
                         "       writer_bench pipe <bytes>   (to standard output)\n");
    return 2;
}

} // namespace

// The pipe's own limit: as many bytes as the stream would send, in the writer's 256 KiB calls,
// to standard output, and nothing else.
int RunPipe(uint64_t bytes) {
    std::vector<uint8_t> chunk(ppm::kChunkPixels * 3, 0x5A);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    for (uint64_t sent = 0; sent < bytes; sent += chunk.size()) {
        size_t size = size_t(std::min<uint64_t>(chunk.size(), bytes - sent));
        if (!WriteAll(out, chunk.data(), size).complete)
            Die("the pipe's reader went away");
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "pipe")
        return RunPipe(std::strtoull(argv[2], nullptr, 10));
    if (argc < 5)
        return Usage();
    const std::string mode = argv[1];
    const std::string folder = argv[2];
    const int repetitions = std::atoi(argv[3]);
    if (repetitions < 1)
        return Usage();
    uint32_t width = 0;
    uint32_t height = 0;
    if (mode == "single" || mode == "floor") {
        for (int i = 4; i < argc; ++i) {
            if (!ParseSize(argv[i], width, height))
                return Usage();
            if (mode == "single")
                RunSingle(folder, repetitions, width, height);
            else
                RunFloor(folder, repetitions, width, height);
        }
        return 0;
    }
    if (mode == "threads" && argc == 6 && ParseSize(argv[4], width, height)) {
        int filesPerThread = std::atoi(argv[5]);
        if (filesPerThread < 1)
            return Usage();
        RunThreads(folder, repetitions, width, height, size_t(filesPerThread));
        return 0;
    }
    return Usage();
}
