// Throughput of the transfer encodings on 64 MiB, against memcpy of the same
// 64 MiB measured in the same run:
//   Base64 encode   57-byte chunks into 76-column lines with CR LF (the composer's way)
//   Base64 decode   those lines, CR LF included, in one call
//   QP encode       mostly-ASCII text with CR LF line breaks into lines
//   QP decode       those lines back into bytes
//   lines + Base64  the Base64 text read through the line reader and decoded
//                   line by line (the parser's way through an attachment)
// MB/s counts the 64 MiB of data on both sides (the input of an encoder, the
// output of a decoder). Target: both decoders at least 1/20 of memcpy.
#include "mail/mscoding.h"
#include "mail/msstreams.h"

#include "bench/benchsupport.h"
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace ms;
using namespace net;

namespace {

constexpr std::size_t kSize = 64u << 20;

const std::string &BinaryData()
{
    static const std::string data = [] {
        std::string d(kSize, '\0');
        std::mt19937_64 rng(42);
        for (std::size_t i = 0; i + 8 <= d.size(); i += 8) {
            const std::uint64_t v = rng();
            std::memcpy(&d[i], &v, 8);
        }
        return d;
    }();
    return data;
}

// Latin-1 text, mostly ASCII: words of 1-10 letters, about one byte in 50
// above 127, an "=" now and then, lines of 40-90 characters.
const std::string &TextData()
{
    static const std::string data = [] {
        std::string d;
        d.reserve(kSize + 128);
        std::mt19937 rng(7);
        std::size_t lineLen = 0, lineMax = 40 + rng() % 50;
        while (d.size() < kSize) {
            const int wl = 1 + static_cast<int>(rng() % 10);
            for (int i = 0; i < wl; ++i) {
                const unsigned r = rng() % 100;
                if (r < 2)
                    d += static_cast<char>(0xc0 + rng() % 64);
                else if (r < 3)
                    d += '=';
                else
                    d += static_cast<char>('a' + rng() % 26);
            }
            lineLen += static_cast<std::size_t>(wl);
            if (lineLen >= lineMax) {
                d += "\r\n";
                lineLen = 0;
                lineMax = 40 + rng() % 50;
            } else {
                d += ' ';
                ++lineLen;
            }
        }
        d.resize(kSize - 2);
        d += "\r\n";
        return d;
    }();
    return data;
}

std::string Base64Text()
{
    const std::string &data = BinaryData();
    std::string text;
    text.reserve(kSize / 57 * 78 + 80);
    for (std::size_t i = 0; i < data.size(); i += 57) {
        text += Base64EncodeStr(std::string_view(data).substr(i, 57));
        text += "\r\n";
    }
    return text;
}

void BM_Memcpy(benchmark::State &state)
{
    const std::string &data = BinaryData();
    std::string dest(kSize, '\0');
    for (auto _ : state) {
        std::memcpy(dest.data(), data.data(), kSize);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_Base64Encode(benchmark::State &state)
{
    const std::string_view data = BinaryData();
    for (auto _ : state) {
        std::string out;
        out.reserve(kSize / 57 * 78 + 80);
        for (std::size_t i = 0; i < data.size(); i += 57) {
            out += Base64EncodeStr(data.substr(i, 57));
            out += "\r\n";
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_Base64Decode(benchmark::State &state)
{
    const std::string text = Base64Text();
    for (auto _ : state) {
        const std::string bytes = Base64DecodeStr(text);
        if (bytes.size() != kSize)
            state.SkipWithError("Base64 decode lost bytes");
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// The parser's way through a Base64 attachment: the line reader over the
// text, each line decoded and appended.
void BM_LineStreamBase64(benchmark::State &state)
{
    TLineStream ls;
    ls.WriteString(Base64Text());
    TMemoryStream out;
    for (auto _ : state) {
        out.Clear();
        ls.Reset();
        for (;;) {
            const std::string &line = ls.ReadLine();
            if (ls.EndOfData)
                break;
            Base64DecodeStr(line, out);
        }
        if (static_cast<std::size_t>(out.Size()) != kSize)
            state.SkipWithError("line reading lost bytes");
        benchmark::DoNotOptimize(out.Memory());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_QPEncode(benchmark::State &state)
{
    TMemoryStream in(TextData());
    for (auto _ : state) {
        ms::StringList lines;
        TQuotedPrintable(in, lines).Encode();
        benchmark::DoNotOptimize(lines.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_QPDecode(benchmark::State &state)
{
    ms::StringList lines;
    {
        TMemoryStream in(TextData());
        TQuotedPrintable(in, lines).Encode();
    }
    TMemoryStream out;
    for (auto _ : state) {
        out.Clear();
        TQuotedPrintable(out, lines).Decode();
        if (out.Bytes() != TextData())
            state.SkipWithError("QP decode changed the text");
        benchmark::DoNotOptimize(out.Memory());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QPEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineStreamBase64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QPDecode)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto base = reporter.rates.find("BM_Memcpy/min_time:1.000");
    if (base == reporter.rates.end() || base->second <= 0)
        return 0;
    const double memcpyRate = base->second;
    std::printf("\n%-18s %12s %14s\n", "64 MiB", "MB/s", "vs memcpy");
    std::printf("%-18s %12.0f %14s\n", "memcpy", memcpyRate / 1e6, "1");
    struct Row {
        const char *name, *label;
        double target;
    };
    const Row rows[] = {
        {"BM_Base64Encode", "Base64 encode", 0},
        {"BM_Base64Decode", "Base64 decode", 1.0 / 20},
        {"BM_QPEncode", "QP encode", 0},
        {"BM_QPDecode", "QP decode", 1.0 / 20},
        {"BM_LineStreamBase64", "lines + Base64", 0},
    };
    for (const auto &row : rows) {
        const auto it = reporter.rates.find(row.name);
        if (it == reporter.rates.end())
            continue;
        const double ratio = it->second / memcpyRate;
        const bool short_ = row.target > 0 && ratio < row.target;
        std::printf("%-18s %12.0f %10s1/%-3.0f%s\n", row.label, it->second / 1e6, "", 1 / ratio,
                    row.target > 0 ? (short_ ? "  below the 1/20 target" : "  (target 1/20: met)")
                                   : "");
    }
    return 0;
}
