/*
 * Starts other programs for the tests on POSIX with posix_spawnp. run_program sends the child's
 * input from /dev/null and its output and error into files in a temporary folder. It waits for the
 * child, then reads both files back. ChildProcess instead joins the child's input and output to
 * pipes and keeps the parent's ends. Both go through spawn, which builds argv and an environment
 * from this process's environ with the requested changes.
 */
#include "support/demo_folder.h"
#include "support/process.h"
#include "support/temp_folder.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// POSIX requires programs to declare environ themselves.
extern char** environ;

namespace synchro::test {
namespace {

// This process's environment with `changes` applied, as "NAME=value" texts.
std::vector<std::string> environment_with(const Environment& changes) {
    // The map keeps one value per name, lets a change win over the inherited value, and yields
    // entries sorted by name. An inherited entry without '=' is dropped.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : changes)
        variables[name] = value;
    std::vector<std::string> texts;
    for (const auto& [name, value] : variables)
        texts.push_back(name + "=" + value);
    return texts;
}

// The pointers point into `texts`, so they are valid only while those strings live unchanged. The
// final null ends the array, as the spawn call requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments,
            const posix_spawn_file_actions_t& actions, const Environment& environment) {
    // argv[0] is the program path itself. posix_spawnp searches PATH only when that name has no
    // slash.
    std::vector<std::string> argv_texts = {program.string()};
    argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env_texts = environment_with(environment);
    const std::vector<char*> argv = pointers(argv_texts);
    const std::vector<char*> envp = pointers(env_texts);
    pid_t pid = 0;
    // posix_spawnp reports failure through its return value, an errno code, not through errno.
    const int failed =
        posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    if (failed != 0)
        throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(failed));
    return pid;
}

} // namespace

ProgramOutcome run_program(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments,
                           const Environment& environment) {
    const TempFolder folder("program-output");
    const auto out = folder.path() / "stdout.txt";
    const auto err = folder.path() / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child before the program starts. Input comes from /dev/null, so a
    // program that reads it sees its end at once. Output and error go to freshly truncated files.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    try {
        pid = spawn(program, arguments, actions, environment);
    } catch (...) {
        posix_spawn_file_actions_destroy(&actions);
        throw;
    }
    posix_spawn_file_actions_destroy(&actions);
    int raw = 0;
    // The wait is repeated only when a signal interrupts it.
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives status -1. The files are read only after the child has
    // exited, so its output is complete.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
}

std::filesystem::path built_program(const std::string& name) {
    return std::filesystem::path(SYNCHRO_BIN_DIR) / name;
}

std::filesystem::path test_program(const std::string& name) {
    return std::filesystem::path(SYNCHRO_TEST_BIN_DIR) / name;
}

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments) {
    int input[2];
    int output[2];
    // O_CLOEXEC keeps these descriptors out of the child. The dup2 actions below give the child
    // copies on 0 and 1, and dup2 clears the close-on-exec flag on those copies.
    if (::pipe2(input, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    // Standard error is not redirected, so the child writes to this process's own.
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    pid_t pid = 0;
    try {
        pid = spawn(program, arguments, actions, {});
    } catch (...) {
        posix_spawn_file_actions_destroy(&actions);
        // On failure all four descriptors are closed.
        for (int fd : {input[0], input[1], output[0], output[1]})
            ::close(fd);
        throw;
    }
    // The parent closes the child's ends next. Otherwise the child would not see the end of its
    // input, and read_line would not see the end of output once the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    pid_ = static_cast<std::uint32_t>(pid);
    input_ = input[1];
    output_ = output[0];
}

ChildProcess::~ChildProcess() {
    // The child is killed and reaped before its pipes are closed.
    kill();
    ::close(static_cast<int>(input_));
    ::close(static_cast<int>(output_));
}

std::string ChildProcess::read_line() {
    std::string line;
    char c = 0;
    // Reading one byte at a time consumes nothing past the newline. A read of 0 (end of output) or
    // an error ends the line, so "" comes back when nothing was read.
    while (::read(static_cast<int>(output_), &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

void ChildProcess::kill() {
    // pid_ 0 marks a child already killed. That makes the destructor's call after an explicit
    // kill() do nothing.
    if (pid_ == 0)
        return;
    ::kill(static_cast<pid_t>(pid_), SIGKILL);
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid_), &status, 0);
    pid_ = 0;
}

} // namespace synchro::test
