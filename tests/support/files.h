// Files and Debian's Python for the tests that check what they wrote or
// received with a second reader.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The bytes of a file (empty when it cannot be read).
std::string Slurp(const std::string &path);
// Writes bytes as the whole of a file.
void Spill(const std::string &path, const std::string &bytes);
// Runs a program (args[0], a path) with the arguments; its exit status (-1
// when it could not be started or did not exit), what it printed in out.
int RunProgram(const std::vector<std::string> &args, std::string &out);
// Runs Debian's Python (TARROW_PYTHON, else /usr/bin/python3) with the
// arguments, each in single quotes; what it printed, and its wait status in
// status (-1 when it could not be started).
std::string RunPython(const std::vector<std::string> &args, int &status);

} // namespace testsupport
