#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/base/src/FactoryManager.h"

namespace {

using Base::Detail::CFactoryManager;
using Base::Detail::CFactoryManagerHolder;
using Base::Detail::IFactory;

class IWidget {
public:
    class IFactory : public Base::Detail::TFactory<IWidget> {
    public:
        using TFactory::TFactory;
    };
    virtual ~IWidget() = default;
    virtual int Id() const = 0;
};

std::atomic<int> g_widgetsMade{0};

class CWidget : public IWidget {
public:
    CWidget() : m_id(++g_widgetsMade) {}
    int Id() const override { return m_id; }

private:
    int m_id;
};

class CWidgetFactory : public IWidget::IFactory {
public:
    explicit CWidgetFactory(const char* name) : IFactory(name) {}
    std::shared_ptr<IWidget> GetInstance() override {
        return m_cell.Get([] { return std::make_shared<CWidget>(); });
    }

private:
    Base::Detail::TInstanceCell<IWidget> m_cell;
};

// The index-taking form: only index 0 names the instance.
class IHead {
public:
    class IFactory : public Base::Detail::TIndexFactory<IHead> {
    public:
        using TIndexFactory::TIndexFactory;
    };
    virtual ~IHead() = default;
};

class CHeadFactory : public IHead::IFactory {
public:
    CHeadFactory() : IFactory("Device::IPtz") {}
    std::shared_ptr<IHead> GetInstance(int index) override {
        if (index != 0) return nullptr;
        return m_cell.Get([] { return std::make_shared<IHead>(); });
    }
    bool Created() const { return m_cell.Created(); }

private:
    Base::Detail::TInstanceCell<IHead> m_cell;
};

// The test program's component initialiser, run once by InitFactoryManager.
std::atomic<int> g_initCalls{0};
CFactoryManager* g_initManager = nullptr;

}  // namespace

int InitComponentLibrary(CFactoryManager* fm) {
    ++g_initCalls;
    g_initManager = fm;
    CFactoryManagerHolder::Instance().SetFactoryManager(fm);
    static CWidgetFactory media("Media::IMedia");
    media.Register();
    return 5;
}

namespace {

TEST(FactoryManager, RegistrationKeepsTheFirstFactory) {
    CFactoryManager fm;
    CWidgetFactory first("x"), second("y");
    EXPECT_TRUE(fm.RegisterFactory("Media::IMedia", &first));
    EXPECT_FALSE(fm.RegisterFactory("Media::IMedia", &second));
    EXPECT_EQ(fm.GetFactory("Media::IMedia"), &first);
    EXPECT_EQ(fm.GetFactory("Media::IMedia "), nullptr);  // names compare exactly
    EXPECT_EQ(fm.GetFactory("media::imedia"), nullptr);

    EXPECT_FALSE(fm.UnregisterFactory("Device::IPtz"));
    EXPECT_TRUE(fm.UnregisterFactory("Media::IMedia"));
    EXPECT_EQ(fm.GetFactory("Media::IMedia"), nullptr);
    EXPECT_FALSE(fm.UnregisterFactory("Media::IMedia"));
    EXPECT_TRUE(fm.RegisterFactory("Media::IMedia", &second));  // the name is free again
}

TEST(FactoryManager, NullAndEmptyNamesAreRefused) {
    CFactoryManager fm;
    CWidgetFactory f("x");
    for (const char* bad : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_FALSE(fm.RegisterFactory(bad, &f));
        EXPECT_EQ(fm.GetFactory(bad), nullptr);
        EXPECT_FALSE(fm.UnregisterFactory(bad));
    }
}

TEST(FactoryManager, HolderAcceptsNullOrTheSameManager) {
    CFactoryManagerHolder& holder = CFactoryManagerHolder::Instance();
    CFactoryManager* saved = holder.GetFactoryManager();
    holder.SetFactoryManager(nullptr);
    {
        CFactoryManager fm;
        EXPECT_TRUE(holder.SetFactoryManager(&fm));
        EXPECT_TRUE(holder.SetFactoryManager(&fm));
        EXPECT_EQ(holder.GetFactoryManager(), &fm);
        EXPECT_TRUE(holder.SetFactoryManager(nullptr));
        EXPECT_EQ(holder.GetFactoryManager(), nullptr);
        holder.SetFactoryManager(&fm);
    }
    // A manager that goes away leaves no dangling pointer behind.
    EXPECT_EQ(holder.GetFactoryManager(), nullptr);
    holder.SetFactoryManager(saved);
}

TEST(FactoryManagerDeathTest, ReplacingASetManagerIsAProgrammingError) {
#ifndef NDEBUG
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CFactoryManager a;
            CFactoryManager b;
            CFactoryManagerHolder::Instance().SetFactoryManager(nullptr);
            CFactoryManagerHolder::Instance().SetFactoryManager(&a);
            CFactoryManagerHolder::Instance().SetFactoryManager(&b);
        },
        "mImpl|current");
#endif
}

TEST(FactoryManager, InitRunsTheProgramInitialiserOnceAndLookupsFindItsFactories) {
    Base::InitFactoryManager();
    Base::InitFactoryManager();
    EXPECT_EQ(g_initCalls.load(), 1);
    CFactoryManager* fm = CFactoryManagerHolder::Instance().GetFactoryManager();
    ASSERT_NE(fm, nullptr);
    EXPECT_EQ(fm, g_initManager);

    auto a = Base::Detail::GetComponent<IWidget>("Media::IMedia");
    auto b = Base::Detail::GetComponent<IWidget>("Media::IMedia");
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    // Names nobody registered, or a factory of another interface: nothing.
    EXPECT_FALSE(Base::Detail::GetComponent<IWidget>("Iot::IClientManager"));
    EXPECT_FALSE(Base::Detail::GetComponent<IHead>("Media::IMedia"));

    CHeadFactory head;
    ASSERT_TRUE(head.Register());
    EXPECT_EQ(Base::Detail::GetComponent<IHead>("Device::IPtz"), head.GetInstance(0));
}

TEST(FactoryManager, ConcurrentFirstRequestsMakeOneInstance) {
    for (int round = 0; round < 20; ++round) {
        CWidgetFactory factory("w");
        const int before = g_widgetsMade.load();
        constexpr int kThreads = 4;
        std::atomic<int> ready{0};
        std::vector<std::shared_ptr<IWidget>> got(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                got[i] = factory.GetInstance();
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(g_widgetsMade.load() - before, 1);
        for (const auto& p : got) EXPECT_EQ(p, got[0]);
    }
}

TEST(FactoryManager, IndexOtherThanZeroGivesNothingAndCreatesNothing) {
    CHeadFactory factory;
    EXPECT_FALSE(factory.GetInstance(1));
    EXPECT_FALSE(factory.GetInstance(-1));
    EXPECT_FALSE(factory.Created());
    auto head = factory.GetInstance(0);
    EXPECT_TRUE(head);
    EXPECT_EQ(factory.GetInstance(0), head);
}

TEST(FactoryManager, FactoryLeavingUnregistersOnlyItsOwnName) {
    Base::InitFactoryManager();
    CFactoryManager* fm = CFactoryManagerHolder::Instance().GetFactoryManager();
    ASSERT_NE(fm, nullptr);
    std::weak_ptr<IWidget> instance;
    {
        CWidgetFactory owner("Test::IOwner");
        EXPECT_TRUE(owner.Register());
        {
            CWidgetFactory refused("Test::IOwner");
            EXPECT_FALSE(refused.Register());
        }
        EXPECT_EQ(fm->GetFactory("Test::IOwner"), &owner);
        instance = owner.GetInstance();
        EXPECT_FALSE(instance.expired());  // the factory keeps its reference
    }
    EXPECT_EQ(fm->GetFactory("Test::IOwner"), nullptr);
    EXPECT_TRUE(instance.expired());
}

}  // namespace
