// Writing a message with a 10 MiB attachment as mail text, against memcpy of
// the same 10 MiB measured in the same run:
//   Base64 to memory     a short body and a 10 MiB binary file, Base64
//   Base64 to temp file  the same into a temporary file (as the SMTP client
//                        writes it)
//   QP to memory         a short body and a 10 MiB text file, quoted-printable
// MB/s counts the 10 MiB of the attachment.
//
// Then ours, GMime 3 (the C mail library) and memcpy side by side, in
// interleaved rounds keeping each one's best pass: the Base64 and the
// quoted-printable message written into memory.
#include "mail/msmsg.h"
#include "mail/mswriter.h"

#include "bench/benchsupport.h"
#include "bench/gmime_baseline.h"
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>

using namespace ms;
using namespace net;

namespace {

// 10u << 20 is 10,485,760 bytes. The tables divide rates by 1e6, so a pass of 10 ms is shown as
// about 1,049 MB/s.
constexpr std::size_t kSize = 10u << 20;

std::string BinaryData() { return RandomBytes(kSize); }

// Latin-1 text, mostly ASCII, lines of 40-90 characters.
std::string TextData()
{
    // Builds words of 1 to 10 letters joined by spaces or line ends until kSize is reached. The
    // fixed seed makes each call return the same text, so the registered benchmark and the
    // side-by-side rounds encode the same data.
    std::string d;
    // One turn of the loop adds at most 12 bytes (ten letters and CR LF), so the extra 128 leave
    // room for the last turn without a reallocation.
    d.reserve(kSize + 128);
    std::mt19937 rng(7);
    std::size_t lineLen = 0, lineMax = 40 + rng() % 50;
    while (d.size() < kSize) {
        const int wl = 1 + static_cast<int>(rng() % 10);
        for (int i = 0; i < wl; ++i) {
            const unsigned r = rng() % 100;
            // About 2 in 100 letters are bytes from 0xC0 to 0xFF. Quoted-printable has to write
            // each of those as three characters (=E9 for 0xE9), while the rest, a to z, can pass
            // through unchanged.
            d += r < 2 ? static_cast<char>(0xc0 + rng() % 64) : static_cast<char>('a' + rng() % 26);
        }
        lineLen += static_cast<std::size_t>(wl);
        // The check comes after a whole word, so words are not split and a line can run past
        // lineMax: with lineMax 40 and 39 characters so far, a word of 5 ends the line at 44.
        if (lineLen >= lineMax) {
            d += "\r\n";
            lineLen = 0;
            lineMax = 40 + rng() % 50;
        } else {
            d += ' ';
            ++lineLen;
        }
    }
    // Cuts off what the last turn added beyond kSize. The rates assume exactly kSize bytes of
    // attachment.
    d.resize(kSize);
    return d;
}

// Makes the same short mail around any attachment; only the data, its name, its type and the
// transfer encoding differ between the cases. It expects a fresh message, since it adds the
// recipient and the attachment to the lists there.
void Fill(TmsMessage &m, const std::string &data, const char *name, const char *type,
          std::uint8_t encoding)
{
    m.Sender().SetName("Ann Sender");
    m.Sender().SetAddress("ann@example.com");
    m.Recipients().AddAddress("bob@example.org", "Bob Reader");
    m.SetSubject("Large file");
    m.Body() = {"The file is attached.", "", "Ann"};
    auto item = std::make_unique<TmsAttItem>();
    item->SetFileName(name);
    item->SetContentType(type);
    item->SetEncoding(encoding);
    item->Data().WriteString(data);
    // Ownership moves to the message's list here, so the item has to be complete before this line
    // and must not be used after it.
    m.Attachments().Add(std::move(item));
}

void BM_Memcpy(benchmark::State &state) { RunMemcpy(state, BinaryData()); }

void BM_WriteBase64Memory(benchmark::State &state)
{
    TmsMessage m;
    Fill(m, BinaryData(), "photo.jpg", "image/jpeg", aeBase64);
    TMemoryStream out; // reused: the run measures writing, not page faults
    for (auto _ : state) {
        m.SaveToStream(out);
        benchmark::DoNotOptimize(out.Memory());
    }
    // Counts attachment bytes going in, not mail text coming out. Base64 alone makes 13,981,016
    // characters of the 10,485,760 bytes, before line breaks, so the text_bytes counter below is
    // larger than the size behind the rate.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
    state.counters["text_bytes"] = static_cast<double>(out.Size());
}

void BM_WriteBase64TempFile(benchmark::State &state)
{
    TmsMessage m;
    Fill(m, BinaryData(), "photo.jpg", "image/jpeg", aeBase64);
    for (auto _ : state) {
        // Constructed inside the loop, so the cost of setting up and dropping a temporary file is
        // part of each pass, unlike in the memory cases.
        TTempFileStream out;
        m.SaveToStream(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_WriteQPMemory(benchmark::State &state)
{
    TmsMessage m;
    Fill(m, TextData(), "notes.txt", "text/plain", aeQuotedPrintable);
    TMemoryStream out;
    for (auto _ : state) {
        m.SaveToStream(out);
        benchmark::DoNotOptimize(out.Memory());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// Registers each case under a label, runs them all, then looks the rates up by the same labels, so
// a label changed in one place must be changed in the other. The lambdas capture by reference: the
// messages, the data and the output stream have to stay alive until Run returns.
void SideBySideRows()
{
    const std::string bin = BinaryData(), text = TextData();
    std::string dest(kSize, '\0');
    TmsMessage b64, qp;
    Fill(b64, bin, "photo.jpg", "image/jpeg", aeBase64);
    Fill(qp, text, "notes.txt", "text/plain", aeQuotedPrintable);
    TMemoryStream out;
    const double n = static_cast<double>(kSize);
    SideBySide sbs;
    sbs.AddMemcpy(bin, dest);
    sbs.Add("b64 ours", n, [&] {
        b64.SaveToStream(out);
        benchmark::DoNotOptimize(out.Memory());
    });
    sbs.Add("qp ours", n, [&] {
        qp.SaveToStream(out);
        benchmark::DoNotOptimize(out.Memory());
    });
#ifdef TARROW_HAVE_GMIME
    // The GMime writers are built before the rounds start, so only their Write calls fall inside
    // the measured lambdas.
    gmime::Writer gb64(bin, "photo.jpg", "image", "jpeg", true);
    gmime::Writer gqp(text, "notes.txt", "text", "plain", false);
    sbs.Add("b64 gmime", n, [&] { benchmark::DoNotOptimize(gb64.Write()); });
    sbs.Add("qp gmime", n, [&] { benchmark::DoNotOptimize(gqp.Write()); });
#endif
    sbs.Run();
    // Gives 0 instead of dividing when the second rate is not positive; 1500 against 500 gives
    // 3.00.
    auto ratio = [](double x, double y) { return y > 0 ? x / y : 0.0; };
    std::printf("\nSide by side, best of interleaved passes, 10 MiB (MB/s)\n");
    std::printf("%-22s %8s %8s %8s %9s\n", "", "ours", "GMime", "memcpy", "x GMime");
    std::printf("%-22s %8.0f %8.0f %8.0f %9.2f\n", "Base64 to memory", sbs.Rate("b64 ours") / 1e6,
                sbs.Rate("b64 gmime") / 1e6, sbs.Rate("memcpy") / 1e6,
                ratio(sbs.Rate("b64 ours"), sbs.Rate("b64 gmime")));
    std::printf("%-22s %8.0f %8.0f %8.0f %9.2f\n", "QP to memory", sbs.Rate("qp ours") / 1e6,
                sbs.Rate("qp gmime") / 1e6, sbs.Rate("memcpy") / 1e6,
                ratio(sbs.Rate("qp ours"), sbs.Rate("qp gmime")));
}

// MinTime becomes part of the benchmark's name, and main looks for "BM_Memcpy/min_time:1.000".
// Changing the time here without changing that key makes the last table disappear.
BENCHMARK(BM_Memcpy)->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBase64Memory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBase64TempFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteQPMemory)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Runs whatever benchmarks were selected on the command line, because it measures on its own
    // and doesn't use the reporter.
    SideBySideRows();
    const auto base = reporter.rates.find("BM_Memcpy/min_time:1.000");
    // Without a memcpy rate, for example when a filter left that benchmark out, there is nothing
    // to compare with, and the program ends normally without the last table.
    if (base == reporter.rates.end() || base->second <= 0)
        return 0;
    const double memcpyRate = base->second;
    std::printf("\n%-22s %10s %12s\n", "10 MiB attachment", "MB/s", "vs memcpy");
    std::printf("%-22s %10.0f %12s\n", "memcpy", memcpyRate / 1e6, "1");
    // The keys are the registered function names without a suffix, which holds as long as those
    // benchmarks set no option that extends the name.
    const std::pair<const char *, const char *> rows[] = {
        {"BM_WriteBase64Memory", "Base64 to memory"},
        {"BM_WriteBase64TempFile", "Base64 to temp file"},
        {"BM_WriteQPMemory", "QP to memory"},
    };
    for (const auto &[name, label] : rows) {
        const auto it = reporter.rates.find(name);
        if (it == reporter.rates.end())
            continue;
        // The last column is a fraction of memcpy's speed: 10,000 MB/s for memcpy and 2,500 for
        // the row print 1/4.
        std::printf("%-22s %10.0f %9s1/%.0f\n", label, it->second / 1e6, "",
                    memcpyRate / it->second);
    }
    return 0;
}
