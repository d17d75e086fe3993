#pragma once

#include <cstdint>

namespace GenApi_3_3_TAVIX::detail {

class Node;

// Bounds the work of one top-level node operation: the nesting depth of node-to-node
// evaluation (a cyclic description would otherwise recurse forever) and the total number
// of nested evaluations (a description whose references fan out could otherwise take
// exponential time). Exceeding either throws LogicalErrorException.
class EvaluationGuard {
public:
    static constexpr int kMaxDepth = 128;
    static constexpr uint64_t kMaxWork = 2'000'000;

    explicit EvaluationGuard(const Node& node);
    ~EvaluationGuard();
    EvaluationGuard(const EvaluationGuard&) = delete;
    EvaluationGuard& operator=(const EvaluationGuard&) = delete;
};

} // namespace GenApi_3_3_TAVIX::detail
