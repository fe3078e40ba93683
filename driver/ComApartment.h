// The calling thread in COM's multithreaded apartment for the owner's lifetime: entered when it is
// made, left when it goes, and left only when it was entered.
#pragma once

#include <objbase.h>

class ComApartment {
public:
    ComApartment() noexcept : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComApartment() {
        if (Entered())
            CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    // Judged by its sign: S_FALSE (already in this apartment) counts, and must be left too.
    [[nodiscard]] bool Entered() const noexcept { return SUCCEEDED(result_); }

private:
    const HRESULT result_;
};
