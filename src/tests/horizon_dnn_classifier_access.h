// What tests and benchmarks see of a classifier's inside.
#pragma once

#include <vector>

#include "horizon_dnn_classifier.h"

// Static helpers that let the tests read a classifier's inner fields and call its decoding step
// directly, without running a full inference.
class HorizonDnnClassifierTestAccess {
public:
    static double Scale(const HorizonDnnClassifier& c) { return c.m_Scale; }
    static size_t GridCells(const HorizonDnnClassifier& c) { return c.m_GridStrides.size(); }
    // k picks one of the four per-class thresholds; it is not checked, so callers keep it within
    // 0..3.
    static double ProbThreshold(const HorizonDnnClassifier& c, int k) { return c.m_ClassProbThreshold[k]; }
    static double IouThreshold(const HorizonDnnClassifier& c, int k) { return c.m_ClassIouThreshold[k]; }
    static uint32_t InferenceCount(const HorizonDnnClassifier& c) { return c.m_InferenceCount; }
    // Passes a scratch vector for the corner boxes and discards it, so only the converted Infos
    // reach the caller.
    static void DecodeOutputs(HorizonDnnClassifier& c, int Width, int Height, const float* Outputs,
                              std::vector<tagVrdObjectInfo>& Infos) {
        std::vector<HorizonXYXYObject> unused;
        c.DecodeOutputs(Width, Height, Outputs, unused, Infos);
    }
};
