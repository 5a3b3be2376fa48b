// SHA-256 against the standard's examples and Python's hashlib, fed whole
// and in pieces that cross the 64-byte blocks.
#include "platform/text/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

// Checks the hashing code against fixed digests and against a second implementation run as a child
// process. The helper hands the bytes over in a temporary file, since they may hold zeros, and
// reads the digest back through a pipe in upper case, the form the expected strings have. For each
// length, one digest of the whole input is the reference for both the child's answer and the
// piecewise run.
std::string Python(const std::string &bytes)
{
    char name[] = "/tmp/tarrow-sha-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    std::FILE *f = fdopen(fd, "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    const std::string cmd = std::string("/usr/bin/python3 -c \"import hashlib,sys;"
                                        "print(hashlib.sha256(open(sys.argv[1],'rb').read())"
                                        ".hexdigest().upper())\" ") +
                            name;
    std::FILE *p = popen(cmd.c_str(), "r");
    char out[80] = {};
    if (p) {
        if (!std::fgets(out, sizeof out, p))
            out[0] = 0;
        pclose(p);
    }
    std::remove(name);
    std::string hex(out);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r'))
        hex.pop_back();
    return hex;
}

} // namespace

TEST(Sha256, StandardExamples)
{
    EXPECT_EQ(txt::Sha256Hex(""),
              "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    EXPECT_EQ(txt::Sha256Hex("abc"),
              "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    EXPECT_EQ(txt::Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1");
    EXPECT_EQ(txt::Sha256Hex(std::string(1000000, 'a')),
              "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0");
}

TEST(Sha256, PiecesAndLengthsAgreeWithPython)
{
    std::mt19937 rng(7);
    // Padding adds at least nine bytes, a marker and the eight-byte length. So 55 bytes still fit
    // one block (55 + 9 = 64) and 56 need a second; 119 and 120 sit on the same edge one block
    // later.
    for (std::size_t len : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
        std::string bytes(len, '\0');
        for (char &c : bytes)
            c = static_cast<char>(rng());
        const std::string whole = txt::Sha256Hex(bytes);
        EXPECT_EQ(whole, Python(bytes)) << len;
        txt::Sha256 s;
        // Seven does not divide 64, so the piece starting at 63 straddles the first block's end;
        // substr shortens the last piece.
        for (std::size_t at = 0; at < len; at += 7)
            s.Add(std::string_view(bytes).substr(at, 7));
        EXPECT_EQ(s.FinishHex(), whole) << len;
    }
}
