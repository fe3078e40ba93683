// Small owners of the system's file and search handles: each closes its handle when it goes out of
// scope, so that no early return leaks one.
#pragma once

#include <utility>

#include <windows.h>

// A handle of CreateFileW (INVALID_HANDLE_VALUE: none). The destructor's close is not checked:
// a file whose close may lose a write calls Close() and looks at its result.
class UniqueFile {
public:
    explicit UniqueFile(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~UniqueFile() { (void)Close(); }
    UniqueFile(UniqueFile&& other) noexcept : handle_(other.Release()) {}
    UniqueFile& operator=(UniqueFile&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }

    [[nodiscard]] HANDLE Get() const { return handle_; }
    [[nodiscard]] explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Gives up the handle without closing it.
    [[nodiscard]] HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
    // Closes the handle now; false with GetLastError's reason when the close failed.
    [[nodiscard]] bool Close() {
        return handle_ == INVALID_HANDLE_VALUE || CloseHandle(Release()) != 0;
    }

private:
    HANDLE handle_;
};

// A handle of FindFirstFileW (INVALID_HANDLE_VALUE: none), closed with FindClose.
class UniqueFind {
public:
    explicit UniqueFind(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~UniqueFind() {
        if (handle_ != INVALID_HANDLE_VALUE)
            (void)FindClose(handle_); // a search only reads: nothing to lose
    }
    UniqueFind(const UniqueFind&) = delete;
    UniqueFind& operator=(const UniqueFind&) = delete;

    [[nodiscard]] HANDLE Get() const { return handle_; }
    [[nodiscard]] explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};
