// Stand-in for the decoder library. The loader tests build it three ways (entry point giving a
// factory, entry point giving null, no entry point) and copy it into place under the library's
// file name. It reports what happens to it to the program that loaded it, through that program's
// export RecordFixtureEvent, naming itself by its own file path.
#include <atomic>
#include <string>

#include "decoder/RawApi.h"

namespace {

std::wstring OwnPath() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&OwnPath), &self);
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(self, &path[0], static_cast<DWORD>(path.size())));
    return path;
}

void Record(const wchar_t* what) {
    using RecordFunction = void (*)(const wchar_t*, const wchar_t*);
    FARPROC found = GetProcAddress(GetModuleHandleW(nullptr), "RecordFixtureEvent");
    if (found)
        reinterpret_cast<RecordFunction>(reinterpret_cast<void*>(found))(what, OwnPath().c_str());
}

class Factory final : public IRawFactory {
public:
    Factory() { Record(L"make"); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown))
            return E_NOINTERFACE;
        AddRef();
        *object = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --references;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE CreateCodec(IRawCodec** codec) override {
        if (codec)
            *codec = nullptr;
        return E_NOTIMPL;
    }

private:
    ~Factory() { Record(L"free"); }

    std::atomic<ULONG> references{1};
};

} // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH)
        Record(L"attach");
    // At process exit the host's record may already be destroyed, and nobody reads it any more.
    if (reason == DLL_PROCESS_DETACH && !reserved)
        Record(L"detach");
    return TRUE;
}

#if FIXTURE_HAS_ENTRY
namespace {
std::atomic<int> callersInside{0};
}

extern "C" __declspec(dllexport) IRawFactory* CreateBlackmagicRawFactoryInstance() {
    // A second caller inside at the same time means the loader let it in without its lock; the
    // pause gives such a caller time to arrive.
    if (callersInside.fetch_add(1) != 0)
        Record(L"overlap");
    Record(L"entry");
    Sleep(1);
#if FIXTURE_ENTRY_GIVES_NULL
    IRawFactory* factory = nullptr;
#else
    IRawFactory* factory = new Factory;
#endif
    callersInside.fetch_sub(1);
    return factory;
}
#endif
