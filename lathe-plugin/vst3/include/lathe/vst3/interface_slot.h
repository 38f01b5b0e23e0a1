#pragma once
// How our objects hand out VST3 interface pointers: an object that implements
// several interfaces holds one slot per interface, each the table a host calls
// through followed by the object it belongs to, and each table slot holds a
// thunk that finds the object and calls its member function.

#include <atomic>
#include <cstdint>
#include <initializer_list>

#include "lathe/vst3/abi.h"

namespace lathe::vst3 {

// One interface an object answers queryInterface for.
struct Answer {
    const Tuid& iid;
    void* pointer;
};

// queryInterface over an object's answers: `*obj` receives the pointer for
// `iid` (null when there is none) and the result says which; the caller adds
// the reference on success.
inline TResult find_interface(const char* iid, void** obj, std::initializer_list<Answer> answers) noexcept {
    if (obj == nullptr) return invalid_argument;
    *obj = nullptr;
    if (iid == nullptr) return invalid_argument;
    for (const Answer& answer : answers) {
        if (same_tuid(iid, answer.iid)) {
            *obj = answer.pointer;
            return result_ok;
        }
    }
    return no_interface;
}

template <class Owner>
struct Slot {
    const void* table;
    Owner* owner;

    static Owner& owner_of(void* self) noexcept { return *static_cast<Slot*>(self)->owner; }
};

// Thunk<&Owner::method>::call is the plain function a table slot holds;
// nothing may leave it by exception, so the member functions are noexcept.
template <auto Method>
struct Thunk;

template <class Owner, class R, class... Args, R (Owner::*Method)(Args...) noexcept>
struct Thunk<Method> {
    static R call(void* self, Args... args) noexcept { return (Slot<Owner>::owner_of(self).*Method)(args...); }
};

// The part every table starts with: each of an object's interface pointers
// answers queryInterface, addRef and release for the whole object.
template <class Owner>
inline constexpr UnknownTable unknown_table_of{
    .query_interface = Thunk<&Owner::query_interface>::call,
    .add_ref = Thunk<&Owner::add_ref>::call,
    .release = Thunk<&Owner::release>::call,
};

// The references hosts hold to one of our objects, one from its creation on;
// the object deletes itself when the last one is released.
class References {
public:
    std::uint32_t add() noexcept { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    template <class Owner>
    std::uint32_t release(Owner* owner) noexcept {
        const std::uint32_t left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete owner;
        return left;
    }

private:
    std::atomic<std::uint32_t> count_{1};
};

}  // namespace lathe::vst3
