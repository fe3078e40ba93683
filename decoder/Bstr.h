// A BSTR the tool allocated to hand to the library, freed once when its owner goes. The library
// only borrows the strings it is given.
#pragma once

#include <windows.h>

#include <oleauto.h>

class Bstr {
public:
    // Takes text (from SysAllocString*); null, which COM reads as the empty string, is fine.
    explicit Bstr(BSTR text = nullptr) noexcept : text_(text) {}
    ~Bstr() { SysFreeString(text_); } // null frees nothing
    Bstr(Bstr&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    Bstr& operator=(Bstr&&) = delete;

    [[nodiscard]] BSTR Get() const noexcept { return text_; }

private:
    BSTR text_;
};
