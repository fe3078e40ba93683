// Linked into a library build so that it imports raw2ppm_companion.dll by name: a call at load
// time keeps the import, and the library fails to load where the companion is not found.
extern "C" __declspec(dllimport) int CompanionStart();

namespace {
[[maybe_unused]] const int companionStarted = CompanionStart();
}
