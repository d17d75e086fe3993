#pragma once
// Timing a call that must return promptly, on a machine that may be loaded.
// A fault that makes the call wait (for a receive's time-out, say) delays
// every try of it; load on the machine delays a try now and then, but hardly
// ever several in a row. So a slow try is made again, up to a limit, and the
// call counts as prompt when one of its tries was.
//
//   quarn::test::PromptTries tries(100ms, 5);
//   while (tries.Again()) {
//       ... set up, then time the call ...
//       tries.Record(took);
//   }
//   EXPECT_TRUE(tries.OnePrompt()) << what;
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace quarn::test {

class PromptTries {
public:
    using Duration = std::chrono::steady_clock::duration;

    PromptTries(std::chrono::milliseconds bound, int limit) : m_bound(bound), m_limit(limit) {}

    // True before the first try, and after a slow one while tries remain.
    bool Again() const
    {
        return m_took.empty() || (m_took.back() >= m_bound && static_cast<int>(m_took.size()) < m_limit);
    }

    void Record(Duration took) { m_took.push_back(took); }

    // Success when the last try came in under the bound; the failure lists every try.
    ::testing::AssertionResult OnePrompt() const
    {
        if (!m_took.empty() && m_took.back() < m_bound)
            return ::testing::AssertionSuccess();
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        failure << "none of " << m_took.size() << " tries took less than " << m_bound.count() << " ms:";
        for (const Duration took : m_took)
            failure << " " << Text(took);
        return failure;
    }

private:
    static std::string Text(Duration took)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f ms", std::chrono::duration<double, std::milli>(took).count());
        return text;
    }

    std::chrono::milliseconds m_bound;
    int m_limit;
    std::vector<Duration> m_took;
};

}  // namespace quarn::test
