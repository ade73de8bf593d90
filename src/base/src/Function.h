// Small callable holders for callbacks between components.
//
// Base::TFunction1 .. TFunction5 (one per arity) and Base::TFunction<Sig>
// hold one callable: nothing, a member function bound to an object
// (Base::Bind(&C::F, obj)), a free function with a context pointer
// (Base::Bind(fn, ctx)), a plain function pointer, or any other callable.
// Callables up to the size of a member binding are stored inside the
// wrapper and copied by value, so binding allocates nothing; larger ones
// live in one shared heap block whose count is changed atomically, so
// copies may be made and dropped on different threads. A wrapper itself is
// not synchronised: each holder guards its own.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#include "src/base/src/Mutex.h"

namespace Base {
namespace Detail {

// A member function bound to an object pointer; called with the member
// function's arguments.
template <class R, class MF, class P>
class BindMemFunctor {
public:
    BindMemFunctor(MF fn, P obj) : m_fn(fn), m_obj(obj) {}

    template <class... A>
    R operator()(A&&... args) const {
        return static_cast<R>(((*m_obj).*m_fn)(std::forward<A>(args)...));
    }

private:
    MF m_fn;
    P m_obj;
};

template <class R, class MF, class P>
class BindMemFunctor2 : public BindMemFunctor<R, MF, P> {
public:
    using BindMemFunctor<R, MF, P>::BindMemFunctor;
};

template <class R, class MF, class P>
class BindMemFunctor3 : public BindMemFunctor<R, MF, P> {
public:
    using BindMemFunctor<R, MF, P>::BindMemFunctor;
};

// A free function whose first argument is a context pointer.
template <class R, class F, class C>
class BindFreeFunctor {
public:
    BindFreeFunctor(F fn, C ctx) : m_fn(fn), m_ctx(ctx) {}

    template <class... A>
    R operator()(A&&... args) const {
        return static_cast<R>(m_fn(m_ctx, std::forward<A>(args)...));
    }

private:
    F m_fn;
    C m_ctx;
};

template <size_t N, class R, class MF, class P>
struct MemBinderOf {
    using type = BindMemFunctor<R, MF, P>;
};
template <class R, class MF, class P>
struct MemBinderOf<2, R, MF, P> {
    using type = BindMemFunctor2<R, MF, P>;
};
template <class R, class MF, class P>
struct MemBinderOf<3, R, MF, P> {
    using type = BindMemFunctor3<R, MF, P>;
};

// The inline storage holds the largest binding the components make.
struct FunctionProbeA {
    virtual ~FunctionProbeA() = default;
    virtual int F(const char*, const void*, int) { return 0; }
};
struct FunctionProbeB {
    virtual ~FunctionProbeB() = default;
};
struct FunctionProbe : FunctionProbeA, FunctionProbeB {};
using FunctionProbeBinding =
    BindMemFunctor3<int, int (FunctionProbe::*)(const char*, const void*, int), FunctionProbe*>;
constexpr size_t kFunctionInlineSize = sizeof(FunctionProbeBinding);
constexpr size_t kFunctionInlineAlign = alignof(FunctionProbeBinding);

template <class F>
constexpr bool FunctionFitsInline = sizeof(F) <= kFunctionInlineSize &&
                                    alignof(F) <= kFunctionInlineAlign &&
                                    kFunctionInlineAlign % alignof(F) == 0 &&
                                    std::is_nothrow_copy_constructible<F>::value;

// The state shared by every arity.
template <class R, class... Args>
class TFunctionImpl {
public:
    enum Kind : int32_t { KindEmpty = 0, KindInline = 1, KindShared = 2 };

    TFunctionImpl() = default;
    TFunctionImpl(std::nullptr_t) {}

    template <class F, class D = typename std::decay<F>::type,
              class = typename std::enable_if<
                  !std::is_base_of<TFunctionImpl, D>::value &&
                  !std::is_same<D, std::nullptr_t>::value &&
                  std::is_invocable_r<R, D&, Args...>::value>::type>
    TFunctionImpl(F&& fn) {
        Store<D>(std::forward<F>(fn));
    }

    TFunctionImpl(const TFunctionImpl& other) { construct(other); }
    TFunctionImpl(TFunctionImpl&& other) noexcept { TakeFrom(other); }

    TFunctionImpl& operator=(const TFunctionImpl& other) {
        if (this == &other) return *this;
        // Copy first: other may live inside the callable we drop.
        TFunctionImpl copy(other);
        Reset();
        TakeFrom(copy);
        return *this;
    }

    TFunctionImpl& operator=(TFunctionImpl&& other) noexcept {
        if (this == &other) return *this;
        TFunctionImpl taken(std::move(other));
        Reset();
        TakeFrom(taken);
        return *this;
    }

    ~TFunctionImpl() { Reset(); }

    // Copies other into this empty wrapper.
    void construct(const TFunctionImpl& other) {
        assert(m_kind == KindEmpty);
        switch (other.m_kind) {
        case KindShared:
            m_block = other.m_block;
            AtomicAdd(&m_block->count, 1);
            break;
        case KindInline:
            m_copy = other.m_copy;
            m_destroy = other.m_destroy;
            m_invoke = other.m_invoke;
            m_copy(m_storage, other.m_storage);
            break;
        default:
            break;
        }
        m_kind = other.m_kind;
    }

    // Drops the callable; the wrapper becomes empty.
    void Reset() {
        if (m_kind == KindShared) {
            if (AtomicAdd(&m_block->count, -1) == 0) m_block->destroy(m_block);
        } else if (m_kind == KindInline) {
            m_destroy(m_storage);
        }
        m_kind = KindEmpty;
    }

    bool Empty() const { return m_kind == KindEmpty; }
    explicit operator bool() const { return m_kind != KindEmpty; }
    Kind GetKind() const { return static_cast<Kind>(m_kind); }

    // Calling an empty wrapper is a programming error.
    R operator()(Args... args) const {
        if (m_kind == KindInline) {
            return m_invoke(const_cast<unsigned char*>(m_storage), std::forward<Args>(args)...);
        }
        if (m_kind == KindShared) {
            return m_block->invoke(m_block, std::forward<Args>(args)...);
        }
        assert(0 && "call of an empty function wrapper");
        std::abort();
    }

private:
    struct SharedBlock {
        int32_t count;
        void (*destroy)(SharedBlock*);
        R (*invoke)(SharedBlock*, Args...);
    };
    template <class F>
    struct SharedBlockOf : SharedBlock {
        explicit SharedBlockOf(F&& f) : fn(std::move(f)) {}
        explicit SharedBlockOf(const F& f) : fn(f) {}
        F fn;
    };

    template <class F>
    static void CopyInline(void* dst, const void* src) {
        new (dst) F(*static_cast<const F*>(src));
    }
    template <class F>
    static void DestroyInline(void* p) {
        static_cast<F*>(p)->~F();
    }
    template <class F>
    static R InvokeInline(void* p, Args... args) {
        return static_cast<R>((*static_cast<F*>(p))(std::forward<Args>(args)...));
    }
    template <class F>
    static void DestroyShared(SharedBlock* b) {
        delete static_cast<SharedBlockOf<F>*>(b);
    }
    template <class F>
    static R InvokeShared(SharedBlock* b, Args... args) {
        return static_cast<R>(static_cast<SharedBlockOf<F>*>(b)->fn(std::forward<Args>(args)...));
    }

    template <class D, class F>
    void Store(F&& fn) {
        if constexpr (FunctionFitsInline<D>) {
            new (m_storage) D(std::forward<F>(fn));
            m_copy = &CopyInline<D>;
            m_destroy = &DestroyInline<D>;
            m_invoke = &InvokeInline<D>;
            m_kind = KindInline;
        } else {
            auto* block = new SharedBlockOf<D>(std::forward<F>(fn));
            block->count = 1;
            block->destroy = &DestroyShared<D>;
            block->invoke = &InvokeShared<D>;
            m_block = block;
            m_kind = KindShared;
        }
    }

    void TakeFrom(TFunctionImpl& other) noexcept {
        construct(other);
        other.Reset();
    }

    union {
        void (*m_copy)(void*, const void*);  // KindInline
        SharedBlock* m_block = nullptr;      // KindShared
    };
    void (*m_destroy)(void*) = nullptr;
    R (*m_invoke)(void*, Args...) = nullptr;
    alignas(kFunctionInlineAlign) unsigned char m_storage[kFunctionInlineSize];
    int32_t m_kind = KindEmpty;
};

}  // namespace Detail

template <class R>
class TFunction0 : public Detail::TFunctionImpl<R> {
public:
    using Detail::TFunctionImpl<R>::TFunctionImpl;
};

template <class R, class A1>
class TFunction1 : public Detail::TFunctionImpl<R, A1> {
public:
    using Detail::TFunctionImpl<R, A1>::TFunctionImpl;
};

template <class R, class A1, class A2>
class TFunction2 : public Detail::TFunctionImpl<R, A1, A2> {
public:
    using Detail::TFunctionImpl<R, A1, A2>::TFunctionImpl;
};

template <class R, class A1, class A2, class A3>
class TFunction3 : public Detail::TFunctionImpl<R, A1, A2, A3> {
public:
    using Detail::TFunctionImpl<R, A1, A2, A3>::TFunctionImpl;
};

template <class R, class A1, class A2, class A3, class A4>
class TFunction4 : public Detail::TFunctionImpl<R, A1, A2, A3, A4> {
public:
    using Detail::TFunctionImpl<R, A1, A2, A3, A4>::TFunctionImpl;
};

template <class R, class A1, class A2, class A3, class A4, class A5>
class TFunction5 : public Detail::TFunctionImpl<R, A1, A2, A3, A4, A5> {
public:
    using Detail::TFunctionImpl<R, A1, A2, A3, A4, A5>::TFunctionImpl;
};

namespace Detail {
template <class R, class... A>
struct FunctionOfArity;
template <class R>
struct FunctionOfArity<R> {
    using type = TFunction0<R>;
};
template <class R, class A1>
struct FunctionOfArity<R, A1> {
    using type = TFunction1<R, A1>;
};
template <class R, class A1, class A2>
struct FunctionOfArity<R, A1, A2> {
    using type = TFunction2<R, A1, A2>;
};
template <class R, class A1, class A2, class A3>
struct FunctionOfArity<R, A1, A2, A3> {
    using type = TFunction3<R, A1, A2, A3>;
};
template <class R, class A1, class A2, class A3, class A4>
struct FunctionOfArity<R, A1, A2, A3, A4> {
    using type = TFunction4<R, A1, A2, A3, A4>;
};
template <class R, class A1, class A2, class A3, class A4, class A5>
struct FunctionOfArity<R, A1, A2, A3, A4, A5> {
    using type = TFunction5<R, A1, A2, A3, A4, A5>;
};
}  // namespace Detail

// The signature form, e.g. Base::TFunction<void (const Base::CPacket&)>,
// derived from the wrapper of its arity.
template <class Sig>
class TFunction;

template <class R, class... A>
class TFunction<R(A...)> : public Detail::FunctionOfArity<R, A...>::type {
    using Arity = typename Detail::FunctionOfArity<R, A...>::type;

public:
    using Arity::Arity;
};

// Binds a member function to an object pointer.
template <class R, class C, class... A, class P>
typename Detail::MemBinderOf<sizeof...(A), R, R (C::*)(A...), P>::type Bind(R (C::*fn)(A...),
                                                                             P obj) {
    return {fn, obj};
}

template <class R, class C, class... A, class P>
typename Detail::MemBinderOf<sizeof...(A), R, R (C::*)(A...) const, P>::type Bind(
    R (C::*fn)(A...) const, P obj) {
    return {fn, obj};
}

// Binds a free function to the context pointer it takes first.
template <class R, class Ctx, class... A>
Detail::BindFreeFunctor<R, R (*)(Ctx*, A...), Ctx*> Bind(R (*fn)(Ctx*, A...), Ctx* ctx) {
    return {fn, ctx};
}

// Binding allocates nothing: every binding form fits the inline storage.
static_assert(Detail::FunctionFitsInline<Detail::FunctionProbeBinding>, "member binding inline");
static_assert(Detail::FunctionFitsInline<Detail::BindMemFunctor2<
                  void, void (Detail::FunctionProbe::*)(int, unsigned long long),
                  Detail::FunctionProbe*>>,
              "two-argument member binding inline");
static_assert(Detail::FunctionFitsInline<Detail::BindMemFunctor<
                  int, int (Detail::FunctionProbeA::*)(const char*, const void*, int) const,
                  const Detail::FunctionProbeA*>>,
              "const member binding inline");
static_assert(Detail::FunctionFitsInline<
                  Detail::BindFreeFunctor<int, int (*)(void*, int, int), void*>>,
              "free function with context inline");
static_assert(Detail::FunctionFitsInline<void (*)(int)>, "plain function inline");

}  // namespace Base
