// Reads raw2ppm.exe's resources back the way Windows does: the version block that Explorer shows
// and the manifest the loader applies at process start; and its PE headers.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// raw2ppm.exe is built into the same folder as this test.
std::wstring ToolPath() {
    // A return value equal to the buffer's size means the path was cut, so the loop doubles the
    // buffer, from 260 to 520 and so on, and asks again. A failed call returns 0 and ends the
    // loop.
    std::vector<wchar_t> buffer(MAX_PATH);
    DWORD length = 0;
    while ((length = GetModuleFileNameW(nullptr, buffer.data(),
                                        static_cast<DWORD>(buffer.size()))) == buffer.size())
        buffer.resize(buffer.size() * 2);
    std::wstring path(buffer.data(), length);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"raw2ppm.exe";
}

std::wstring Widen(const char* text) {
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

// Reads the version block afresh for each test. When an ASSERT in SetUp fails, gtest skips the
// test body, so Fixed and Text find a filled block.
class VersionResource : public ::testing::Test {
protected:
    void SetUp() override {
        const std::wstring path = ToolPath();
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
        ASSERT_NE(size, 0u) << "no version resource in raw2ppm.exe, error " << GetLastError();
        block.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
    }

    // The result points into block and lives no longer than the fixture. It is null when the root
    // entry is absent or shorter than the structure.
    const VS_FIXEDFILEINFO* Fixed() {
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(block.data(), L"\\", &value, &length) ||
            length < sizeof(VS_FIXEDFILEINFO))
            return nullptr;
        return static_cast<const VS_FIXEDFILEINFO*>(value);
    }

    // A string of the first translation the block lists, as Explorer picks it.
    std::wstring Text(const wchar_t* name) {
        struct Translation {
            WORD language;
            WORD codePage;
        };
        // value and length serve both queries: first the list of translations, then the string
        // itself.
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) ||
            length < sizeof(Translation))
            return L"<no translation>";
        const Translation* first = static_cast<const Translation*>(value);
        // The fixed parts of the key take 25 characters and the closing zero one more, which
        // leaves 38 for name.
        wchar_t key[64];
        // Language and code page are written as four hex digits each: 0x0409 and 0x04b0 give
        // \StringFileInfo\040904b0\FileVersion.
        swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\%ls", first->language, first->codePage,
                 name);
        if (!VerQueryValueW(block.data(), key, &value, &length) || length == 0)
            return L"<missing>";
        return static_cast<const wchar_t*>(value);
    }

    std::vector<char> block;
};

TEST_F(VersionResource, FixedVersionsAreTheProjectVersion) {
    const VS_FIXEDFILEINFO* fixed = Fixed();
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // MAKELONG takes the low word first, so the minor number comes before the major one. Version
    // 1.2.3 gives 0x00010002 here and 0x00030000 in the next line.
    const DWORD high = MAKELONG(RAW2PPM_EXPECTED_MINOR, RAW2PPM_EXPECTED_MAJOR);
    const DWORD low = MAKELONG(0, RAW2PPM_EXPECTED_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST_F(VersionResource, StringsNameTheProductAndItsVersion) {
    const std::wstring version = Widen(RAW2PPM_EXPECTED_VERSION);
    EXPECT_EQ(Text(L"FileVersion"), version);
    EXPECT_EQ(Text(L"ProductVersion"), version);
    EXPECT_EQ(Text(L"ProductName"), L"raw2ppm");
    EXPECT_EQ(Text(L"OriginalFilename"), L"raw2ppm.exe");
    // Only a part of the description is fixed, so its wording can change as long as "PPM" stays in
    // it.
    const std::wstring description = Text(L"FileDescription");
    EXPECT_NE(description.find(L"PPM"), std::wstring::npos) << "FileDescription: " << description;
}

// RT_MANIFEST, spelled wide whatever UNICODE says.
const LPCWSTR kManifestType = MAKEINTRESOURCEW(24);

// count carries the address of an int. Returning TRUE keeps the enumeration going; FALSE would end
// it at the first language.
BOOL CALLBACK CountLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD, LONG_PTR count) {
    ++*reinterpret_cast<int*>(count);
    return TRUE;
}

// A toolchain's own manifest may sit under the same ID in another language, so count both.
BOOL CALLBACK CountNameAndLanguages(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR counts) {
    // Element 0 counts names and element 1 counts languages summed over the names: one name
    // present in two languages gives {1, 2}.
    int* const namesAndLanguages = reinterpret_cast<int*>(counts);
    ++namesAndLanguages[0];
    EnumResourceLanguagesW(module, type, name, CountLanguage,
                           reinterpret_cast<LONG_PTR>(&namesAndLanguages[1]));
    return TRUE;
}

// Maps raw2ppm.exe for its resources only, so none of its code runs and its imports are not
// loaded. TearDown runs even after a failed SetUp, hence its null check.
class Manifest : public ::testing::Test {
protected:
    void SetUp() override {
        module = LoadLibraryExW(ToolPath().c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << "cannot map raw2ppm.exe, error " << GetLastError();
    }
    void TearDown() override {
        if (module != nullptr)
            FreeLibrary(module);
    }
    // ID 1 is the manifest the loader applies to an executable; empty when there is none.
    std::string ProcessManifest() {
        // Each step hands a null on to the next. The bytes belong to the module and need not end
        // in a zero, so they are copied with their explicit size before TearDown frees the module.
        HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), kManifestType);
        HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
        const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
        return bytes ? std::string(bytes, SizeofResource(module, found)) : std::string();
    }

    HMODULE module = nullptr;
};

TEST_F(Manifest, ExactlyOneManifestResource) {
    // With no manifest at all the callback is not called, both counts stay 0 and both expectations
    // fail.
    int namesAndLanguages[2] = {0, 0};
    EnumResourceNamesW(module, kManifestType, CountNameAndLanguages,
                       reinterpret_cast<LONG_PTR>(namesAndLanguages));
    EXPECT_EQ(namesAndLanguages[0], 1) << "manifest resource names";
    EXPECT_EQ(namesAndLanguages[1], 1) << "manifest resource languages";
}

TEST_F(Manifest, ProcessManifestSetsUtf8AndSupportsWindows10) {
    // The manifest is compared as text and not as XML: another order of attributes or a line break
    // inside an element fails the test even where the meaning is the same.
    const std::string text = ProcessManifest();
    const std::string codePage =
        "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8"
        "</activeCodePage>";
    EXPECT_NE(text.find(codePage), std::string::npos) << text;
    EXPECT_NE(text.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"),
              std::string::npos)
        << text;
}

TEST_F(Manifest, ProcessManifestIsLongPathAware) {
    const std::string text = ProcessManifest();
    EXPECT_NE(text.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                        "WindowsSettings\">true</longPathAware>"),
              std::string::npos)
        << text;
}

// The exe's PE headers as the file holds them, read without the system's loader.
class PeHeaders : public ::testing::Test {
protected:
    // Each check makes the next read possible: the DOS header must fit before it is copied, and
    // the NT headers must fit at e_lfanew before they are.
    void SetUp() override {
        std::ifstream file(std::filesystem::path(ToolPath()), std::ios::binary);
        ASSERT_TRUE(file) << "cannot read raw2ppm.exe";
        image.assign(std::istreambuf_iterator<char>(file), {});
        IMAGE_DOS_HEADER dos{};
        ASSERT_GE(image.size(), sizeof(dos));
        std::memcpy(&dos, image.data(), sizeof(dos));
        ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
        // e_lfanew is signed; a negative value would turn into a huge size_t in the sum below.
        ASSERT_GT(dos.e_lfanew, 0);
        ASSERT_GE(image.size(), static_cast<size_t>(dos.e_lfanew) + sizeof(nt));
        std::memcpy(&nt, image.data() + dos.e_lfanew, sizeof(nt));
        ASSERT_EQ(nt.Signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));
        // nt has the 64-bit layout, and the optional header of a 32-bit image places its fields
        // differently, so the tests may read nt only after these two checks.
        ASSERT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
        ASSERT_EQ(nt.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    }

    std::vector<char> image;
    IMAGE_NT_HEADERS64 nt{};
};

TEST_F(PeHeaders, KeepAddressSpaceRandomisationAndDataExecutionPrevention) {
    const WORD flags = nt.OptionalHeader.DllCharacteristics;
    EXPECT_TRUE(flags & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE) << "no ASLR";
    EXPECT_TRUE(flags & IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA) << "no 64-bit ASLR";
    EXPECT_TRUE(flags & IMAGE_DLLCHARACTERISTICS_NX_COMPAT) << "no DEP";
}

// Without relocations the loader cannot move the image, whatever DYNAMIC_BASE says.
TEST_F(PeHeaders, KeepTheRelocationsThatLetTheImageMove) {
    EXPECT_FALSE(nt.FileHeader.Characteristics & IMAGE_FILE_RELOCS_STRIPPED);
    // The directory count is compared with an index: base relocations are entry 5, so there must
    // be at least six entries before that one means anything.
    ASSERT_GT(nt.OptionalHeader.NumberOfRvaAndSizes,
              static_cast<DWORD>(IMAGE_DIRECTORY_ENTRY_BASERELOC));
    EXPECT_GT(nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size, 0u);
}

} // namespace
