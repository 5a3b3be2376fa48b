// Throughput of the transfer encodings on 64 MiB, against memcpy of the same
// 64 MiB measured in the same run:
//   Base64 encode   the data into 76-column lines with CR LF (the composer's way)
//   Base64 decode   those lines, CR LF included, in one call
//   QP encode       mostly-ASCII text with CR LF line breaks into lines
//   QP decode       those lines back into bytes
//   lines + Base64  the Base64 text read through the line reader and decoded
//                   line by line (the parser's way through an attachment)
// MB/s counts the 64 MiB of data on both sides (the input of an encoder, the
// output of a decoder). Target: both decoders at least 1/20 of memcpy.
//
// Then ours, GMime 3 (the C mail library) and memcpy side by side, in
// interleaved rounds keeping each one's best pass, every coder writing into
// a buffer it keeps from pass to pass: Base64 decode of the 76-column text
// (ours as the reader decodes an attachment, into a memory stream), Base64 encode of the 64 MiB
// into lines (ours with CR LF, GMime's with LF), and quoted-printable decode of the whole text as
// the reader takes it from a message. Targets: Base64 decode and encode at least 1.3 times GMime,
// quoted-printable decode at least GMime.
#include "mail/mscoding.h"
#include "mail/msstreams.h"

#include "bench/benchsupport.h"
#include "bench/gmime_baseline.h"
#include <benchmark/benchmark.h>

#include <algorithm>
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
    static const std::string data = RandomBytes(kSize);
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

void BM_Memcpy(benchmark::State &state) { RunMemcpy(state, BinaryData()); }

void BM_Base64Encode(benchmark::State &state)
{
    const std::string_view data = BinaryData();
    for (auto _ : state) {
        std::string out(Base64LinesSize(data.size()), '\0');
        out.resize(Base64EncodeLines(data, out.data()));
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

// The whole quoted-printable text of TextData, as it stands in a message.
const std::string &QPText()
{
    static const std::string text = [] {
        ms::StringList lines;
        TMemoryStream in(TextData());
        TQuotedPrintable(in, lines).Encode();
        std::string t;
        for (const std::string &l : lines) {
            t += l;
            t += "\r\n";
        }
        return t;
    }();
    return text;
}

// Our Base64 encoder as the writer uses it: the lines straight into the
// output buffer.
void OursBase64Encode(std::string_view data, std::string &out)
{
    out.resize(Base64LinesSize(data.size()));
    out.resize(Base64EncodeLines(data, out.data()));
}

// Our quoted-printable decoder on the reader's path: the whole text in one
// pass into a memory stream.
void OursQPDecode(std::string_view text, TMemoryStream &out)
{
    out.Clear();
    QPDecodeText(text, out);
}

void BM_QPDecodeText(benchmark::State &state)
{
    const std::string &text = QPText();
    TMemoryStream out;
    for (auto _ : state) {
        OursQPDecode(text, out);
        benchmark::DoNotOptimize(out.Memory());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// Side by side with GMime and memcpy; the rates in bytes per second.
struct Rates {
    double copy = 0, b64dOurs = 0, b64dGMime = 0, b64eOurs = 0, b64eGMime = 0, qpOurs = 0,
           qpGMime = 0;
};

Rates SideBySideRates()
{
    const std::string &data = BinaryData();
    const std::string b64 = Base64Text();
    const std::string &qp = QPText();
    std::string dest(kSize, '\0');
    std::string decoded(b64.size() / 4 * 3 + 3, '\0');
    std::string encoded;
    encoded.reserve(kSize / 57 * 78 + 80);
    std::string gmimeOut;
    TMemoryStream qpOut;
    const double n = static_cast<double>(kSize);
    SideBySide sbs;
    sbs.AddMemcpy(data, dest);
    TMemoryStream b64Out; // reused, as GMime's buffer is: the pass measures decoding
    sbs.Add("b64d ours", n, [&] {
        b64Out.Clear();
        Base64DecodeRun(b64, b64Out);
        benchmark::DoNotOptimize(b64Out.Memory());
    });
    sbs.Add("b64e ours", n, [&] {
        OursBase64Encode(data, encoded);
        benchmark::DoNotOptimize(encoded.data());
    });
    sbs.Add("qp ours", n, [&] {
        OursQPDecode(qp, qpOut);
        benchmark::DoNotOptimize(qpOut.Memory());
    });
#ifdef TARROW_HAVE_GMIME
    gmimeOut.resize(std::max(gmime::EncodeRoom(kSize), b64.size()));
    sbs.Add("b64d gmime", n,
            [&] { benchmark::DoNotOptimize(gmime::Base64Decode(b64, gmimeOut.data())); });
    sbs.Add("b64e gmime", n,
            [&] { benchmark::DoNotOptimize(gmime::Base64Encode(data, gmimeOut.data())); });
    sbs.Add("qp gmime", n, [&] { benchmark::DoNotOptimize(gmime::QPDecode(qp, gmimeOut.data())); });
#endif
    sbs.Run();
    return {sbs.Rate("memcpy"),    sbs.Rate("b64d ours"),  sbs.Rate("b64d gmime"),
            sbs.Rate("b64e ours"), sbs.Rate("b64e gmime"), sbs.Rate("qp ours"),
            sbs.Rate("qp gmime")};
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QPEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineStreamBase64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QPDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QPDecodeText)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const Rates sbs = SideBySideRates();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto ratio = [](double x, double y) { return y > 0 ? x / y : 0.0; };
    auto verdict = [](bool known, bool met) {
        return !known ? "not measured" : met ? "met" : "NOT met";
    };
    std::printf("\nSide by side, best of interleaved passes, 64 MiB (MB/s)\n");
    std::printf("%-22s %8s %8s %8s %9s %10s\n", "", "ours", "GMime", "memcpy", "x GMime", "target");
    std::printf("%-22s %8.0f %8.0f %8.0f %9.2f %10s\n", "Base64 decode", sbs.b64dOurs / 1e6,
                sbs.b64dGMime / 1e6, sbs.copy / 1e6, ratio(sbs.b64dOurs, sbs.b64dGMime),
                verdict(sbs.b64dGMime > 0, ratio(sbs.b64dOurs, sbs.b64dGMime) >= 1.3));
    std::printf("%-22s %8.0f %8.0f %8.0f %9.2f %10s\n", "Base64 encode", sbs.b64eOurs / 1e6,
                sbs.b64eGMime / 1e6, sbs.copy / 1e6, ratio(sbs.b64eOurs, sbs.b64eGMime),
                verdict(sbs.b64eGMime > 0, ratio(sbs.b64eOurs, sbs.b64eGMime) >= 1.3));
    std::printf("%-22s %8.0f %8.0f %8.0f %9.2f %10s\n", "QP decode (reader)", sbs.qpOurs / 1e6,
                sbs.qpGMime / 1e6, sbs.copy / 1e6, ratio(sbs.qpOurs, sbs.qpGMime),
                verdict(sbs.qpGMime > 0, ratio(sbs.qpOurs, sbs.qpGMime) >= 1));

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
