#pragma once
// Small COM helpers over the declarations of com.hpp: an owning reference, the
// strings that the runtime hands out, and callback objects made from functions.

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "shell/win32/webview2/com.hpp"

namespace mirvak::shell::webview2 {

// Holds one reference; released when dropped.
template <class I>
class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller owns.
    static Ref adopt(I* object) {
        Ref ref;
        ref.object_ = object;
        return ref;
    }
    // Adds a reference of its own.
    static Ref share(I* object) {
        if (object != nullptr) {
            add_ref(object);
        }
        return adopt(object);
    }
    Ref(const Ref& other) : Ref(share(other.object_)) {}
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() { reset(); }

    void reset() {
        if (I* object = std::exchange(object_, nullptr)) {
            release(object);
        }
    }
    I* get() const { return object_; }
    I* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // For out-parameters: drops what is held and lends the slot.
    I** put() {
        reset();
        return &object_;
    }

private:
    I* object_ = nullptr;
};

// Takes over a string the runtime allocated (CoTaskMemAlloc) and frees it.
std::wstring take_string(LPWSTR text);

template <class Vtbl>
struct HandlerTraits;
template <class I, class... Args>
struct HandlerTraits<HandlerVtbl<I, Args...>> {
    using Function = std::function<HRESULT(Args...)>;

    struct Object {
        I self;
        std::atomic<ULONG> refs{1};
        Function function;

        static Object* of(I* self) { return reinterpret_cast<Object*>(self); }
        static HRESULT STDMETHODCALLTYPE query(I* self, REFIID iid, void** out) {
            if (out == nullptr) {
                return E_POINTER;
            }
            if (iid == IID_IUnknown || iid == I::iid) {
                *out = self;
                add(self);
                return S_OK;
            }
            *out = nullptr;
            return E_NOINTERFACE;
        }
        static ULONG STDMETHODCALLTYPE add(I* self) { return ++of(self)->refs; }
        static ULONG STDMETHODCALLTYPE drop(I* self) {
            const ULONG left = --of(self)->refs;
            if (left == 0) {
                delete of(self);
            }
            return left;
        }
        static HRESULT STDMETHODCALLTYPE invoke(I* self, Args... args) {
            return of(self)->function(args...);
        }
        static constexpr HandlerVtbl<I, Args...> table = {{&query, &add, &drop}, &invoke};
    };
};

// A callback object of the interface I running the function; the caller owns
// its one reference.
template <class I>
Ref<I> make_handler(typename HandlerTraits<typename I::Vtbl>::Function function) {
    using Object = typename HandlerTraits<typename I::Vtbl>::Object;
    auto* object = new Object{I{&Object::table}, {}, std::move(function)};
    object->refs = 1;
    return Ref<I>::adopt(&object->self);
}

}  // namespace mirvak::shell::webview2
