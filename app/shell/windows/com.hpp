#pragma once
// Small COM helpers for the host: an owning interface pointer, a handler object whose Invoke calls
// a C++ function, and strings that the callee hands back for the caller to free.

#include "platform/win32.hpp"
// clang-format off
#include <objbase.h>
#include <unknwn.h>
// clang-format on

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "platform/windows_paths.hpp"

namespace brindlow::shell::com {

// Owns one reference of an interface pointer.
template <typename T>
class Ptr {
  public:
    Ptr() = default;
    // Takes over a reference the caller already owns.
    static Ptr adopt(T* raw) {
        Ptr p;
        p.raw_ = raw;
        return p;
    }
    Ptr(const Ptr& other) : raw_(other.raw_) {
        if (raw_) raw_->AddRef();
    }
    Ptr(Ptr&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
    Ptr& operator=(Ptr other) noexcept {
        std::swap(raw_, other.raw_);
        return *this;
    }
    ~Ptr() { reset(); }

    // Shares a pointer the caller does not own.
    static Ptr share(T* raw) {
        if (raw) raw->AddRef();
        return adopt(raw);
    }

    void reset() {
        if (raw_) std::exchange(raw_, nullptr)->Release();
    }
    T* get() const { return raw_; }
    T* operator->() const { return raw_; }
    explicit operator bool() const { return raw_ != nullptr; }
    // For out parameters: releases what is held and hands the slot over.
    T** put() {
        reset();
        return &raw_;
    }

  private:
    T* raw_ = nullptr;
};

template <typename Interface, typename Signature>
class Handler;

// A COM object is destroyed by its own Release, never through a base pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// An object of one interface, alive while it has references; it answers IUnknown and `iid`.
template <typename Interface>
class Object : public Interface {
  public:
    explicit Object(const GUID& iid) : iid_(iid) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, iid_)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

  protected:
    virtual ~Object() = default;

  private:
    std::atomic<ULONG> refs_{1};
    GUID iid_;
};

// A handler object of `Interface` (an IUnknown with one Invoke at slot 3) calling `fn`.
template <typename Interface, typename... Args>
class Handler<Interface, HRESULT(Args...)> final : public Object<Interface> {
  public:
    Handler(const GUID& iid, std::function<HRESULT(Args...)> fn)
        : Object<Interface>(iid), fn_(std::move(fn)) {}

    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        // An exception must never cross into the runtime's frames.
        try {
            return fn_(args...);
        } catch (...) {
            return E_FAIL;
        }
    }

  private:
    std::function<HRESULT(Args...)> fn_;
};

#pragma GCC diagnostic pop

template <typename Interface, typename Signature, typename Fn>
Ptr<Interface> make_handler(const GUID& iid, Fn fn) {
    return Ptr<Interface>::adopt(new Handler<Interface, Signature>(iid, std::move(fn)));
}

// A string the callee allocated with CoTaskMemAlloc, as UTF-8; empty when the call failed.
template <typename Getter>
std::string take_string(Getter get) {
    LPWSTR raw = nullptr;
    if (FAILED(get(&raw)) || raw == nullptr) return {};
    const std::wstring_view wide(raw);
    auto text = platform::utf16_to_utf8(std::u16string_view(
                                            reinterpret_cast<const char16_t*>(wide.data()),
                                            wide.size()),
                                        false);
    ::CoTaskMemFree(raw);
    return text.value_or(std::string());
}

inline std::wstring wide(std::string_view utf8) {
    const std::u16string text = platform::utf8_to_utf16(utf8);
    return std::wstring(text.begin(), text.end());
}

inline std::string narrow(std::wstring_view text) {
    return platform::utf16_to_utf8(
               std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()),
               false)
        .value_or(std::string());
}

}  // namespace brindlow::shell::com
