// The test seam: a singleton's Instance() answers with the object of the
// newest living seam, and with the product's own once every seam has ended.
#include "src/base/src/TestSeam.h"

#include <gtest/gtest.h>

namespace {

// A singleton as product code writes one.
class CService {
public:
    static CService* Instance() {
        if (CService* seam = Base::TestSeam<CService>::Current()) return seam;
        static CService product;
        return &product;
    }
};

// Another type: its seams are separate.
class COther {};

TEST(TestSeam, NewestSeamAnswersAndEachEndRestoresThePrevious) {
    CService* product = CService::Instance();
    CService outer;
    CService inner;
    {
        Base::TestSeam<CService> outerSeam(outer);
        EXPECT_EQ(&outer, CService::Instance());
        {
            Base::TestSeam<CService> innerSeam(inner);
            EXPECT_EQ(&inner, CService::Instance());
            EXPECT_EQ(nullptr, Base::TestSeam<COther>::Current());
        }
        EXPECT_EQ(&outer, CService::Instance());
    }
    EXPECT_EQ(nullptr, Base::TestSeam<CService>::Current());
    EXPECT_EQ(product, CService::Instance());
}

}  // namespace
