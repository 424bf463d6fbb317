/*
 * Tests for the computer name, the text of system and runtime error codes, the executable's folder
 * and clearing read-only files. Each platform branch checks the same contract against that
 * platform's own source of truth.
 */
#include "platform/system.h"
#include "support/demo_folder.h"
#include "support/process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace synchro::platform;

namespace {

#ifdef _WIN32
TEST(System, ComputerNameIsTheSystemsNetBiosName) {
    const char* expected = std::getenv("COMPUTERNAME");
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(computer_name(), expected);
    // A NetBIOS name is at most 15 characters.
    EXPECT_LE(computer_name().size(), 15u);
}

TEST(System, ErrorTextEndsWithTheLineBreakOfTheWindowsCall) {
    const std::string text = system_error_text(ERROR_FILE_NOT_FOUND);
    EXPECT_GT(text.size(), 2u);
    EXPECT_TRUE(text.ends_with("\r\n")) << text;
    EXPECT_NE(system_error_text(ERROR_ACCESS_DENIED), text);
}
#else
TEST(System, ComputerNameIsTheHostNameCutAtTheFirstDotToFifteenCharacters) {
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::string expected(host);
    // The part before the first dot is kept, then cut to 15 characters: a 20-character host name
    // with no dot gives its first 15.
    expected = expected.substr(0, expected.find('.')).substr(0, 15);
    const std::string name = computer_name();
    EXPECT_EQ(name, expected);
    EXPECT_LE(name.size(), 15u);
    EXPECT_EQ(name.find('.'), std::string::npos);
}

TEST(System, ErrorTextEndsWithTheLineBreakOfTheWindowsCall) {
    const std::string text = system_error_text(ENOENT);
    // Off Windows the text is strerror's message with "\r\n" appended, to match the line break of
    // the Windows text.
    EXPECT_EQ(text, std::string(std::strerror(ENOENT)) + "\r\n");
    EXPECT_NE(system_error_text(EACCES), text);
}
#endif

// A runtime call's error is told in the system's own words, whichever kind of code it
// carries: an errno value is not a system code, even where the numbers coincide.
TEST(System, ErrorTextOfARuntimeErrorLooksTheCodeUpWhereItBelongs) {
    const auto errno_error = [](std::errc value) { return std::make_error_code(value); };
#ifdef _WIN32
    // Each pair maps an errno-category code to the Windows system code whose text error_text must
    // give. A system_category code passes straight through.
    const std::pair<std::error_code, DWORD> cases[] = {
        {errno_error(std::errc::invalid_argument), ERROR_INVALID_PARAMETER},
        {errno_error(std::errc::file_exists), ERROR_FILE_EXISTS},
        {errno_error(std::errc::not_a_directory), ERROR_DIRECTORY},
        {std::error_code(ERROR_SHARING_VIOLATION, std::system_category()), ERROR_SHARING_VIOLATION},
    };
    for (const auto& [error, code] : cases)
        EXPECT_EQ(error_text(error), system_error_text(code)) << error.message();
    // The number EINVAL read as a Windows system code is a different error. This shows that
    // error_text translates the code rather than reusing its number.
    EXPECT_NE(error_text(errno_error(std::errc::invalid_argument)), system_error_text(EINVAL));
    // An errno value that the system has no code for keeps the runtime's own words.
    const std::error_code unknown = errno_error(std::errc::protocol_error);
    EXPECT_EQ(error_text(unknown), unknown.message() + "\r\n");
#else
    // Off Windows, errno and system codes share one numbering, so both categories give the same
    // text.
    EXPECT_EQ(error_text(errno_error(std::errc::invalid_argument)), system_error_text(EINVAL));
    EXPECT_EQ(error_text(std::error_code(ENOTDIR, std::system_category())),
              system_error_text(ENOTDIR));
#endif
}

TEST(System, ExecutableFolderHoldsThisTest) {
    const fs::path folder = executable_folder();
    EXPECT_TRUE(folder.is_absolute());
    // built_program names this test's own program, so its file name must be found in the folder
    // that executable_folder returns.
    EXPECT_TRUE(fs::exists(folder / synchro::test::built_program("test_platform").filename()));
}

TEST(System, ClearReadOnlyMakesAFileWritable) {
    synchro::test::TempFolder folder;
    const fs::path file = folder.path() / "IBRivo.GDB";
    synchro::test::write_file(file, "base");
    // Every write bit is removed first, so the next check sees a bit that clear_read_only had to
    // set back.
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_TRUE(clear_read_only(file));
    EXPECT_NE(fs::status(file).permissions() & fs::perms::owner_write, fs::perms::none);
    // A missing file gives false rather than an exception.
    EXPECT_FALSE(clear_read_only(folder.path() / "absent"));
}

} // namespace
