#include "platform/path_text.h"
#include "support/temp_folder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <vector>

namespace fs = std::filesystem;
using synchro::platform::path_from_utf8;
using synchro::platform::path_to_utf8;

namespace {

// A name that no single ANSI code page holds whole.
const std::string Name = "Société du Château, Łódź";

TEST(PathText, ANameOutsideAsciiMakesTheSameFileBothWays) {
    synchro::test::TempFolder folder;
    const fs::path file = folder.path() / path_from_utf8(Name);
    EXPECT_EQ(file.filename(), fs::path(u8"Société du Château, Łódź"));
    std::ofstream(file) << "x";
    ASSERT_TRUE(fs::exists(file));

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        names.push_back(path_to_utf8(entry.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{Name});
    EXPECT_EQ(path_to_utf8(file), path_to_utf8(folder.path()) +
                                      static_cast<char>(fs::path::preferred_separator) + Name);
}

TEST(PathText, BytesThatAreNotUtf8) {
    const std::string windows_1252 = "Soci\xE9t\xE9";
#ifdef _WIN32
    // Windows names are text: such bytes are read in the product's code page.
    EXPECT_EQ(path_from_utf8(windows_1252), fs::path(u8"Société"));
#else
    // Elsewhere a name is its bytes, whatever they are.
    EXPECT_EQ(path_from_utf8(windows_1252).native(), windows_1252);
    EXPECT_EQ(path_to_utf8(path_from_utf8(windows_1252)), windows_1252);
#endif
}

} // namespace
