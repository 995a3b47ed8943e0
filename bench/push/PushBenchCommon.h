// What the push benchmark's two modes share: its timings and the figures'
// summaries.
#pragma once

#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "EventLoopWait.h"

namespace pushbench {

const int64_t kMsNs = 1000000;
// How long after its push an alarm is watched.
const int kAlarmWindowMs = 1500;
// Pop-ups fade this long after they are shown, before the next alarm comes.
const int kShowMs = 800;
const int kLaterGapMs = 2200;

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.empty())
        return 0;
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline QString spread(std::vector<double> v)
{
    if (v.empty())
        return QStringLiteral("-");
    std::sort(v.begin(), v.end());
    return QStringLiteral("median %1 ms (%2-%3, n=%4)")
        .arg(median(v), 0, 'f', 1)
        .arg(v.front(), 0, 'f', 1)
        .arg(v.back(), 0, 'f', 1)
        .arg(v.size());
}

// The built program, one process per session, watched from outside
// (bench_push_program.cpp).
int runProgram(int nSessions, int nLater);

} // namespace pushbench
