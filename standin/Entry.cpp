// The library's exported entry point, and the report of a run that never released its factory.
#include <string>

#include <windows.h>

#include "standin/ClipFile.h"
#include "standin/Ledger.h"
#include "standin/Objects.h"

#ifndef STANDIN_NO_ENTRY
namespace {

// RAW2PPM_STANDIN_FAULT chooses a failure before any clip exists, e.g. "entry-null" or
// "create-codec 0x80004005".
bool EnvironmentFault(standin::Fault& fault) {
    char buffer[256];
    DWORD length = GetEnvironmentVariableA("RAW2PPM_STANDIN_FAULT", buffer, sizeof buffer);
    return length > 0 && length < sizeof buffer &&
           standin::ParseFault(std::string(buffer, length), fault);
}

} // namespace

extern "C" __declspec(dllexport) void* CreateBlackmagicRawFactoryInstance() {
    standin::TheLedger().EntryCalled();
    standin::Fault fault;
    bool hasFault = EnvironmentFault(fault);
    if (hasFault && fault.name == "entry-null")
        return nullptr;
    return standin::CreateFactory(hasFault ? &fault : nullptr);
}
#endif

// A run whose factory was never released (or never made) still leaves its report. Other threads
// are gone by now, so the ledger's lock is only tried, never waited for.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && !standin::TheLedger().ReportWritten())
        standin::TheLedger().TryWriteReport(reserved ? "process-exit" : "unload");
    return TRUE;
}
