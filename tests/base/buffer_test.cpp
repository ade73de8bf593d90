#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "src/base/src/Buffer.h"

namespace {

using Base::CBuffer;

std::string Bytes(const CBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.Data()), static_cast<size_t>(b.Size()));
}

std::string Pattern(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

TEST(Buffer, GrowthStepIsClampedAndHeapSizesAreItsMultiples) {
    struct Case {
        int step;
        int append;
        int capacity;
    } cases[] = {
        {64, 30, 64},      // first heap block
        {64, 28, 28},      // still inline
        {10000, 30, 4096}, // step above 4096 acts as 4096
        {0, 30, 64},       // below 1 acts as 64
        {-7, 30, 64},
        {1, 30, 30},
        {10, 31, 40},
        {64, 130, 192},
    };
    for (const auto& c : cases) {
        CBuffer b(c.step);
        std::string data = Pattern(c.append);
        EXPECT_EQ(b.Append(data.data(), c.append), c.append);
        EXPECT_EQ(b.Capacity(), c.capacity) << "step " << c.step << " append " << c.append;
        EXPECT_EQ(Bytes(b), data);
    }
}

TEST(Buffer, ReserveResizeAndClear) {
    CBuffer b;
    EXPECT_TRUE(b.Empty());
    EXPECT_TRUE(b.Reserve(28));
    EXPECT_TRUE(b.IsInline());
    EXPECT_EQ(b.Size(), 0);

    ASSERT_EQ(b.Append("0123456789", 10), 10);
    EXPECT_TRUE(b.Reserve(29));  // leaves inline storage, keeps bytes and length
    EXPECT_FALSE(b.IsInline());
    EXPECT_EQ(b.Capacity(), 64);
    EXPECT_EQ(Bytes(b), "0123456789");

    EXPECT_TRUE(b.Resize(200));
    EXPECT_EQ(b.Size(), 200);
    EXPECT_EQ(b.Capacity(), 256);
    EXPECT_EQ(std::memcmp(b.Data(), "0123456789", 10), 0);

    EXPECT_TRUE(b.Resize(3));  // heap storage never shrinks
    EXPECT_EQ(b.Capacity(), 256);
    EXPECT_EQ(Bytes(b), "012");

    EXPECT_FALSE(b.Resize(-1));
    EXPECT_FALSE(b.Reserve(-1));
    EXPECT_EQ(Bytes(b), "012");

    b.Clear();
    EXPECT_TRUE(b.IsInline());
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Capacity(), 28);
}

TEST(Buffer, AppendRefusesNothingToAppend) {
    CBuffer b;
    EXPECT_EQ(b.Append(nullptr, 5), 0);
    EXPECT_EQ(b.Append("x", 0), 0);
    EXPECT_EQ(b.Append("x", -3), 0);
    EXPECT_TRUE(b.Empty());
}

TEST(Buffer, AppendOfItsOwnBytesSurvivesGrowth) {
    CBuffer b(16);
    std::string data = Pattern(20);
    b.Append(data.data(), 20);  // inline
    b.Append(b.Data(), b.Size());  // source is the inline storage that moves
    EXPECT_EQ(Bytes(b), data + data);
    b.Append(b.Data() + 5, b.Size() - 5);  // source in the heap block that is freed
    EXPECT_EQ(Bytes(b), data + data + (data + data).substr(5));
}

TEST(Buffer, CopiesOwnTheirBytesAndMovesTakeThem) {
    for (int n : {5, 100}) {  // inline and heap
        std::string data = Pattern(n);
        CBuffer original(32);
        original.Append(data.data(), n);

        CBuffer copy(original);
        EXPECT_EQ(Bytes(copy), data);
        EXPECT_EQ(copy.Capacity(), original.Capacity());
        copy.Data()[0] = 'Z';
        EXPECT_EQ(Bytes(original), data) << "copy shares storage";

        CBuffer assigned;
        assigned.Append(Pattern(60).data(), 60);  // a heap block to replace
        assigned = original;
        EXPECT_EQ(Bytes(assigned), data);
        CBuffer& self = assigned;
        assigned = self;
        EXPECT_EQ(Bytes(assigned), data);

        CBuffer moved(std::move(copy));
        EXPECT_EQ(Bytes(moved), "Z" + data.substr(1));
        EXPECT_TRUE(copy.Empty());
        EXPECT_TRUE(copy.IsInline());

        CBuffer target;
        target.Append(Pattern(40).data(), 40);
        target = std::move(moved);
        EXPECT_EQ(Bytes(target), "Z" + data.substr(1));
        EXPECT_TRUE(moved.Empty());
        moved.Append("ok", 2);  // a moved-from buffer is usable
        EXPECT_EQ(Bytes(moved), "ok");
    }
}

}  // namespace
