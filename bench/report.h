#pragma once

// What the benchmarks share: a clock, a median and the rows of the table that
// bench/run.sh prints, one "figure|value|target|verdict" line each on stdout.

#include <algorithm>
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

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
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

inline std::string verdict(bool met)
{
    return met ? "met" : "MISSED";
}

inline void row(const std::string &figure, const std::string &value, const std::string &target,
                const std::string &verdict)
{
    std::printf("%s|%s|%s|%s\n", figure.c_str(), value.c_str(), target.c_str(), verdict.c_str());
    std::fflush(stdout);
}
