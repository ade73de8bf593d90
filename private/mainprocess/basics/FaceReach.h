// A face handed in over a collaborator's real one while this object lives.
// The product makes none, so the core's modules use the real collaborator;
// a test makes one over the collaborator object it holds, made before and
// dropped after the modules it drives. One lives at a time (a second ends
// the process). `Real` gives the real face (`static FaceT Face()`) and the
// name the log line uses (`static const char* Name()`).
#pragma once

#include <utility>

#include "private/mainprocess/basics/LiveState.h"

template <typename FaceT, typename Real>
class CFaceReach {
public:
    explicit CFaceReach(FaceT face) : m_face(std::move(face)) { Slot().Claim(&m_face, Real::Name()); }
    ~CFaceReach() { Slot().Release(); }
    CFaceReach(const CFaceReach&) = delete;
    CFaceReach& operator=(const CFaceReach&) = delete;

    // The living one's face, or the real one.
    static const FaceT& Face() {
        static const FaceT real = Real::Face();
        const FaceT* live = Slot().Get();
        return live ? *live : real;
    }

private:
    static CLiveState<const FaceT>& Slot() {
        static CLiveState<const FaceT> slot;
        return slot;
    }

    const FaceT m_face;
};
