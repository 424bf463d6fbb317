#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace synchro::test {

struct ProgramOutcome {
    // The exit status; -1 when the program did not end by itself (a signal).
    int status = -1;
    std::string out;
    std::string err;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs `program` with `arguments`, each passed as it is (no shell), and waits for it. Its
// standard output and error are captured; `environment` adds or replaces variables for it
// alone. The texts are returned with "\n" line ends on every system (a Windows program's
// text-mode output ends its lines with "\r\n").
ProgramOutcome run_program(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments,
                           const Environment& environment = {});

// The name of an executable that the build puts in its bin folder.
std::filesystem::path built_program(const std::string& name);
// The name of a helper program of the tests, in the build's test-bin folder.
std::filesystem::path test_program(const std::string& name);

// Another program, running while this object lives: its input is a pipe held open by this
// object (the program sees the end of its input when the object goes, or when the test
// dies) and its output can be read line by line.
class ChildProcess {
  public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of its output, without its line end; "" at the end of its output.
    std::string read_line();
    std::uint32_t pid() const { return pid_; }
    // The hardest end, and waits for it: no clean-up of the program's own runs.
    void kill();

  private:
    std::uint32_t pid_ = 0;
    std::intptr_t process_ = -1; // a process handle on Windows
    std::intptr_t input_ = -1;
    std::intptr_t output_ = -1;
};

} // namespace synchro::test
