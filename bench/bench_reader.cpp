// Throughput of the mail text reader (TmsMessage::LoadFromStream), against
// GMime 3 (the C mail library), Python's email parser (compat32) and memcpy
// of the same bytes, all measured in the same run:
//   (a) 20,000 small header-heavy messages (about 60 header lines: trace
//       fields, signatures, address lists, an encoded subject; a five-line
//       text body)
//   (b) 6 messages of a short text and a 6 MiB Base64 attachment
//   (c) one message of a short text and a 64 MiB quoted-printable
//       attachment (Latin-1 text, mostly ASCII)
// and, to show that reading time grows linearly, five hostile shapes of mail
// text at 1, 4 and 16 MiB (BM_Hostile).
// MB/s counts the mail text read. GMime parses each message, reads From,
// To, Cc and Subject and decodes every leaf part's content into a memory
// stream; Python parses with BytesParser(policy=compat32) and decodes every
// leaf part's payload: both as the reader does. Ours, GMime and memcpy run
// side by side in interleaved rounds, each keeping its best pass, so the
// ratios hold on a loaded machine. Targets: (a) at least 20 times Python and
// 12 times GMime, (b) at least twice GMime and 1/10 of memcpy, (c) at least
// GMime.
#include "mail/mscoding.h"
#include "mail/msmsg.h"

#include "bench/benchsupport.h"
#include "bench/gmime_baseline.h"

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
constexpr std::size_t kQPSize = 64u << 20;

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

// Latin-1 text, mostly ASCII (about one byte in 50 above 127, an "=" now and
// then), lines of 40-90 characters, as a quoted-printable attachment.
const DataSet &QuotedPrintable()
{
    static const DataSet set = [] {
        std::string text;
        text.reserve(kQPSize + 128);
        std::mt19937 rng(7);
        std::size_t lineLen = 0, lineMax = 40 + rng() % 50;
        while (text.size() < kQPSize) {
            const int wl = 1 + static_cast<int>(rng() % 10);
            for (int i = 0; i < wl; ++i) {
                const unsigned r = rng() % 100;
                text += r < 2   ? static_cast<char>(0xc0 + rng() % 64)
                        : r < 3 ? '='
                                : static_cast<char>('a' + rng() % 26);
            }
            lineLen += static_cast<std::size_t>(wl);
            if (lineLen >= lineMax) {
                text += "\r\n";
                lineLen = 0;
                lineMax = 40 + rng() % 50;
            } else {
                text += ' ';
                ++lineLen;
            }
        }
        TMemoryStream in(text);
        ms::StringList lines;
        TQuotedPrintable(in, lines).Encode();
        DataSet s;
        std::string m = "From: ann@example.org\r\nTo: bob@example.org\r\nSubject: notes\r\n"
                        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"=_q\"\r\n"
                        "\r\n--=_q\r\nContent-Type: text/plain\r\n\r\nThe notes.\r\n\r\n"
                        "--=_q\r\nContent-Type: text/plain; name=\"notes.txt\"\r\n"
                        "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
        std::size_t total = m.size() + 16;
        for (const std::string &l : lines)
            total += l.size() + 2;
        m.reserve(total);
        for (const std::string &l : lines) {
            m += l;
            m += "\r\n";
        }
        m += "--=_q--\r\n";
        s.bytes = m.size();
        s.messages.push_back(std::move(m));
        return s;
    }();
    return set;
}

// The messages of a data set as the reader takes them.
std::vector<std::unique_ptr<TMemoryStream>> Streams(const DataSet &set)
{
    std::vector<std::unique_ptr<TMemoryStream>> streams;
    for (const std::string &m : set.messages)
        streams.push_back(std::make_unique<TMemoryStream>(m));
    return streams;
}

// One pass of the reader over every message.
void ReadOnce(const std::vector<std::unique_ptr<TMemoryStream>> &streams)
{
    for (auto &s : streams) {
        TmsMessage m;
        m.LoadFromStream(*s);
        benchmark::DoNotOptimize(m.Attachments().GetCount());
    }
}

void ReadAll(benchmark::State &state, const DataSet &set)
{
    const auto streams = Streams(set);
    for (auto _ : state)
        ReadOnce(streams);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set.bytes));
}

void BM_ReadHeaderHeavy(benchmark::State &state) { ReadAll(state, HeaderHeavy()); }
void BM_ReadLargeBase64(benchmark::State &state) { ReadAll(state, LargeAttachments()); }
void BM_ReadQuotedPrintable(benchmark::State &state) { ReadAll(state, QuotedPrintable()); }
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
BENCHMARK(BM_ReadQuotedPrintable)->Unit(benchmark::kMillisecond);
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
    const double seconds = PythonFigure(script + " " + data);
    unlink(data.c_str());
    unlink(script.c_str());
    rmdir(dir);
    return seconds > 0 ? static_cast<double>(set.bytes) / seconds : 0;
}

// Ours, GMime and memcpy side by side on one data set; the rates in bytes
// per second (0 where GMime is missing).
struct Rates {
    double ours = 0, gmime = 0, copy = 0;
};

Rates SideBySideRates(const DataSet &set)
{
    const auto streams = Streams(set);
    std::string dest(set.bytes, '\0');
    SideBySide sbs;
    sbs.Add("ours", static_cast<double>(set.bytes), [&] { ReadOnce(streams); });
    std::unique_ptr<gmime::Messages> gm;
    if (gmime::Available()) {
        gm = std::make_unique<gmime::Messages>(set.messages);
        sbs.Add("gmime", static_cast<double>(set.bytes),
                [&] { benchmark::DoNotOptimize(gm->ParseAll()); });
    }
    sbs.Add("memcpy", static_cast<double>(set.bytes), [&] {
        std::size_t at = 0;
        for (const std::string &m : set.messages) {
            std::memcpy(dest.data() + at, m.data(), m.size());
            at += m.size();
        }
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    });
    sbs.Run();
    return {sbs.Rate("ours"), sbs.Rate("gmime"), sbs.Rate("memcpy")};
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Side by side first: the last registered benchmark changes how the
    // allocator keeps freed memory, for the rest of the process.
    const Rates a = SideBySideRates(HeaderHeavy());
    const Rates b = SideBySideRates(LargeAttachments());
    const Rates c = SideBySideRates(QuotedPrintable());
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double largeKept = reporter.rates["BM_ReadLargeBase64KeptHeap"];
    const double pySmall = PythonRate(HeaderHeavy());
    const double pyLarge = PythonRate(LargeAttachments());
    const double pyQP = PythonRate(QuotedPrintable());

    auto ratio = [](double x, double y) { return y > 0 ? x / y : 0.0; };
    std::printf("\nSide by side, best of interleaved passes (MB/s)\n");
    std::printf("%-36s %8s %8s %8s %8s %8s %8s %8s %9s\n", "", "MB", "ours", "GMime", "Python",
                "memcpy", "x GMime", "x Python", "x memcpy");
    auto row = [&](const char *label, const DataSet &set, const Rates &r, double py) {
        std::printf("%-36s %8.1f %8.0f %8.0f %8.0f %8.0f %8.2f %8.1f %9.3f\n", label,
                    set.bytes / 1e6, r.ours / 1e6, r.gmime / 1e6, py / 1e6, r.copy / 1e6,
                    ratio(r.ours, r.gmime), ratio(r.ours, py), ratio(r.ours, r.copy));
    };
    row("(a) 20,000 header-heavy messages", HeaderHeavy(), a, pySmall);
    row("(b) 6 x 6 MiB Base64 attachments", LargeAttachments(), b, pyLarge);
    row("(c) 64 MiB quoted-printable", QuotedPrintable(), c, pyQP);
    if (largeKept > 0)
        std::printf("%-36s %8.1f %8.0f (separate run)\n", "(b) the same, freed memory kept",
                    LargeAttachments().bytes / 1e6, largeKept / 1e6);
    auto verdict = [](bool known, bool met) {
        return !known ? "not measured" : met ? "met" : "NOT met";
    };
    std::printf("target (a) at least 20 x Python: %s; at least 12 x GMime: %s\n",
                verdict(pySmall > 0, ratio(a.ours, pySmall) >= 20),
                verdict(a.gmime > 0, ratio(a.ours, a.gmime) >= 12));
    std::printf("target (b) at least 2 x GMime: %s; at least 1/10 of memcpy: %s\n",
                verdict(b.gmime > 0, ratio(b.ours, b.gmime) >= 2),
                verdict(b.copy > 0, ratio(b.ours, b.copy) >= 0.1));
    std::printf("target (c) at least GMime: %s\n",
                verdict(c.gmime > 0, ratio(c.ours, c.gmime) >= 1));
    return 0;
}
