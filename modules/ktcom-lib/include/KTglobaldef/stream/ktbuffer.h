#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>

namespace TovraneSpace {

// Abstract byte buffer.
class BaseBuffer {
public:
    virtual ~BaseBuffer() = default;
    virtual void Reset() = 0;
    virtual bool append(const uint8_t* text) = 0;
    virtual bool append(const uint8_t* data, size_t len) = 0;
    virtual bool CheckReserve(size_t len) = 0;
    virtual size_t Length() = 0;
    virtual size_t ReserveLength() = 0;
    virtual const uint8_t* GetData() = 0;
};

// Fixed-capacity text buffer. Stores at most N - 2 bytes and never adds a NUL.
// A piece that does not fit is refused whole (message on standard output).
template <size_t N>
class KTBuffer : public BaseBuffer {
    static_assert(N > 2, "KTBuffer needs room");

public:
    KTBuffer() : m_cur(m_data) {}
    KTBuffer(const KTBuffer&) = delete;
    KTBuffer& operator=(const KTBuffer&) = delete;

    void Reset() override { m_cur = m_data; }
    size_t Length() override { return static_cast<size_t>(m_cur - m_data); }
    size_t ReserveLength() override { return N - 2 - Length(); }
    bool CheckReserve(size_t len) override { return ReserveLength() >= len; }
    const uint8_t* GetData() override { return m_data; }

    bool append(const uint8_t* text) override {
        return append(text, text ? strlen(reinterpret_cast<const char*>(text)) : 0);
    }
    bool append(const uint8_t* data, size_t len) override {
        if (len == 0 || data == nullptr) {
            printf("*** KTBuffer adppend null\n");
            fflush(stdout);
            return false;
        }
        if (!CheckReserve(len)) {
            printf("*** KTBuffer error len=%lu, buf=%.*s\n", static_cast<unsigned long>(len),
                   static_cast<int>(len > 0x7fffffff ? 0x7fffffff : len),
                   reinterpret_cast<const char*>(data));
            fflush(stdout);
            return false;
        }
        memcpy(m_cur, data, len);
        m_cur += len;
        return true;
    }

private:
    uint8_t m_data[N];
    uint8_t* m_cur;
};

constexpr size_t MaxLineBufferLen = 4096;
using LineBuffer = KTBuffer<MaxLineBufferLen>;
using FileWriteBuffer = KTBuffer<2097152>;

// Pool of reusable objects; grows to the largest number ever in flight, never shrinks.
// Objects handed out are Reset (empty).
template <typename T>
class ObjectPool {
public:
    explicit ObjectPool(size_t count) : m_Size(count) {
        for (size_t i = 0; i < count; ++i) m_Pool.push_back(new T());
    }
    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;
    ~ObjectPool() {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (T* obj : m_Pool) delete obj;
        m_Pool.clear();
        m_Size = 0;
    }

    T* GetObject() {
        T* obj = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_Size > 0) {
                obj = m_Pool.front();
                m_Pool.pop_front();
                --m_Size;
            }
        }
        if (obj == nullptr) obj = new T();
        obj->Reset();
        return obj;
    }

    void ReturnObject(T* obj) {
        if (obj == nullptr) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_Pool.push_back(obj);
        ++m_Size;
    }

    size_t Size() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_Size;
    }

private:
    size_t m_Size;
    std::list<T*> m_Pool;
    std::mutex m_mutex;
};

// The process-wide pool of line buffers (512 to begin with), created on first use so
// that lines may be started from static initialisers of any source file.
ObjectPool<LineBuffer>& GetLineBufferPool();

}  // namespace TovraneSpace
