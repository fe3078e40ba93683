// Owns one reference to a library object and releases it exactly once. It never calls AddRef:
// the library hands out each object with the one reference the tool owns.
#pragma once

template <class T> class ComRef {
public:
    ComRef() = default;
    explicit ComRef(T* object) : object_(object) {}
    ~ComRef() { Reset(); }
    ComRef(ComRef&& other) noexcept : object_(other.Detach()) {}
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            Reset();
            object_ = other.Detach();
        }
        return *this;
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    // Releases what it holds and hands out the address for a creating call to fill.
    T** Put() {
        Reset();
        return &object_;
    }
    // Gives the reference away (a started job goes to the library) without releasing it.
    T* Detach() {
        T* object = object_;
        object_ = nullptr;
        return object;
    }
    void Reset() {
        if (T* object = Detach())
            object->Release();
    }

private:
    T* object_ = nullptr;
};
