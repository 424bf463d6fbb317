/*
 * The Windows counterpart of the POSIX process helpers, built on CreateProcessW. Arguments are
 * quoted into one command line, which the child's parser splits back. The environment is this
 * process's block with the requested changes, and the standard handles reach the child through
 * inheritance. run_program sends output and error to files and turns "\r\n" into "\n" when reading
 * them. ChildProcess joins the child to two anonymous pipes and keeps its own ends
 * non-inheritable.
 */
#include "platform/wide_text_win.h"
#include "support/demo_folder.h"
#include "support/process.h"
#include "support/temp_folder.h"

#include <cwctype>
#include <stdexcept>

namespace synchro::test {
namespace {

using platform::win::widen;

// One argument as the runtime's command-line parser (CommandLineToArgvW) reads it back:
// quotes around it when it holds a blank or a quote, each quote escaped, and the
// backslashes before a quote (or before the closing one) doubled.
std::wstring quoted(const std::wstring& argument) {
    // A non-empty argument with no blank or quote goes as it is. An empty argument gets quotes, so
    // it still counts as one.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    // Backslashes are counted, not copied, until the next character decides how many are written.
    // Before a quote, n of them become 2n+1, so a\"b becomes "a\\\"b". Before any other character
    // they are copied as they are.
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

std::wstring command_line(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments) {
    // The program path is quoted like any argument, as it becomes the child's argv[0].
    std::wstring line = quoted(program.wstring());
    for (const std::string& argument : arguments)
        line += L" " + quoted(widen(argument));
    return line;
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size())
        return false;
    // Each character is compared after towupper, once the lengths match.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towupper(a[i]) != std::towupper(b[i]))
            return false;
    return true;
}

// This process's environment block with `changes` applied; names compare without regard to
// case, as Windows compares them.
std::wstring environment_block(const Environment& changes) {
    std::vector<std::wstring> entries;
    // The block is a run of NUL-terminated entries ended by an empty one. The entries are copied
    // out before it is freed.
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1)
            entries.emplace_back(entry);
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : changes) {
        const std::wstring wide_name = widen(name);
        // Every entry with the same name is removed before the new one is appended, so a change
        // replaces a variable rather than duplicating it.
        std::erase_if(entries, [&](const std::wstring& entry) {
            const auto equals = entry.find(L'=', 1); // "=C:=C:\..." entries start with '='
            return equals != std::wstring::npos &&
                   same_name(std::wstring_view(entry).substr(0, equals), wide_name);
        });
        entries.push_back(wide_name + L"=" + widen(value));
    }
    std::wstring block;
    for (const std::wstring& entry : entries)
        block += entry + L'\0';
    // Each entry ends in a NUL, and one more NUL ends the block, the form CreateProcessW takes
    // with CREATE_UNICODE_ENVIRONMENT.
    return block + L'\0';
}

class Handle {
  public:
    // Both INVALID_HANDLE_VALUE and null count as empty, because CreateFileW reports failure with
    // the first and a zeroed handle is the second.
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~Handle() {
        if (valid())
            CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }
    // release hands the handle over and leaves this object empty, so its destructor does not close
    // it.
    HANDLE release() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }

  private:
    HANDLE handle_;
};

HANDLE inheritable_file(const std::filesystem::path& file, DWORD access, DWORD disposition) {
    // TRUE makes the handle inheritable, which the child's standard handles need.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE handle = CreateFileW(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open " + file.string());
    return handle;
}

PROCESS_INFORMATION start(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments, HANDLE input, HANDLE output,
                          HANDLE error, const Environment& environment) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    std::wstring line = command_line(program, arguments);
    std::wstring block = environment_block(environment);
    PROCESS_INFORMATION started{};
    // With inheritance TRUE, every inheritable handle of this process reaches the child, not only
    // the three standard ones. The program path is given as the application name, so no search
    // takes place.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &started))
        throw std::runtime_error("cannot start " + program.string() + " (" +
                                 std::to_string(GetLastError()) + ")");
    // The thread handle is not needed and is closed at once. The caller owns hProcess.
    CloseHandle(started.hThread);
    return started;
}

std::string with_newlines(std::string text) {
    std::string out;
    // A '\r' is dropped only when a '\n' follows it; a lone '\r' stays.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

} // namespace

ProgramOutcome run_program(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments,
                           const Environment& environment) {
    const TempFolder folder("program-output");
    const auto out = folder.path() / "stdout.txt";
    const auto err = folder.path() / "stderr.txt";
    PROCESS_INFORMATION started{};
    {
        // These handles close at the end of this block, right after the start. The child keeps its
        // own inherited copies, and this process holds no handle on the output files when it reads
        // them.
        const Handle input(inheritable_file("NUL", GENERIC_READ, OPEN_EXISTING));
        const Handle output(inheritable_file(out, GENERIC_WRITE, CREATE_ALWAYS));
        const Handle error(inheritable_file(err, GENERIC_WRITE, CREATE_ALWAYS));
        started = start(program, arguments, input.get(), output.get(), error.get(), environment);
    }
    const Handle process(started.hProcess);
    WaitForSingleObject(process.get(), INFINITE);
    DWORD status = 0;
    // If the exit code cannot be read, the status is -1.
    if (!GetExitCodeProcess(process.get(), &status))
        status = static_cast<DWORD>(-1);
    return {static_cast<int>(status), with_newlines(read_file(out)), with_newlines(read_file(err))};
}

std::filesystem::path built_program(const std::string& name) {
    return std::filesystem::path(SYNCHRO_BIN_DIR) / (name + ".exe");
}

std::filesystem::path test_program(const std::string& name) {
    return std::filesystem::path(SYNCHRO_TEST_BIN_DIR) / (name + ".exe");
}

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE input_read = nullptr, input_write = nullptr, output_read = nullptr,
           output_write = nullptr;
    if (!CreatePipe(&input_read, &input_write, &inherit, 0))
        throw std::runtime_error("pipe");
    // Each pipe end is wrapped in a Handle at once, so a later throw closes it.
    Handle child_input(input_read), own_input(input_write);
    if (!CreatePipe(&output_read, &output_write, &inherit, 0))
        throw std::runtime_error("pipe");
    Handle child_output(output_write), own_output(output_read);
    // This process's ends stay here.
    SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
    const PROCESS_INFORMATION started =
        start(program, arguments, child_input.get(), child_output.get(),
              GetStdHandle(STD_ERROR_HANDLE), {});
    pid_ = started.dwProcessId;
    process_ = reinterpret_cast<std::intptr_t>(started.hProcess);
    // This process's ends are released into the object only after the start succeeds. The child's
    // ends close when their Handles leave scope, so the end of input and output can be seen.
    input_ = reinterpret_cast<std::intptr_t>(own_input.release());
    output_ = reinterpret_cast<std::intptr_t>(own_output.release());
}

ChildProcess::~ChildProcess() {
    // The child is ended before its pipes are closed.
    kill();
    CloseHandle(reinterpret_cast<HANDLE>(input_));
    CloseHandle(reinterpret_cast<HANDLE>(output_));
}

std::string ChildProcess::read_line() {
    std::string line;
    char c = 0;
    DWORD read = 0;
    // Reads byte by byte and drops every '\r', so "\r\n" lines come back bare. A failed or empty
    // read ends the line.
    while (ReadFile(reinterpret_cast<HANDLE>(output_), &c, 1, &read, nullptr) && read == 1 &&
           c != '\n')
        if (c != '\r')
            line += c;
    return line;
}

void ChildProcess::kill() {
    if (pid_ == 0)
        return;
    // The process handle is closed here after the wait, and pid_ 0 makes later calls, including
    // the destructor's, do nothing.
    const HANDLE process = reinterpret_cast<HANDLE>(process_);
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    pid_ = 0;
}

} // namespace synchro::test
