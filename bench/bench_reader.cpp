// Throughput of the mail text reader (TmsMessage::LoadFromStream), against
// Python's email parser (compat32) on the same data and memcpy of the same
// bytes, both measured in the same run:
//   (a) 20,000 small header-heavy messages (about 60 header lines: trace
//       fields, signatures, address lists, an encoded subject; a five-line
//       text body)
//   (b) 6 messages of a short text and a 6 MiB Base64 attachment
// and, to show that reading time grows linearly, five hostile shapes of mail
// text at 1, 4 and 16 MiB (BM_Hostile).
// MB/s counts the mail text read. Python parses each message with
// BytesParser(policy=compat32) and decodes every leaf part's payload, as
// the reader does. Targets: (a) at least 20 times Python, (b) at least 1/10
// of memcpy.
#include "mail/mscoding.h"
#include "mail/msmsg.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace ms;
using namespace net;

namespace {

constexpr int kSmallCount = 20000;
constexpr int kLargeCount = 6;
constexpr std::size_t kAttachmentSize = 6u << 20;

struct DataSet {
    std::vector<std::string> messages;
    std::size_t bytes = 0;
};

// A message as it arrives today: about 60 header lines (trace fields,
// signatures and authentication results folded over several lines, address
// lists, an encoded subject, list fields) and a five-line text body.
const DataSet &HeaderHeavy()
{
    static const DataSet set = [] {
        DataSet s;
        std::mt19937 rng(11);
        const char *names[] = {"Ann Example", "Bob Smith", "Carol Jones", "Dan Brown",
                               "Eve Miller"};
        const char *hosts[] = {"mx1.example.org", "relay.example.net", "mail.example.com",
                               "smtp.example.edu"};
        auto num = [&rng](unsigned mod) { return std::to_string(rng() % mod); };
        auto b64 = [&rng](int n) {
            static const char a[] =
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            std::string t;
            for (int k = 0; k < n; ++k)
                t += a[rng() % 64];
            return t;
        };
        for (int i = 0; i < kSmallCount; ++i) {
            const std::string id = std::to_string(i);
            std::string m;
            for (int r = 0; r < 6; ++r)
                m += "Received: from " + std::string(hosts[rng() % 4]) + " (" + hosts[rng() % 4] +
                     " [192.0.2." + num(250) + "])\r\n\tby " + hosts[rng() % 4] +
                     " with ESMTPS id " + b64(12) + "\r\n\tfor <user" + num(100) +
                     "@example.org>; Tue, 3 Mar 2026 10:1" + std::to_string(r) + ":0" + num(10) +
                     " +0100\r\n";
            m += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.org;\r\n"
                 "\ts=sel1; t=1772530000; h=from:to:cc:subject:date:message-id;\r\n"
                 "\tbh=" +
                 b64(44) + ";\r\n\tb=" + b64(64) + "\r\n\t " + b64(64) + "\r\n\t " + b64(40) +
                 "\r\n";
            m += "ARC-Seal: i=1; a=rsa-sha256; t=1772530000; cv=none; d=example.net; "
                 "s=arc;\r\n\tb=" +
                 b64(64) + "\r\n\t " + b64(60) + "\r\n";
            m += "ARC-Message-Signature: i=1; a=rsa-sha256; c=relaxed/relaxed; d=example.net;\r\n"
                 "\ts=arc; h=from:to:subject:date;\r\n\tbh=" +
                 b64(44) + ";\r\n\tb=" + b64(64) + "\r\n\t " + b64(60) + "\r\n";
            m += "ARC-Authentication-Results: i=1; mx.example.net;\r\n\tdkim=pass "
                 "header.d=example.org;\r\n"
                 "\tspf=pass smtp.mailfrom=example.org\r\n";
            m += "Authentication-Results: mx.example.net;\r\n\tdkim=pass header.d=example.org "
                 "header.s=sel1;\r\n"
                 "\tspf=pass (example.net: domain of sender" +
                 id + "@example.org designates 192.0.2.1)\r\n";
            m += "Return-Path: <sender" + id + "@example.org>\r\n";
            m += "From: \"" + std::string(names[rng() % 5]) + "\" <sender" + id +
                 "@example.org>\r\n";
            m += "To: \"Smith, Bob\" <bob@example.org>, carol@example.org,\r\n Dan Brown "
                 "<dan@example.org>\r\n";
            m += "Cc: Eve Miller <eve@example.org>, team" + num(9) + "@example.org\r\n";
            m += "Subject: =?iso-8859-1?Q?R=E9union_num=E9ro?= " + id + " of the week\r\n";
            m += "Date: Tue, 3 Mar 2026 10:" + std::to_string(10 + rng() % 50) + ":00 +0100\r\n";
            m += "Message-ID: <" + b64(20) + "." + id + "@example.org>\r\n";
            m += "In-Reply-To: <" + b64(20) + "@example.org>\r\n";
            m += "References: <" + b64(20) + "@example.org>\r\n <" + b64(20) + "@example.org>\r\n";
            m += "X-Mailer: Example Mailer 4.2\r\nX-Priority: 3\r\nReply-To: list@example.org\r\n";
            m += "List-Id: Example list <list.example.org>\r\n";
            m += "List-Unsubscribe: <mailto:list-leave@example.org>,\r\n "
                 "<https://example.org/leave>\r\n";
            m += "Precedence: bulk\r\nX-Spam-Score: -0.1\r\n";
            m += "X-Spam-Status: No, score=-0.1 required=5.0 "
                 "tests=DKIM_SIGNED,DKIM_VALID,\r\n\tSPF_PASS autolearn=ham\r\n";
            m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n";
            m += "Content-Transfer-Encoding: 7bit\r\n\r\n";
            for (int l = 0; l < 5; ++l)
                m += "This is line " + std::to_string(l) + " of a short message body, number " +
                     id + ".\r\n";
            s.bytes += m.size();
            s.messages.push_back(std::move(m));
        }
        return s;
    }();
    return set;
}

const DataSet &LargeAttachments()
{
    static const DataSet set = [] {
        DataSet s;
        std::mt19937_64 rng(42);
        std::string bin(kAttachmentSize, '\0');
        for (int i = 0; i < kLargeCount; ++i) {
            for (std::size_t k = 0; k + 8 <= bin.size(); k += 8) {
                const std::uint64_t v = rng();
                std::memcpy(&bin[k], &v, 8);
            }
            std::string m =
                "From: ann@example.org\r\nTo: bob@example.org\r\nSubject: photos " +
                std::to_string(i) +
                "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"=_b\"\r\n\r\n"
                "--=_b\r\nContent-Type: text/plain\r\n\r\nThe photos.\r\n\r\n"
                "--=_b\r\nContent-Type: application/octet-stream; name=\"photos.zip\"\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\n";
            m.reserve(m.size() + kAttachmentSize / 57 * 78 + 200);
            for (std::size_t k = 0; k < bin.size(); k += 57) {
                m += Base64EncodeStr(std::string_view(bin).substr(k, 57));
                m += "\r\n";
            }
            m += "--=_b--\r\n";
            s.bytes += m.size();
            s.messages.push_back(std::move(m));
        }
        return s;
    }();
    return set;
}

void ReadAll(benchmark::State &state, const DataSet &set)
{
    std::vector<std::unique_ptr<TMemoryStream>> streams;
    for (const std::string &m : set.messages)
        streams.push_back(std::make_unique<TMemoryStream>(m));
    for (auto _ : state) {
        for (auto &s : streams) {
            TmsMessage m;
            m.LoadFromStream(*s);
            benchmark::DoNotOptimize(m.Attachments().GetCount());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set.bytes));
}

void BM_ReadHeaderHeavy(benchmark::State &state) { ReadAll(state, HeaderHeavy()); }
void BM_ReadLargeBase64(benchmark::State &state) { ReadAll(state, LargeAttachments()); }
// The same with the allocator keeping freed memory instead of giving it back
// to the system after every message (as the heap of a long-running program
// does): without page faults on fresh memory, this is the reader's own
// speed. Runs after every other reading benchmark (the setting stays).
void BM_ReadLargeBase64KeptHeap(benchmark::State &state)
{
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    ReadAll(state, LargeAttachments());
}

void BM_Memcpy(benchmark::State &state)
{
    const std::size_t size = LargeAttachments().bytes;
    std::string src(size, 'x'), dest(size, '\0');
    for (auto _ : state) {
        std::memcpy(dest.data(), src.data(), size);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Hostile shapes of mail text, each at 1, 4 and 16 MiB: the MB/s of a shape
// stays flat as the size grows, so the reading time is linear in the size.
std::string Hostile(int kind, std::size_t size)
{
    std::string m;
    m.reserve(size + 256);
    switch (kind) {
    case 0: // one address field folded over every line
        m = "To: a@example.org";
        while (m.size() < size)
            m += ",\r\n b@example.org";
        m += "\r\n\r\nbody\r\n";
        break;
    case 1: // an empty boundary: every "--" line starts a new part
        m = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"\"\r\n\r\n--\r\n";
        while (m.size() < size)
            m += "--\r\n";
        break;
    case 2: // a Base64 body on one line
        m = "MIME-Version: 1.0\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        m.append(size, 'A');
        break;
    case 3: // nothing but line breaks of every kind
        m = "From: a@b\r\n\r\n";
        while (m.size() < size)
            m += "\r\r\n\n";
        break;
    default: // uuencoded blocks one after another
        m = "From: a@b\r\n\r\ntext\r\n";
        while (m.size() < size)
            m += "begin 644 "
                 "x\r\nM86)C9&5F9VAI:FML;6YO<'%R<W1U=G=X>7IA8F-D969G:&EJ:VQM;F]P<7)S\r\nend\r\n";
        break;
    }
    return m;
}

void BM_Hostile(benchmark::State &state)
{
    const std::string text =
        Hostile(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    TMemoryStream stream(text);
    for (auto _ : state) {
        TmsMessage m;
        m.LoadFromStream(stream);
        benchmark::DoNotOptimize(m.Attachments().GetCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ReadHeaderHeavy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLargeBase64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hostile)
    ->ArgNames({"kind", "bytes"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1 << 20, 4 << 20, 16 << 20}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLargeBase64KeptHeap)->Unit(benchmark::kMillisecond);

// Python's parser over the same messages: the data set is written to a file,
// one 10-digit length before each message, and the script prints the
// seconds of its fastest pass of three.
const char kPythonScript[] = R"(
import sys, time
from email import policy
from email.parser import BytesParser
data = open(sys.argv[1], 'rb').read()
msgs, i = [], 0
while i < len(data):
    n = int(data[i:i + 10]); i += 10
    msgs.append(data[i:i + n]); i += n
parser = BytesParser(policy=policy.compat32)
best = None
for _ in range(3):
    t = time.perf_counter()
    for raw in msgs:
        m = parser.parsebytes(raw)
        for part in m.walk():
            if not part.is_multipart():
                part.get_payload(decode=True)
    t = time.perf_counter() - t
    best = t if best is None or t < best else best
print(best)
)";

// Python's rate in bytes per second on set, or 0 when it cannot be run.
double PythonRate(const DataSet &set)
{
    char dir[] = "/tmp/tarrow-bench-reader-XXXXXX";
    if (!mkdtemp(dir))
        return 0;
    const std::string data = std::string(dir) + "/data", script = std::string(dir) + "/parse.py";
    {
        std::ofstream out(data, std::ios::binary);
        for (const std::string &m : set.messages) {
            char len[16];
            std::snprintf(len, sizeof len, "%010zu", m.size());
            out << len << m;
        }
        std::ofstream(script) << kPythonScript;
    }
    const char *py = std::getenv("TARROW_PYTHON");
    const std::string cmd = std::string(py ? py : "/usr/bin/python3") + " " + script + " " + data;
    double seconds = 0;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        if (std::fscanf(p, "%lf", &seconds) != 1)
            seconds = 0;
        pclose(p);
    }
    unlink(data.c_str());
    unlink(script.c_str());
    rmdir(dir);
    return seconds > 0 ? static_cast<double>(set.bytes) / seconds : 0;
}

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto &r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration)
                continue;
            const auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end())
                rates[r.benchmark_name()] = it->second.value;
        }
    }
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double small = reporter.rates["BM_ReadHeaderHeavy"];
    const double large = reporter.rates["BM_ReadLargeBase64"];
    const double largeKept = reporter.rates["BM_ReadLargeBase64KeptHeap"];
    const double copy = reporter.rates["BM_Memcpy"];
    const double pySmall = PythonRate(HeaderHeavy());
    const double pyLarge = PythonRate(LargeAttachments());

    std::printf("\n%-36s %10s %10s %12s %12s\n", "", "MB", "MB/s", "x Python", "x memcpy");
    auto row = [&](const char *label, const DataSet &set, double rate, double py) {
        std::printf("%-36s %10.1f %10.0f %12.1f %12.3f\n", label, set.bytes / 1e6, rate / 1e6,
                    py > 0 ? rate / py : 0.0, copy > 0 ? rate / copy : 0.0);
    };
    if (small > 0)
        row("(a) 20,000 header-heavy messages", HeaderHeavy(), small, pySmall);
    if (large > 0)
        row("(b) 6 x 6 MiB Base64 attachments", LargeAttachments(), large, pyLarge);
    if (largeKept > 0)
        row("(b) the same, freed memory kept", LargeAttachments(), largeKept, pyLarge);
    if (pySmall > 0)
        std::printf("%-36s %10.1f %10.0f\n", "Python compat32, (a)", HeaderHeavy().bytes / 1e6,
                    pySmall / 1e6);
    if (pyLarge > 0)
        std::printf("%-36s %10.1f %10.0f\n", "Python compat32, (b)", LargeAttachments().bytes / 1e6,
                    pyLarge / 1e6);
    if (copy > 0)
        std::printf("%-36s %10.1f %10.0f\n", "memcpy", LargeAttachments().bytes / 1e6, copy / 1e6);
    if (small > 0 && pySmall > 0)
        std::printf("target (a) at least 20 x Python: %s\n",
                    small / pySmall >= 20 ? "met" : "NOT met");
    if (large > 0 && copy > 0)
        std::printf("target (b) at least 1/10 of memcpy: %s; with freed memory kept: %s\n",
                    large / copy >= 0.1 ? "met" : "NOT met",
                    largeKept / copy >= 0.1 ? "met" : "NOT met");
    return 0;
}
