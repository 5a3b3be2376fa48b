// Byte streams of the mail library: the stream base, a memory stream, a file
// stream, the temporary file the SMTP client writes outgoing mail into, and
// the line reader the parser reads every message through.
#pragma once

#include "mail/msutils.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ms {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A sequence of bytes with a position.
class TStream {
public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream &) = delete;
    TStream &operator=(const TStream &) = delete;

    // Reads up to count bytes at the position; returns how many came (0 at
    // the end).
    virtual std::size_t Read(void *buffer, std::size_t count) = 0;
    // Writes all count bytes at the position or throws EWriteError.
    virtual void Write(const void *buffer, std::size_t count) = 0;
    // Moves the position; returns the new position. Positions below 0 are
    // refused with EStreamError; a position past the end is allowed (a
    // write there fills the gap with zero bytes).
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    virtual std::int64_t Size() = 0;
    // Cuts or extends (with zero bytes) the content; the position stays
    // unless it would lie past the new end.
    virtual void SetSize(std::int64_t newSize) = 0;

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }

    // Reads exactly count bytes or throws EReadError.
    void ReadBuffer(void *buffer, std::size_t count);
    void WriteBuffer(const void *buffer, std::size_t count) { Write(buffer, count); }
    void WriteString(std::string_view s) { Write(s.data(), s.size()); }
    // Up to count bytes from the position (fewer at the end).
    std::string ReadString(std::size_t count);
    // Everything from the position to the end.
    std::string ReadRest();

    // Copies count bytes from source's position into this stream; count 0
    // copies the whole source from its start. Returns the bytes copied.
    std::int64_t CopyFrom(TStream &source, std::int64_t count);
};

// A stream held in memory, in one block that grows without zero-filling
// (large blocks are moved by the system, not copied, when they grow).
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::string_view content);
    ~TMemoryStream() override;

    std::size_t Read(void *buffer, std::size_t count) override;
    void Write(const void *buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(size_); }
    void SetSize(std::int64_t newSize) override;

    // The content itself (valid until the next change of the stream).
    char *Memory() { return data_; }
    std::string_view Bytes() const { return {data_, size_}; }
    // Empties the stream; the position goes to 0. The memory is kept.
    void Clear();
    // Makes room for a content of capacity bytes without changing it.
    void Reserve(std::size_t capacity);
    // For a coder that writes in place: room for count more bytes at the
    // end, returned as where they go (valid until the next change of the
    // stream); EndWrite(written) then adds the first written of them
    // (written <= count) to the content and puts the position at the end.
    char *BeginWrite(std::size_t count);
    void EndWrite(std::size_t written);
    // Replaces the content with the whole of source (from its start) and
    // puts the position at 0.
    void LoadFromStream(TStream &source);
    // Writes the whole content to dest at dest's position.
    void SaveToStream(TStream &dest) const;
    void LoadFromFile(const std::string &fileName);
    void SaveToFile(const std::string &fileName) const;

private:
    // Grows the block to hold at least need bytes (by half again at least).
    void Grow(std::size_t need);

    char *data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
    std::size_t pos_ = 0;
};

// Ways to open a file stream.
enum class TFileMode {
    fmCreate,        // a new, empty file (an existing one is emptied), read-write
    fmOpenRead,      // an existing file, read only
    fmOpenWrite,     // an existing file, write only
    fmOpenReadWrite, // an existing file, read-write
};

// A stream on an open file.
class TFileStream : public TStream {
public:
    // Opens fileName; throws EFCreateError (fmCreate) or EFOpenError.
    TFileStream(const std::string &fileName, TFileMode mode);
    ~TFileStream() override;

    std::size_t Read(void *buffer, std::size_t count) override;
    void Write(const void *buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override;
    void SetSize(std::int64_t newSize) override;

    const std::string &FileName() const { return fileName_; }
    int Handle() const { return fd_; }

protected:
    // Takes over an already open descriptor.
    TFileStream(int fd, std::string fileName);
    void CloseHandle();

private:
    int fd_ = -1;
    std::string fileName_;
};

// A new temporary file in the system's temporary folder ($TMPDIR, else
// /tmp), named "ms" and a unique tail, created atomically and readable by
// its owner only. Returns the name of the new, empty file.
std::string MakeTempFileName();

// A file stream on a new temporary file (see MakeTempFileName), erased when
// the stream is destroyed. The file is never left behind by a failing
// constructor. A failure to erase it is ignored.
class TTempFileStream : public TFileStream {
public:
    TTempFileStream();
    ~TTempFileStream() override;

private:
    struct Created {
        int fd;
        std::string name;
    };
    explicit TTempFileStream(Created file);
    static Created Create();
};

// A memory stream that hands out its content line by line. The content is
// split one block of BlockSize bytes at a time; after the last line
// ReadLine returns the end marker and sets EndOfData.
//
// Usage: load the content (Write / LoadFromStream / CopyFrom), call Reset
// once, then call ReadLine until EndOfData is set. A content line that is
// itself four bytes of 255 looks like the end marker; only EndOfData tells
// them apart.
class TLineStream : public TMemoryStream {
public:
    // Four characters of code 255.
    static const std::string EndMarker;

    TLineStream() = default;

    // Back to the start of the content with no lines read.
    void Reset();
    // The next line (without its line break), or the end marker. The
    // reference stays valid until the next ReadLine or Reset or a change of
    // the content: copy the line to keep it.
    const std::string &ReadLine();

    ms::StringList Lines;   // lines of the current block
    int LineIndex = -1;     // index in Lines of the line returned last
    int BlockSize = 16384;  // bytes read per block
    bool EndOfData = false; // the end marker has been returned
    bool LastBlock = false; // a block read brought fewer than BlockSize bytes

protected:
    // Reads the next block from the position into Lines. A block that is
    // not the last ends after its last line break; a line longer than a
    // block is read whole.
    void FillBuffer();

private:
    void SplitBlock(std::string_view block);
};

} // namespace ms
