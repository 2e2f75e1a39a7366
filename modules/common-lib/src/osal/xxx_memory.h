#pragma once

// Process-wide allocator object, deleter and allocator policies, and the two owning
// pointers of the library: SafePtr (one owner, move-only) and ReferrencePtr
// (shared owners, counted).

#include <new>
#include <utility>

#include "osal/xxx_type_definitions.h"

class BaseMemoryManager {
public:
    virtual ~BaseMemoryManager() = default;

    static BaseMemoryManager& Instance() {
        static BaseMemoryManager instance;
        return instance;
    }

    // A nothrow array of Size bytes, null when memory is short; release with Free.
    void_t* Allocate(size_t Size) { return new (std::nothrow) unsigned char[Size]; }
    void_t Free(void_t* Buffer) { delete[] static_cast<unsigned char*>(Buffer); }

protected:
    BaseMemoryManager() = default;
    BaseMemoryManager(const BaseMemoryManager&) = delete;
    BaseMemoryManager& operator=(const BaseMemoryManager&) = delete;
};

struct DefaultObjectDeleter {
    template <typename T>
    static void_t Free(T* Object) {
        if (Object != nullptr) {
            (void)BaseMemoryManager::Instance();
            delete Object;
        }
    }
};

struct DefaultObjectsDeleter {
    template <typename T>
    static void_t Free(T* Objects) {
        if (Objects != nullptr) {
            (void)BaseMemoryManager::Instance();
            delete[] Objects;
        }
    }
};

struct DefaultObjectAllocator {
    template <typename T>
    static T* Allocate() {
        (void)BaseMemoryManager::Instance();
        return new (std::nothrow) T();
    }
};

// Locks nothing.
struct SingleThreadModel {
    template <typename T>
    static XXX_RESULT Lock(T*) { return XXX_OK; }
    template <typename T>
    static XXX_RESULT Unlock(T*) { return XXX_OK; }
};

// Single owner. Ownership moves (std::move), it is never copied: at most one SafePtr
// holds a given object, and the library's std::list/std::vector of SafePtr move
// their entries when they grow.
template <typename T, typename Deleter = DefaultObjectDeleter>
class SafePtr {
public:
    SafePtr() : m_Buffer(nullptr) {}
    explicit SafePtr(T* Buffer) : m_Buffer(Buffer) {}
    template <typename U>
    explicit SafePtr(U* Buffer) : m_Buffer(Buffer) {}
    SafePtr(SafePtr&& Other) noexcept : m_Buffer(Other.Release()) {}
    template <typename U>
    SafePtr(SafePtr<U, Deleter>&& Other) noexcept : m_Buffer(Other.Release()) {}
    SafePtr(const SafePtr&) = delete;
    SafePtr& operator=(const SafePtr&) = delete;

    SafePtr& operator=(SafePtr&& Other) noexcept {
        if (this != &Other) {
            T* taken = Other.Release();
            _Release();
            m_Buffer = taken;
        }
        return *this;
    }
    // Frees the held object and takes Buffer (null just frees).
    SafePtr& operator=(T* Buffer) {
        if (Buffer != m_Buffer) {
            _Release();
            m_Buffer = Buffer;
        }
        return *this;
    }

    ~SafePtr() { _Release(); }

    T* operator->() { return m_Buffer; }
    const T* operator->() const { return m_Buffer; }
    T* GetPtr() { return m_Buffer; }
    const T* GetPtr() const { return m_Buffer; }
    operator const void_t*() const { return m_Buffer; }

    // Gives the pointer back without freeing it.
    T* Release() {
        T* p = m_Buffer;
        m_Buffer = nullptr;
        return p;
    }
    // Frees the held object.
    void_t _Release() {
        T* p = m_Buffer;
        m_Buffer = nullptr;
        Deleter::Free(p);
    }

private:
    T* m_Buffer;
};

// Shared owners of one object with a heap counter. The counter is changed with
// atomic arithmetic; the object itself is not guarded.
template <typename T, typename Deleter = DefaultObjectDeleter, typename ThreadModel = SingleThreadModel>
class ReferrencePtr {
public:
    explicit ReferrencePtr(T* Buffer = nullptr)
        : m_Buffer(Buffer), m_RefCount(DefaultObjectAllocator::Allocate<long_t>()) {
        if (m_RefCount != nullptr) {
            *m_RefCount = 1;
        }
    }
    ReferrencePtr(const ReferrencePtr& Other) : m_Buffer(Other.m_Buffer), m_RefCount(Other.m_RefCount) {
        AddRef();
    }
    ReferrencePtr& operator=(const ReferrencePtr& Other) {
        if (this != &Other) {
            ReferrencePtr copy(Other);
            Swap(copy);
        }
        return *this;
    }
    ReferrencePtr& operator=(T* Buffer) {
        ReferrencePtr fresh(Buffer);
        Swap(fresh);
        return *this;
    }
    ~ReferrencePtr() { ReleaseRef(); }

    T* operator->() { return m_Buffer; }
    const T* operator->() const { return m_Buffer; }
    T* GetPtr() { return m_Buffer; }
    const T* GetPtr() const { return m_Buffer; }
    operator const void_t*() const { return m_Buffer; }

    long_t GetRefCount() const {
        return m_RefCount == nullptr ? 0 : __atomic_load_n(m_RefCount, __ATOMIC_ACQUIRE);
    }

    long_t AddRef() {
        if (m_RefCount == nullptr) {
            return 0;
        }
        return __atomic_add_fetch(m_RefCount, 1, __ATOMIC_ACQ_REL);
    }

    // Drops this holder's share: frees object and counter with the last one.
    long_t ReleaseRef() {
        if (m_RefCount == nullptr) {
            return 0;
        }
        long_t current = __atomic_load_n(m_RefCount, __ATOMIC_ACQUIRE);
        if (current <= 0) {
            return current;
        }
        long_t count = __atomic_sub_fetch(m_RefCount, 1, __ATOMIC_ACQ_REL);
        if (count == 0) {
            if (m_Buffer != nullptr) {
                Deleter::Free(m_Buffer);
            }
            m_Buffer = nullptr;
            DefaultObjectDeleter::Free(m_RefCount);
            m_RefCount = nullptr;
        }
        return count;
    }

private:
    void Swap(ReferrencePtr& Other) {
        std::swap(m_Buffer, Other.m_Buffer);
        std::swap(m_RefCount, Other.m_RefCount);
    }

    T* m_Buffer;
    long_t* m_RefCount;
};
