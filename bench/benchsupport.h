// Shared by the benchmarks: a console reporter that also keeps one counter
// of every run, so main() can print a summary against the baseline measured
// in the same run (memcpy, Python, ...).
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    explicit SummaryReporter(std::string counter = "bytes_per_second")
        : counter_(std::move(counter))
    {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto &r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration)
                continue;
            const auto it = r.counters.find(counter_);
            if (it != r.counters.end())
                rates[r.benchmark_name()] = it->second.value;
        }
    }

    // The kept counter of each run, by benchmark name.
    std::map<std::string, double> rates;

private:
    std::string counter_;
};
