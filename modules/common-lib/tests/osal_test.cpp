/*
 * Tests the shared OSAL header: the XXX_RESULT code table with its success and failure macros, the
 * single-owner SafePtr and the counted ReferrencePtr, text and time helpers, the fopen_s wrappers,
 * and the base process and memory manager. Counted adjusts a caller-owned live counter in its
 * constructor and destructor, so each smart-pointer test checks after every step how many objects
 * are alive and that each is freed exactly once.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <list>
#include <vector>

#include "osal/xxx_osal.h"

namespace {

// Each code is compared by its low 32 bits; the high half must be all ones, so XXX_RESULT holds at
// least 64 bits and the codes are stored sign-extended.
TEST(ResultCodes, TableValuesAndFamilies) {
    struct Row {
        XXX_RESULT code;
        uint32_t low;
    };
    const Row rows[] = {
        {XXX_E_FAIL, 0x80000000u}, {XXX_E_NOT_IMPLEMENTED, 0x80000001u}, {XXX_E_NOT_SUPPORTED, 0x80000002u},
        {XXX_E_INVALID_ARGUMENT, 0x80000003u}, {XXX_E_OUT_OF_MEMORY, 0x80000004u}, {XXX_E_AGAIN, 0x80000007u},
        {XXX_E_FORMAT, 0x80000017u}, {XXX_E_NO_DATA, 0x80000018u}, {XXX_E_SOCKET_CREATE, 0x8010000Au},
        {XXX_E_SOCKET_CLOSE, 0x8010000Bu}, {XXX_E_SOCKET_SEND, 0x8010000Cu}, {XXX_E_SOCKET_RECEIVE, 0x8010000Du},
        {XXX_E_SOCKET_BIND, 0x8010000Eu}, {XXX_E_SOCKET_LISTEN, 0x80100010u}, {XXX_E_SOCKET_ACCEPT, 0x80100011u},
        {XXX_E_SOCKET_CONNECT, 0x80100012u}, {XXX_E_SOCKET_OPTION, 0x80100013u}, {XXX_E_SOCKET_PIPE, 0x80100017u},
        {XXX_E_SOCKET_AGAIN, 0x80100019u}, {XXX_E_SOCKET_ADDRESS_IN_USE, 0x8010001Au},
        {XXX_E_SOCKET_ADDRESS_NOT_AVAILABLE, 0x8010001Bu}, {XXX_E_FILE_CREATE, 0x80200000u},
        {XXX_E_FILE_OPEN, 0x80200001u}, {XXX_E_FILE_CLOSE, 0x80200002u}, {XXX_E_FILE_READ, 0x80200004u},
        {XXX_E_FILE_WRITE, 0x80200005u}, {XXX_E_FILE_SEEK, 0x80200006u}, {XXX_E_MUTEX_ATTR_INIT, 0x8040000Au},
        {XXX_E_MUTEX_ATTR_TYPE, 0x8040000Cu}, {XXX_E_MUTEX_INIT, 0x8040000Eu}, {XXX_E_MUTEX_DESTROY, 0x8040000Fu},
        {XXX_E_MUTEX_LOCK, 0x80400010u}, {XXX_E_MUTEX_UNLOCK, 0x80400011u}, {XXX_E_MUTEX_INVALID, 0x80400012u},
        {XXX_E_THREAD_ATTR_INIT, 0x80400028u}, {XXX_E_THREAD_ATTR_SET, 0x8040002Au},
        {XXX_E_THREAD_CREATE, 0x8040002Cu}, {XXX_E_THREAD_CANCEL, 0x80400031u},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.low);
        // Sign-extended: negative as a 64-bit number, high half all ones.
        EXPECT_LT(r.code, 0);
        EXPECT_EQ(static_cast<uint64_t>(r.code), 0xFFFFFFFF00000000ull | r.low);
        EXPECT_TRUE(XXX_FAILED(r.code));
        // Bits 16 to 23 of the low half form the family; for 0x8010000A, shifting by 16 gives
        // 0x8010 and masking with 0xFF leaves 0x10.
        uint32_t family = (r.low >> 16) & 0xFF;
        EXPECT_TRUE(family == 0x00 || family == 0x10 || family == 0x20 || family == 0x40);
    }
    EXPECT_EQ(static_cast<uint64_t>(XXX_E_FAIL), 0xFFFFFFFF80000000ull);
    EXPECT_EQ(XXX_OK, 0);
    EXPECT_TRUE(XXX_SUCCEEDED(XXX_OK));
    // A code carried without sign extension is still recognised from its low half.
    EXPECT_TRUE(XXX_FAILED(static_cast<XXX_RESULT>(0x80000000ll)));
}

// Counts live instances through a caller-owned int; the virtual destructor lets a Derived be
// deleted through a Counted pointer and still decrement the count.
struct Counted {
    explicit Counted(int* live) : live_(live) { ++*live_; }
    virtual ~Counted() { --*live_; }
    int* live_;
};
struct Derived : Counted {
    using Counted::Counted;
};

TEST(SafePtr, SingleOwnerMovesAndFrees) {
    int live = 0;
    {
        SafePtr<Counted> a(new Counted(&live));
        EXPECT_EQ(live, 1);
        // Moving leaves the source empty; the conversion to const void_t* tests emptiness, false
        // for a and true for b.
        SafePtr<Counted> b(std::move(a));
        EXPECT_EQ(a.GetPtr(), nullptr);
        EXPECT_FALSE(static_cast<const void_t*>(a));
        EXPECT_TRUE(static_cast<const void_t*>(b));
        EXPECT_EQ(live, 1);
        b = new Counted(&live);  // frees the first, takes the second
        EXPECT_EQ(live, 1);
        // Assigning nullptr frees the held object.
        b = nullptr;
        EXPECT_EQ(live, 0);
        SafePtr<Counted> c(new Derived(&live));
        // Release hands back the raw pointer and stops owning it, so the object lives until
        // deleted by hand.
        Counted* raw = c.Release();
        EXPECT_EQ(c.GetPtr(), nullptr);
        EXPECT_EQ(live, 1);
        delete raw;
        SafePtr<Counted> d(new Counted(&live));
        // _Release frees the object instead of handing it back.
        d._Release();
        EXPECT_EQ(live, 0);
    }
    EXPECT_EQ(live, 0);
    static_assert(!std::is_copy_constructible<SafePtr<Counted>>::value, "SafePtr is move-only");
    static_assert(!std::is_copy_assignable<SafePtr<Counted>>::value, "SafePtr is move-only");
}

TEST(SafePtr, ContainersKeepOneOwnerWhileGrowing) {
    int live = 0;
    {
        std::vector<SafePtr<Counted>> v;
        std::list<SafePtr<Counted>> l;
        // Growing the vector moves its elements, and live stays at one per element, so no move
        // frees or duplicates an object; erasing one element frees exactly one.
        for (int i = 0; i < 50; ++i) {
            v.emplace_back(new Counted(&live));
            l.emplace_back(new Counted(&live));
        }
        EXPECT_EQ(live, 100);
        v.erase(v.begin());
        EXPECT_EQ(live, 99);
    }
    EXPECT_EQ(live, 0);
    // A buffer from new[] is given DefaultObjectsDeleter instead of the default deleter.
    SafePtr<char, DefaultObjectsDeleter> buffer(new char[16]);
    std::memset(buffer.GetPtr(), 'x', 16);
}

TEST(ReferrencePtr, SharedCountAndNullObject) {
    int live = 0;
    {
        // Copies share one object and one count; the count rises with each copy and falls as each
        // goes out of scope.
        ReferrencePtr<Counted> a(new Counted(&live));
        EXPECT_EQ(a.GetRefCount(), 1);
        {
            ReferrencePtr<Counted> b(a);
            EXPECT_EQ(a.GetRefCount(), 2);
            EXPECT_EQ(b.GetPtr(), a.GetPtr());
            ReferrencePtr<Counted> c(new Counted(&live));
            c = b;  // drops c's own object
            EXPECT_EQ(live, 1);
            // a, b and c now share one object, so the count is 3 while live stays 1.
            EXPECT_EQ(a.GetRefCount(), 3);
        }
        EXPECT_EQ(a.GetRefCount(), 1);
        EXPECT_EQ(live, 1);
    }
    EXPECT_EQ(live, 0);

    // Even a null ReferrencePtr starts with a count of 1; ReleaseRef returns the count that
    // remains.
    ReferrencePtr<Counted> empty(nullptr);
    EXPECT_EQ(empty.GetRefCount(), 1);
    EXPECT_EQ(empty.ReleaseRef(), 0);  // frees only the counter
    EXPECT_EQ(empty.ReleaseRef(), 0);  // nothing left to release
    EXPECT_EQ(empty.GetPtr(), nullptr);
}

TEST(CrossPlatform, TextAndTimeHelpers) {
    // C2T stops at the string's end even when the limit is larger, and null gives an empty string;
    // W2T converts at most the given number of characters, so 3 gives "hel" and 0 gives "".
    EXPECT_EQ(C2T("abc", 99), "abc");
    EXPECT_EQ(C2T(nullptr, 5), "");
    EXPECT_EQ(W2T(L"hello", 0), "");
    EXPECT_EQ(W2T(L"hello", 3), "hel");
    EXPECT_EQ(W2T(L"hi", 10), "hi");
    EXPECT_EQ(W2T(nullptr, 10), "");
    // A character that cannot be converted in the "C" locale fails the conversion.
    EXPECT_EQ(W2T(L"a\u00e9b", 10), "");

    timeval tv{1, 500};
    // 1 s and 500 µs make 1 * 1000000 + 500 = 1000500 microseconds.
    EXPECT_EQ(TimevalToUInt64(&tv), 1000500u);
    timeval a {}, b {};
    // Two monotonic readings in a row never go backwards, and the microsecond field stays below
    // one second.
    EXPECT_EQ(gettimeofday_monotonic(&a, nullptr), 0);
    EXPECT_EQ(gettimeofday_monotonic(&b, nullptr), 0);
    EXPECT_LE(TimevalToUInt64(&a), TimevalToUInt64(&b));
    EXPECT_LT(a.tv_usec, 1000000);

    char in[] = "abc";
    size_t in_len = 3;
    char out[8];
    size_t out_len = sizeof(out);
    // in_len and out_len are updated in place: all 3 input bytes are consumed and 6 of the 8
    // output bytes used, leaving out_len at 2; 0 means success.
    EXPECT_EQ(CodeConvert("UTF-8", "UTF-16LE", in, in_len, out, out_len), 0);
    EXPECT_EQ(in_len, 0u);
    EXPECT_EQ(out_len, 2u);
    EXPECT_EQ(std::memcmp(out, "a\0b\0c\0", 6), 0);
    in_len = 3;
    out_len = sizeof(out);
    // An unknown charset name makes the conversion fail with -1.
    EXPECT_EQ(CodeConvert("NO-SUCH-CHARSET", "UTF-8", in, in_len, out, out_len), -1);

    FILE* f = nullptr;
    // On failure fopen_s returns nonzero and leaves f null.
    EXPECT_NE(fopen_s(&f, "/nonexistent/palk/file", "r"), 0);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(wfopen_s(&f, L"/dev/null", L"r"), 0);
    ASSERT_NE(f, nullptr);
    fclose(f);
}

TEST(Process, BaseAnswersNotImplemented) {
    // Through a BaseProcess reference, Create and Start on a LinuxProcess answer
    // XXX_E_NOT_IMPLEMENTED, and GetCurrentId matches getpid.
    LinuxProcess p;
    BaseProcess& b = p;
    EXPECT_EQ(b.Create("x", nullptr), XXX_E_NOT_IMPLEMENTED);
    EXPECT_EQ(b.Start(), XXX_E_NOT_IMPLEMENTED);
    EXPECT_EQ(BaseProcess::GetCurrentId(), static_cast<long_t>(getpid()));
    // The memory manager is reached through Instance(); a 32-byte block is allocated and freed,
    // and freeing nullptr is accepted.
    void_t* block = BaseMemoryManager::Instance().Allocate(32);
    ASSERT_NE(block, nullptr);
    BaseMemoryManager::Instance().Free(block);
    BaseMemoryManager::Instance().Free(nullptr);
}

}  // namespace
