// Enciphered bodies as they are stored and sent: one stored line for each
// line of text, enciphered with the pass phrase (CryptLine).
//
// A cipher line may come out holding a NUL, CR or LF byte, which neither a
// memo line nor a line of mail text can carry. Such a line is stored in a
// second form: a first byte that deciphers to NUL, CR or LF at the start of
// a line (which no line of text holds), followed by the cipher bytes as
// upper-case hexadecimal digits. Every other cipher line is stored as it
// is. Deciphering tells the two forms apart with the pass phrase, so every
// line deciphers to exactly the text that was enciphered.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The stored form of one line of text (which holds no NUL, CR or LF).
std::string EncipherStoredLine(std::string_view line, std::string_view passPhrase);
// The text of one stored line.
std::string DecipherStoredLine(std::string_view stored, std::string_view passPhrase);
// The EBODY memo of the lines: each stored line followed by CR LF.
std::string EncipherBody(const std::vector<std::string> &lines, std::string_view passPhrase);
// The text lines of an EBODY memo (stored lines separated by CR LF).
std::vector<std::string> DecipherBody(std::string_view memo, std::string_view passPhrase);
