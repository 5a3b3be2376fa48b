// Starting other programs (a text editor, the desktop's registration
// tools): always a program file and an argument list, never a command line
// handed to a shell. Tests install a fake runner with ScopedPrograms and
// assert what would have been started.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace os {

class ProgramRunner {
public:
    virtual ~ProgramRunner() = default;
    // Starts the program with the arguments and returns at once, without
    // waiting for it; false when it could not be started.
    virtual bool Start(const std::string &program, const std::vector<std::string> &args) = 0;
    // Runs the program with the arguments and waits for its end: its exit
    // code, or -1 when it could not be started or did not end by itself.
    virtual int Run(const std::string &program, const std::vector<std::string> &args) = 0;
};

// The runner in use: the system's unless a test installed another.
ProgramRunner &Programs();
// Installs a runner (nullptr restores the system's); returns the previous.
ProgramRunner *SetPrograms(ProgramRunner *runner);

class ScopedPrograms {
public:
    explicit ScopedPrograms(ProgramRunner &runner) : previous_(SetPrograms(&runner)) {}
    ~ScopedPrograms() { SetPrograms(previous_); }
    ScopedPrograms(const ScopedPrograms &) = delete;
    ScopedPrograms &operator=(const ScopedPrograms &) = delete;

private:
    ProgramRunner *previous_;
};

// The program file: a name holding "/" as it stands, any other name looked
// up in the folders of PATH; empty when there is no such executable file.
std::string FindProgram(std::string_view name);

} // namespace os
