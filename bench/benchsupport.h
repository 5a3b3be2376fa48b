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

// A console reporter that also keeps the real time of every run, in
// seconds, by the benchmark's function name (without its arguments).
class SecondsReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const auto &r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                seconds[r.run_name.function_name] = r.GetAdjustedRealTime() / 1e3; // ms to s
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

#include <chrono>
#include <cstring>
#include <functional>

// Side-by-side passes: every entry runs once a round, round after round, and
// each keeps its fastest pass. On a busy machine the load then weighs on all
// entries alike, and the ratios between them stay steady where the figures
// of separate runs swing.
class SideBySide {
public:
    // bytes: what one pass handles, for the MB/s.
    void Add(std::string name, double bytes, std::function<void()> pass)
    {
        entries_.push_back({std::move(name), bytes, std::move(pass), 0});
    }
    // The memcpy baseline, named "memcpy": data copied whole into dest (of
    // its size at least) every pass.
    void AddMemcpy(const std::string &data, std::string &dest)
    {
        Add("memcpy", static_cast<double>(data.size()), [&data, &dest] {
            std::memcpy(dest.data(), data.data(), data.size());
            benchmark::DoNotOptimize(dest.data());
            benchmark::ClobberMemory();
        });
    }
    // At least rounds rounds, and more until minSeconds have passed (at most
    // 4 x rounds).
    void Run(int rounds = 5, double minSeconds = 3)
    {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        for (int r = 0; r < 4 * rounds; ++r) {
            if (r >= rounds &&
                std::chrono::duration<double>(Clock::now() - start).count() >= minSeconds)
                break;
            for (auto &e : entries_) {
                const auto t0 = Clock::now();
                e.pass();
                const double s = std::chrono::duration<double>(Clock::now() - t0).count();
                if (e.best == 0 || s < e.best)
                    e.best = s;
            }
        }
    }
    // Bytes per second of the fastest pass; 0 for an unknown name.
    double Rate(const std::string &name) const
    {
        for (const auto &e : entries_)
            if (e.name == name && e.best > 0)
                return e.bytes / e.best;
        return 0;
    }

private:
    struct Entry {
        std::string name;
        double bytes;
        std::function<void()> pass;
        double best;
    };
    std::vector<Entry> entries_;
};

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

// size bytes of the same pseudo-random data in every run (the binary
// attachment of the mail benchmarks).
inline std::string RandomBytes(std::size_t size)
{
    std::string d(size, '\0');
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i + 8 <= d.size(); i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(&d[i], &v, 8);
    }
    return d;
}

// The memcpy baseline: data copied whole into a buffer of its size, every
// iteration; bytes per second counts data.
inline void RunMemcpy(benchmark::State &state, const std::string &data)
{
    std::string dest(data.size(), '\0');
    for (auto _ : state) {
        std::memcpy(dest.data(), data.data(), data.size());
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// Reads a file through a buffer of chunk bytes and returns its size: the
// plain read a table benchmark compares with.
inline std::size_t ReadWhole(const std::string &path, std::size_t chunk = 256 * 1024)
{
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return 0;
    static std::vector<char> buf;
    if (buf.size() < chunk)
        buf.resize(chunk);
    std::size_t total = 0;
    ssize_t n;
    while ((n = ::read(fd, buf.data(), chunk)) > 0)
        total += std::size_t(n);
    ::close(fd);
    return total;
}

// The median of the figures (of an even count, the upper middle one); 0
// for none.
inline double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs Debian's Python (TARROW_PYTHON, else /usr/bin/python3) on a command
// line of arguments and reads the one number it prints; 0 when it cannot
// be run or prints none.
inline double PythonFigure(const std::string &args)
{
    const char *py = std::getenv("TARROW_PYTHON");
    const std::string cmd = std::string(py ? py : "/usr/bin/python3") + " " + args;
    double figure = 0;
    if (FILE *p = ::popen(cmd.c_str(), "r")) {
        if (std::fscanf(p, "%lf", &figure) != 1)
            figure = 0;
        ::pclose(p);
    }
    return figure;
}
