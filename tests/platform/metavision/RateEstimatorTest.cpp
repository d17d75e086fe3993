// The rate estimator reports, per step of sensor time, the mean rate and the
// busiest window's rate in events per second.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include <metavision/RateEstimator.h>

namespace {

using Metavision::RateEstimator;
using Metavision::timestamp;

struct Report {
    timestamp time;
    double rate;
    double peak;
};

struct Sample {
    timestamp time;
    size_t count;
};

struct RateCase {
    const char* name;
    bool estimatePeak;
    std::vector<Sample> samples;
    std::vector<Report> expected;
};

void PrintTo(const RateCase& c, std::ostream* os)
{
    *os << c.name;
}

class RateEstimatorCase : public testing::TestWithParam<RateCase> {};

TEST_P(RateEstimatorCase, ReportsEachStepOnceItsTimeHasPassed)
{
    const RateCase& c = GetParam();
    std::vector<Report> reports;
    RateEstimator estimator([&](timestamp t, double rate, double peak) { reports.push_back({t, rate, peak}); },
                            100000, 10000, c.estimatePeak);
    for (const Sample& s : c.samples)
        estimator.add_data(s.time, s.count);
    ASSERT_EQ(reports.size(), c.expected.size());
    for (size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reports[i].time, c.expected[i].time);
        EXPECT_DOUBLE_EQ(reports[i].rate, c.expected[i].rate);
        EXPECT_DOUBLE_EQ(reports[i].peak, c.expected[i].peak);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RateEstimatorCase,
    testing::Values(
        // 2000 events in a 100 ms step: 20,000 ev/s; the busiest 10 ms window held 1500.
        RateCase{"PeakOfTheBusiestWindow", true, {{10000, 500}, {15000, 1000}, {50000, 500}, {100001, 0}},
                 {{100000, 20000.0, 150000.0}}},
        RateCase{"PeakIsTheMeanWithoutPeakEstimation", false, {{10000, 500}, {15000, 1000}, {50000, 500}, {100001, 0}},
                 {{100000, 20000.0, 20000.0}}},
        // Nothing is reported before a step has ended.
        RateCase{"NoReportWithinTheFirstStep", true, {{0, 10}, {99999, 10}}, {}},
        // After a silent stretch the next step starts where the data is again.
        RateCase{"SilenceSkipsSteps", true, {{0, 100}, {1000000, 300}, {1100000, 0}},
                 {{100000, 1000.0, 10000.0}, {1100000, 3000.0, 30000.0}}},
        // An earlier time counts into the current step.
        RateCase{"EarlierTimeCountsAsTheCurrentStep", false, {{50000, 100}, {20000, 100}, {100000, 0}},
                 {{100000, 2000.0, 2000.0}}}),
    [](const testing::TestParamInfo<RateCase>& info) { return info.param.name; });

TEST(RateEstimator, ResetForgetsTheStepSoFar)
{
    std::vector<Report> reports;
    RateEstimator estimator([&](timestamp t, double rate, double peak) { reports.push_back({t, rate, peak}); });
    estimator.add_data(0, 1000);
    estimator.reset_data();
    estimator.add_data(500000, 100);
    estimator.add_data(600000, 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].time, 600000);
    EXPECT_DOUBLE_EQ(reports[0].rate, 1000.0);
}

} // namespace
