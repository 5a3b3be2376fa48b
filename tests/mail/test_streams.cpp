// Memory and file streams, the temporary file and the line reader.
#include "mail/msstreams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>

using namespace ms;
using namespace net;

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// Every line the reader gives until its end state, then one more call.
ms::StringList ReadAll(TLineStream &ls)
{
    ms::StringList lines;
    // The count bounds the loop: a reader that never sets EndOfData gives a failed test after a
    // million lines, not a hang.
    for (int guard = 0; guard < 1000000; ++guard) {
        std::string line = ls.ReadLine();
        // The flag is tested and not the text, because a real line may consist of the very bytes
        // of EndMarker.
        if (ls.EndOfData) {
            EXPECT_EQ(line, TLineStream::EndMarker);
            EXPECT_EQ(ls.ReadLine(), TLineStream::EndMarker);
            EXPECT_TRUE(ls.EndOfData);
            return lines;
        }
        lines.push_back(line);
    }
    ADD_FAILURE() << "no end";
    return lines;
}

ms::StringList ReadAll(const std::string &content, int blockSize = 16384)
{
    TLineStream ls;
    ls.WriteString(content);
    ls.BlockSize = blockSize;
    // Takes the reader back to the first byte after the writing. BlockSize is set before the first
    // read, so that every block has the wanted size.
    ls.Reset();
    return ReadAll(ls);
}

} // namespace

TEST(LineStream, Cases)
{
    struct Case {
        std::string content;
        ms::StringList lines;
    };
    // CR LF counts as one break but LF CR as two, so "a\n\rb" has an empty line in the middle. A
    // break ends a line and opens none: "a\r\n" is one line, "\r\n" is one empty line and "" is no
    // line at all.
    const Case cases[] = {
        {"a\r\nb", {"a", "b"}},
        {"", {}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\rb\n\n", {"a", "", "b", ""}},
        {"a\r\n", {"a"}},
        {"\r\n", {""}},
        {"a\0b\r\nc"s, {"a\0b"s, "c"}}, // NUL bytes are kept
        {"\xff\xff\xff\xff\r\nx", {"\xff\xff\xff\xff", "x"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReadAll(c.content), c.lines) << c.content;
}

TEST(LineStream, MarkerLookalikeIsNotTheEnd)
{
    TLineStream ls;
    ls.WriteString("\xff\xff\xff\xff\r\n");
    ls.Reset();
    EXPECT_EQ(ls.ReadLine(), TLineStream::EndMarker);
    EXPECT_FALSE(ls.EndOfData);
    EXPECT_EQ(ls.ReadLine(), TLineStream::EndMarker);
    EXPECT_TRUE(ls.EndOfData);
}

TEST(LineStream, ExactBlockEndingInLF)
{
    std::string content;
    ms::StringList expected;
    // Each line takes 39 bytes with its break, so the loop stops after 418 lines at 16302 bytes.
    // The last line then gets 80 letters, and its CR LF fills the content to 16384. Nothing
    // follows that LF, and the reader must not report an extra empty line.
    while (content.size() < 16384 - 100) {
        std::string line(37, static_cast<char>('a' + expected.size() % 26));
        content += line + "\r\n";
        expected.push_back(line);
    }
    const std::string last(16384 - content.size() - 2, 'z');
    content += last + "\r\n";
    expected.push_back(last);
    ASSERT_EQ(content.size(), 16384u);
    EXPECT_EQ(ReadAll(content), expected);
}

TEST(LineStream, LineLongerThanABlock)
{
    // 40000 bytes reach into a third block of 16384, so the reader has to join pieces. In the
    // three texts the long line ends with CR LF, with the end of the data and with a lone CR.
    const std::string longLine(40000, 'q');
    EXPECT_EQ(ReadAll("a\r\n" + longLine + "\r\nb\r\n"), (ms::StringList{"a", longLine, "b"}));
    EXPECT_EQ(ReadAll(longLine), (ms::StringList{longLine}));
    EXPECT_EQ(ReadAll(longLine + "\r"), (ms::StringList{longLine}));
}

TEST(LineStream, BlocksNeverChangeTheLines)
{
    // Whatever the block size, the lines are those of the whole content.
    std::mt19937 rng(7);
    // The array is a list of chars without a closing NUL of its own, so sizeof is 7 and the index
    // covers just these bytes.
    const char alphabet[] = {'a', 'b', '\r', '\n', '\0', '\xff', ' '};
    for (int round = 0; round < 200; ++round) {
        std::string content;
        const int len = static_cast<int>(rng() % 300);
        for (int i = 0; i < len; ++i)
            content += alphabet[rng() % sizeof alphabet];
        const ms::StringList expected = ms::SplitLines(content);
        // With a block of 1, a CR and its LF come in different blocks and still have to count as
        // one break.
        for (int block : {1, 2, 3, 7, 64, 16384})
            EXPECT_EQ(ReadAll(content, block), expected) << round << " " << block;
    }
}

TEST(LineStream, ResetStartsAgain)
{
    TLineStream ls;
    ls.WriteString("one\r\ntwo\r\n");
    ls.Reset();
    EXPECT_EQ(ls.ReadLine(), "one");
    // LineIndex is the zero-based number of the line read last, and -1 while none has been read.
    EXPECT_EQ(ls.LineIndex, 0);
    ls.Reset();
    EXPECT_EQ(ls.LineIndex, -1);
    EXPECT_EQ(ReadAll(ls), (ms::StringList{"one", "two"}));
}

TEST(TempFileStream, LivesAndDies)
{
    // The path is worked out before TMPDIR changes, because temp_directory_path reads that
    // variable itself. The process id keeps parallel runs apart.
    const fs::path dir = fs::temp_directory_path() / ("tarrow-tmp-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("TMPDIR", dir.c_str(), 1);
    std::string name;
    {
        TTempFileStream f;
        name = f.FileName();
        EXPECT_EQ(fs::path(name).parent_path(), dir);
        EXPECT_EQ(fs::path(name).filename().string().rfind("ms", 0), 0u) << name;
        EXPECT_TRUE(fs::exists(name));
        EXPECT_EQ(fs::file_size(name), 0u);
        struct stat st {};
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600);

        f.WriteString("hello\r\n");
        // Writing leaves the position at the end, where ReadRest would find nothing.
        f.SetPosition(0);
        EXPECT_EQ(f.ReadRest(), "hello\r\n");
        EXPECT_EQ(f.Size(), 7);
    }
    EXPECT_FALSE(fs::exists(name));

    // Gone when an exception leaves the scope, too.
    try {
        TTempFileStream f;
        name = f.FileName();
        throw std::runtime_error("boom");
    } catch (const std::runtime_error &) {
    }
    EXPECT_FALSE(fs::exists(name));

    // Two streams never share a file.
    {
        TTempFileStream a, b;
        EXPECT_NE(a.FileName(), b.FileName());
    }
    // Covers the files of all the streams above at once: one left behind by any of them would show
    // here.
    EXPECT_TRUE(fs::is_empty(dir));

    // A folder that cannot take the file: a clear error and nothing left.
    ::setenv("TMPDIR", (dir / "missing").c_str(), 1);
    EXPECT_THROW(TTempFileStream(), EFCreateError);
    ::unsetenv("TMPDIR");
    fs::remove_all(dir);
}

TEST(TempFileStream, MakeTempFileNameCreatesTheFile)
{
    // The file exists as soon as the name is returned, and removing it is left to the caller.
    const std::string name = MakeTempFileName();
    EXPECT_TRUE(fs::exists(name));
    EXPECT_EQ(fs::path(name).filename().string().rfind("ms", 0), 0u);
    fs::remove(name);
}

TEST(MemoryStream, ReadWriteSeek)
{
    TMemoryStream m;
    m.WriteString("hello");
    EXPECT_EQ(m.Position(), 5);
    m.SetPosition(1);
    EXPECT_EQ(m.ReadString(3), "ell");
    // Two past the end of 5 bytes is position 7, so bytes 5 and 6 become NUL and the "!" makes the
    // size 8.
    m.Seek(2, TSeekOrigin::soEnd); // past the end: a write fills with zeros
    m.WriteString("!");
    EXPECT_EQ(m.Bytes(), "hello\0\0!"s);
    EXPECT_THROW(m.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
    // The position was 8 after the write; shrinking pulls it back to the new end.
    m.SetSize(2);
    EXPECT_EQ(m.Position(), 2);
    EXPECT_EQ(m.ReadRest(), "");

    TMemoryStream copy;
    // A count of 0 copies the whole source from its start: m stands at its end here, yet both
    // bytes arrive.
    copy.CopyFrom(m, 0);
    EXPECT_EQ(copy.Bytes(), "he");
    char buf[4];
    m.SetPosition(0);
    EXPECT_THROW(m.ReadBuffer(buf, 4), EReadError);
}

TEST(FileStream, FileRoundTrip)
{
    const std::string name = MakeTempFileName();
    TMemoryStream m("data\0bytes"s);
    m.SaveToFile(name);
    TMemoryStream back;
    back.LoadFromFile(name);
    EXPECT_EQ(back.Bytes(), m.Bytes());
    {
        TFileStream f(name, TFileMode::fmOpenRead);
        TMemoryStream part;
        // The NUL is byte 4, so position 5 is the first letter of "bytes".
        f.SetPosition(5);
        part.CopyFrom(f, 5);
        EXPECT_EQ(part.Bytes(), "bytes");
        EXPECT_THROW(f.WriteString("x"), EWriteError);
    }
    fs::remove(name);
    EXPECT_THROW(TFileStream(name, TFileMode::fmOpenRead), EFOpenError);
}
