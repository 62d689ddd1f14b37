// SPDX-License-Identifier: MIT
#pragma once

// The median and the extremes of a benchmark's measurements, as the benchmarks print them.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tonvara::bench {

struct Spread {
    double median = 0, min = 0, max = 0;
};

// Of at least one value; the median of an even count is the mean of the middle two.
inline Spread spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

} // namespace tonvara::bench
