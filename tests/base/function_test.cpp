#include <atomic>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "src/base/src/Function.h"

namespace {

struct Counter {
    int base = 0;
    int calls = 0;
    int Add3(const char* tag, const void*, int n) {
        ++calls;
        return base + n + static_cast<int>(std::string(tag).size());
    }
    void Note2(int a, unsigned long long b) { calls += a + static_cast<int>(b); }
    virtual int Virt(int x) { return x + 1; }
    virtual ~Counter() = default;
};

struct Derived : Counter {
    int Virt(int x) override { return x + 100; }
};

int AddWithContext(int* context, int a, int b) { return *context + a + b; }

// Counts live copies of a captured value.
struct Tracked {
    static std::atomic<int> live;
    Tracked() { ++live; }
    Tracked(const Tracked&) { ++live; }
    ~Tracked() { --live; }
    char ballast[64] = {};  // too large for the inline storage
};
std::atomic<int> Tracked::live{0};

using Fn3 = Base::TFunction3<int, const char*, const void*, int>;
using Fn1 = Base::TFunction1<int, int>;

TEST(Function, BindingsAreStoredInlineAndCallTheTarget) {
    Counter c;
    c.base = 10;
    Fn3 f3(Base::Bind(&Counter::Add3, &c));
    static_assert(std::is_same<decltype(Base::Bind(&Counter::Add3, &c)),
                               Base::Detail::BindMemFunctor3<
                                   int, int (Counter::*)(const char*, const void*, int), Counter*>>::value,
                  "three-argument binder");
    EXPECT_EQ(f3.GetKind(), Fn3::KindInline);
    EXPECT_EQ(f3("abc", nullptr, 5), 18);

    Base::TFunction2<void, int, unsigned long long> f2(Base::Bind(&Counter::Note2, &c));
    EXPECT_EQ(f2.GetKind(), Fn3::KindInline);
    f2(2, 3ULL);
    EXPECT_EQ(c.calls, 6);

    Derived d;
    Fn1 virt(Base::Bind(&Counter::Virt, static_cast<Counter*>(&d)));
    EXPECT_EQ(virt(1), 101);  // virtual members dispatch on the object

    int context = 7;
    Base::TFunction2<int, int, int> free(Base::Bind(&AddWithContext, &context));
    EXPECT_EQ(free.GetKind(), Fn3::KindInline);
    EXPECT_EQ(free(1, 2), 10);

    Base::TFunction<int(const char*, const void*, int)> sig(Base::Bind(&Counter::Add3, &c));
    static_assert(std::is_base_of<Fn3, decltype(sig)>::value, "signature form of its arity");
    EXPECT_EQ(sig("", nullptr, 1), 11);
}

TEST(Function, CopiesAssignmentAndEmptying) {
    Counter c;
    Fn1 a(Base::Bind(&Counter::Virt, &c));
    Fn1 b(a);
    EXPECT_EQ(b(1), 2);

    Fn1& self = a;
    a = self;
    EXPECT_FALSE(a.Empty());
    EXPECT_EQ(a(4), 5);

    Fn1 empty;
    EXPECT_TRUE(empty.Empty());
    EXPECT_FALSE(empty);
    a = empty;
    EXPECT_TRUE(a.Empty());
    b = nullptr;
    EXPECT_TRUE(b.Empty());

    Fn1 moved(Base::Bind(&Counter::Virt, &c));
    Fn1 target(std::move(moved));
    EXPECT_TRUE(moved.Empty());
    EXPECT_EQ(target(0), 1);
}

TEST(Function, LargeCallablesShareOneBlockFreedOnce) {
    {
        Tracked t;
        Fn1 a([t](int x) { return x * 2 + t.ballast[0]; });
        EXPECT_EQ(a.GetKind(), Fn1::KindShared);
        EXPECT_EQ(Tracked::live.load(), 2);  // ours and the block's
        {
            Fn1 b(a);
            Fn1 c;
            c = b;
            EXPECT_EQ(Tracked::live.load(), 2);  // copies share the block
            EXPECT_EQ(c(3), 6);
        }
        EXPECT_EQ(Tracked::live.load(), 2);
        EXPECT_EQ(a(5), 10);
    }
    EXPECT_EQ(Tracked::live.load(), 0);
}

TEST(Function, SharedCopiesMayDieOnDifferentThreads) {
    Tracked t;
    Fn1 original([t](int x) { return x + t.ballast[1]; });
    std::vector<std::thread> threads;
    std::atomic<int> sum{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([copy = original, &sum]() mutable {
            for (int n = 0; n < 1000; ++n) {
                Fn1 more(copy);
                sum += more(1);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(sum.load(), 4000);
    original = nullptr;
    EXPECT_EQ(Tracked::live.load(), 1);  // only t
}

TEST(FunctionDeathTest, CallingAnEmptyWrapperIsAProgrammingError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Fn1 empty;
    EXPECT_DEATH(empty(1), "");
}

}  // namespace
