#include "device/detect/MotionDetectParam.h"

namespace Device {
namespace {

constexpr int kMotionParamDefaults[] = {128, 20, 12, 1, 1, 322, 289, 298, 224, 145, 3};

}  // namespace

CMotionDetectParam& CMotionDetectParam::Instance() {
    static CMotionDetectParam table;
    return table;
}

void CMotionDetectParam::Init() {
    for (auto& row : m_values) {
        for (int i = 0; i < kValues; ++i) row[i].store(kMotionParamDefaults[i]);
    }
}

int CMotionDetectParam::SetMode(bool night, bool lowLight) {
    m_row.store(lowLight ? 1 : night ? 2 : 0);
    return 1;
}

int CMotionDetectParam::GetDetectParam(int* a, int* b, int* c, int* d) const {
    const std::atomic<int>* row = Current();
    if (a) *a = row[kA].load();
    if (b) *b = row[kB].load();
    if (c) *c = row[kC].load();
    if (d) *d = row[kD].load();
    return 1;
}

int CMotionDetectParam::GetAiMotionParam(int* m1, int* m2) const {
    const std::atomic<int>* row = Current();
    if (m1) *m1 = row[kM1].load();
    if (m2) *m2 = row[kM2].load();
    return 1;
}

int CMotionDetectParam::GetSensitivityThresholds(int* t1, int* t2, int* t3, int* t4, int* t5) const {
    const std::atomic<int>* row = Current();
    int* out[] = {t1, t2, t3, t4, t5};
    for (int i = 0; i < 5; ++i) {
        if (out[i]) *out[i] = row[kT1 + i].load();
    }
    return 1;
}

void CMotionDetectParam::Feedback(int, int, int) const {}

MotionParamRow CMotionDetectParam::Row(int index) const {
    const std::atomic<int>* row = m_values[index >= 0 && index < kRows ? index : 0];
    MotionParamRow out;
    out.blockThreshold = row[kB].load();
    out.energyDivisor = row[kC].load();
    out.aiMinInside = row[kM1].load();
    out.aiMinOutside = row[kM2].load();
    for (int i = 0; i < 5; ++i) out.thresholds[i] = row[kT1 + i].load();
    return out;
}

}  // namespace Device
