#pragma once

// What the benchmarks share: a clock, a few statistics and the rows of the
// table that scripts/bench.sh prints, one "figure|value|target|verdict" line
// each on stdout.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <time.h>
#include <vector>

// Seconds on the monotonic clock, the one Qt's timers use.
inline double now()
{
    timespec time {};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

// The p-th percentile (0 to 100) by linear interpolation between ranks.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const double rank = p / 100 * double(values.size() - 1);
    const std::size_t below = std::size_t(rank);
    const std::size_t above = std::min(below + 1, values.size() - 1);
    const double fraction = rank - double(below);
    // Between two equal values, infinite ones (samples that never came) too, no interpolation.
    if (fraction == 0 || values[above] == values[below])
        return values[below];
    return values[below] + fraction * (values[above] - values[below]);
}

inline double median(const std::vector<double> &values)
{
    return percentile(values, 50);
}

inline double least(const std::vector<double> &values)
{
    return percentile(values, 0);
}

inline double largest(const std::vector<double> &values)
{
    return percentile(values, 100);
}

inline std::string fixed(double value, int decimals)
{
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(decimals);
    text << value;
    return text.str();
}

inline std::string joined(const std::vector<double> &values, int decimals = 1)
{
    std::string text;
    for (double value : values)
        text += (text.empty() ? "" : " ") + fixed(value, decimals);
    return text;
}

// A target: a figure is met when it is at most the limit. Its text is made
// from the limit, so the two cannot disagree.
struct Target
{
    double limit = 0;
    const char *unit = "";
    int decimals = 0;

    std::string text() const { return "<= " + fixed(limit, decimals) + unit; }
    bool met(double value) const { return value <= limit; }
};

inline void row(const std::string &figure, const std::string &value, const std::string &target = {},
                const std::string &verdict = {})
{
    std::printf("%s|%s|%s|%s\n", figure.c_str(), value.c_str(), target.c_str(), verdict.c_str());
    std::fflush(stdout);
}

// A row for a figure held against its target, the value shown in the target's unit.
inline void row(const std::string &figure, double value, const Target &target, int decimals = 2)
{
    row(figure, fixed(value, decimals) + target.unit, target.text(),
        target.met(value) ? "met" : "MISSED");
}
