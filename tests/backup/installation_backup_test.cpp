/*
 * Tests InstallationBackup, which copies an installation folder into a sibling folder named
 * Backup, the installation folder's name and the date. It writes each step to a RunLog and reports
 * failures through a recording interaction. Backup copies at most once per date: when that day's
 * folder exists it copies and logs nothing. A copy that fails is kept under an -incomplet name and
 * redone by a later run. CopyFolder recurses with a counter shared across levels that also paces
 * repaints. FileCopy copies one file and creates its folders, and FormatAPIMessage gives the
 * system's text for an error code. Tests check the trees, contents, log lines and message boxes
 * that result.
 */
#include "backup/installation_backup.h"
#include "runlog/run_log.h"
#include "support/recording_interaction.h"
#include "support/temp_folder.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using synchro::BackupError;
using synchro::InstallationBackup;
using synchro::LogColor;
using synchro::LogLine;
using synchro::MessageKind;
using synchro::RunLog;
using synchro::test::RecordingInteraction;

namespace {

// Gives the folder suffix 050324: day, month and year as two digits each.
constexpr std::chrono::year_month_day March5{2024y / 3 / 5};

void write(const fs::path& file, const std::string& content) {
    // Creates missing parent folders; binary mode keeps the content byte for byte.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Every entry below root, as generic relative paths; links are listed, never followed.
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> entries;
    // Relative generic paths make the sets compare alike on every platform.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        entries.insert(entry.path().lexically_relative(root).generic_string());
    return entries;
}

std::vector<std::string> texts(const RunLog& log) {
    std::vector<std::string> lines;
    for (const auto& line : log.lines())
        lines.push_back(line.text);
    return lines;
}

bool writable(const fs::path& file) {
    // Looks only at the owner write bit.
    return (fs::status(file).permissions() & fs::perms::owner_write) != fs::perms::none;
}

std::string without_line_break(std::string text) {
    // A system message may end with a line break that the log line does not carry, so trailing CR
    // and LF are stripped before comparing.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

struct BackupTest : ::testing::Test {
    synchro::test::TempFolder temp{"synchro-backup"};
    fs::path install = temp.path() / "Tramex";
    fs::path backup = temp.path() / "BackupTramex-050324";
    // Where a backup that failed is kept instead of under the day's name.
    fs::path incomplete = temp.path() / "BackupTramex-050324-incomplet";
    RunLog log;
    RecordingInteraction ui;
    // Declared after log and ui, so both are built before it takes them.
    InstallationBackup backuper{log, ui};

    void SetUp() override { fs::create_directory(install); }
};

} // namespace

TEST_F(BackupTest, CopiesTheTreeExceptPicturesSystemItemsAndWhatItIsToldToLeaveOut) {
    write(install / "Tramex.exe", "MZ program");
    write(install / "README", "no extension");
    write(install / "data.mbx", "only whole extensions are compared");
    write(install / "logo.JPG", "picture");
    write(install / "photo.png", "picture");
    write(install / "table.Mb", "paradox memo");
    write(install / "Thumbs.db", "thumbnails");
    write(install / "Data" / "Tramex.ini", "[society]");
    write(install / "Data" / "Images" / "fond.bmp", "picture");
    write(install / "DfsrPrivate" / "staged.txt", "replication");
    fs::create_directory(install / "Vide");
    write(install / "run.lock", "held by the run");
    // A path the caller names is skipped even though nothing else would exclude it.
    backuper.left_out = {install / "run.lock"};

    EXPECT_TRUE(backuper.Backup(install, March5));

    // logo.JPG shows pictures are matched whatever the case of the extension, while data.mbx stays
    // because only whole extensions are compared; the empty folder is still created.
    EXPECT_EQ(tree(backup), (std::set<std::string>{"Tramex.exe", "README", "data.mbx", "Data",
                                                   "Data/Tramex.ini", "Data/Images", "Vide"}));
    EXPECT_EQ(read(backup / "Data" / "Tramex.ini"), "[society]");
    EXPECT_EQ(read(backup / "Tramex.exe"), "MZ program");

    const auto lines = texts(log);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "Backup des fichiers existants.");
    EXPECT_EQ(lines[1], "Répertoire BackupTramex-050324 créé.");
    // The seven entry lines follow directory iteration order, which varies, so they are compared
    // as a set between the two header lines and the two closing lines.
    EXPECT_EQ(std::set<std::string>(lines.begin() + 2, lines.end() - 2),
              (std::set<std::string>{"Fichier Tramex.exe : Sauvegardé",
                                     "Fichier README : Sauvegardé", "Fichier data.mbx : Sauvegardé",
                                     "Répertoire Data créé.", "Fichier Tramex.ini : Sauvegardé",
                                     "Répertoire Images créé.", "Répertoire Vide créé."}));
    EXPECT_EQ(lines[9], "Backup terminé.");
    EXPECT_EQ(lines[10], "");
    for (const auto& line : log.lines())
        EXPECT_EQ(line.color, LogColor::Default) << line.text;
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(BackupTest, EmptyInstallationGivesOnlyTheFrameLines) {
    EXPECT_TRUE(backuper.Backup(install, March5));
    EXPECT_EQ(texts(log), (std::vector<std::string>{"Backup des fichiers existants.",
                                                    "Répertoire BackupTramex-050324 créé.",
                                                    "Backup terminé.", ""}));
    EXPECT_TRUE(fs::is_directory(backup));
}

TEST_F(BackupTest, BacksUpOncePerDay) {
    write(install / "a.txt", "first");
    ASSERT_TRUE(backuper.Backup(install, March5));
    // Log size after the first backup; the second one on the same day must add nothing.
    const auto first_run = log.lines().size();
    write(install / "a.txt", "changed");
    write(install / "b.txt", "new");

    EXPECT_TRUE(backuper.Backup(install, March5));
    EXPECT_EQ(log.lines().size(), first_run);
    EXPECT_EQ(tree(backup), (std::set<std::string>{"a.txt"}));
    EXPECT_EQ(read(backup / "a.txt"), "first");

    // The next day makes its own folder; the day, month and year have two digits each.
    EXPECT_TRUE(backuper.Backup(install, 2031y / 12 / 25));
    EXPECT_EQ(read(temp.path() / "BackupTramex-251231" / "a.txt"), "changed");
}

TEST_F(BackupTest, UncreatableBackupFolderStopsTheBackup) {
    // A file already holds the backup folder's name, so the folder cannot be created.
    write(backup, "a file in the way");
    try {
        backuper.Backup(install, March5);
        FAIL() << "no error raised";
    } catch (const BackupError& error) {
        // The message keeps the path as install/.. joined with the name, not a normalised one.
        const auto expected = (install / ".." / "BackupTramex-050324").u8string();
        EXPECT_EQ(error.what(), "Impossible de créer le répertoire : " +
                                    std::string(expected.begin(), expected.end()));
    }
    // Only the opening line is logged before the error ends the backup.
    EXPECT_EQ(texts(log), (std::vector<std::string>{"Backup des fichiers existants."}));
}

TEST_F(BackupTest, ReadOnlyFilesAreCopiedAndLeftWritable) {
    write(install / "tarifs.dat", "new rates");
    fs::permissions(install / "tarifs.dat", fs::perms::owner_read | fs::perms::group_read);
    fs::create_directory(backup);
    write(backup / "tarifs.dat", "old rates");
    // The old copy is read-only too and must still be overwritten.
    fs::permissions(backup / "tarifs.dat", fs::perms::owner_read);

    int counter = 0;
    EXPECT_TRUE(backuper.CopyFolder(install, backup, counter, ".jpg"));
    EXPECT_EQ(read(backup / "tarifs.dat"), "new rates");
    // The copy is left writable while the source keeps its read-only permissions.
    EXPECT_TRUE(writable(backup / "tarifs.dat"));
    EXPECT_FALSE(writable(install / "tarifs.dat"));
    EXPECT_EQ(counter, 1);
}

TEST_F(BackupTest, FailedFileIsReportedAndTheCopyGoesOn) {
    write(install / "bloque.dat", "locked");
    write(install / "libre.dat", "free");
    // A folder where the file should go makes that one copy fail.
    fs::create_directories(backup / "bloque.dat"); // a folder where the file should go

    int counter = 0;
    // Returns false for the failure but still copies the other file.
    EXPECT_FALSE(backuper.CopyFolder(install, backup, counter, ""));

    EXPECT_EQ(read(backup / "libre.dat"), "free");
    // Both files are counted, the failed one included.
    EXPECT_EQ(counter, 2);
    ASSERT_EQ(ui.messages.size(), 1u);
    const auto& box = ui.messages[0];
    EXPECT_EQ(box.kind, MessageKind::Error);
    const std::string system_text = without_line_break(box.text);
    EXPECT_FALSE(system_text.empty());

    const auto& lines = log.lines();
    const auto failed = std::find_if(lines.begin(), lines.end(), [](const LogLine& line) {
        return line.text.starts_with("Fichier bloque.dat");
    });
    ASSERT_NE(failed, lines.end());
    ASSERT_NE(failed + 1, lines.end());
    // The failure is logged as a red line with the system's text, then a red blank line.
    EXPECT_EQ(*failed, (LogLine{"Fichier bloque.dat : " + system_text, LogColor::Red}));
    EXPECT_EQ(*(failed + 1), (LogLine{"", LogColor::Red}));
    // Only the report is red: the lines of the copy around it keep the default colour.
    for (auto line = lines.begin(); line != lines.end(); ++line) {
        if (line != failed && line != failed + 1) {
            EXPECT_EQ(line->color, LogColor::Default) << line->text;
        }
    }
}

#ifndef _WIN32
TEST_F(BackupTest, BackupResultIsZeroWhenAFileCannotBeCopied) {
    write(install / "a.txt", "a");
    // A named pipe is not a regular file, so copying it fails.
    ASSERT_EQ(mkfifo((install / "canal").c_str(), 0600), 0); // not a file the copy can take

    // Returns false and leaves no folder under the day's name, so a later run on the same day
    // backs up again.
    EXPECT_FALSE(backuper.Backup(install, March5));
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(read(incomplete / "a.txt"), "a");
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].kind, MessageKind::Error);
    const auto lines = texts(log);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Fichier canal : " + without_line_break(ui.messages[0].text)),
              lines.end());
    EXPECT_EQ(lines.back(), "");
    // The second to last line, in red, names the kept folder and says the backup will be redone.
    EXPECT_EQ(log.lines()[lines.size() - 2],
              (LogLine{"Backup incomplet, conservé sous BackupTramex-050324-incomplet : il sera "
                       "refait à la prochaine synchronisation.",
                       LogColor::Red}));
}

// A full disk, as the file-size limit makes it for this process: the copies are cut short.
class FullDisk {
  public:
    explicit FullDisk(rlim_t bytes) {
        // Saves the current limit so the destructor can put it back.
        getrlimit(RLIMIT_FSIZE, &previous_);
        // Past the limit a write fails with EFBIG instead of ending the process.
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        // Lowers only the soft limit, which the destructor raises again.
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FullDisk() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

  private:
    // The limit in force before construction.
    rlimit previous_{};
    // The SIGXFSZ handler in force before construction, restored with the limit.
    void (*previous_handler_)(int) = SIG_DFL;
};

TEST_F(BackupTest, ABackupCutShortIsNeverTakenForTheDaysBackup) {
    // 256 KiB of data against a 100 KiB limit, so the copy of this file is cut short.
    const std::string base(256 * 1024, 'b');
    write(install / "Data" / "Societe.fdb", base);
    write(install / "Rivo.exe", "MZ");
    {
        // The limit holds only inside this scope, which ends before the next backup.
        const FullDisk full(100 * 1024);
        EXPECT_FALSE(backuper.Backup(install, March5));
    }
    EXPECT_FALSE(fs::exists(backup));
    // The kept file is shorter than its source: a partial copy.
    EXPECT_LT(fs::file_size(incomplete / "Data" / "Societe.fdb"), base.size());

    // The disk has room again: the same day's next run backs up again, whole.
    log.clear();
    ui.messages.clear();
    EXPECT_TRUE(backuper.Backup(install, March5));
    EXPECT_EQ(read(backup / "Data" / "Societe.fdb"), base);
    EXPECT_EQ(tree(backup), (std::set<std::string>{"Data", "Data/Societe.fdb", "Rivo.exe"}));
    // A whole backup removes the folder kept from the failed one.
    EXPECT_FALSE(fs::exists(incomplete));
    EXPECT_EQ(texts(log).front(), "Backup des fichiers existants.");
    EXPECT_TRUE(ui.messages.empty());
}
#endif

TEST_F(BackupTest, UncreatableSubfolderRaisesThroughEveryLevel) {
    fs::create_directories(install / "Data" / "Archives");
    fs::create_directories(backup / "Data");
    // A file stands where Data/Archives must be created in the destination.
    write(backup / "Data" / "Archives", "a file in the way");

    int counter = 0;
    try {
        backuper.CopyFolder(install, backup, counter, "");
        FAIL() << "no error raised";
    } catch (const BackupError& error) {
        // Names only the folder that could not be created, not its full path.
        EXPECT_STREQ(error.what(), "Impossible de créer le répertoire Archives");
    }
    const RecordingInteraction::Message box{MessageKind::Error, "Erreur de copie de fichier."};
    // One box from the Data level, where the folder failed, and one from the top level the error
    // passes through.
    EXPECT_EQ(ui.messages, (std::vector{box, box})); // one per level crossed
}

TEST_F(BackupTest, MissingSourceIsOneLine) {
    // A missing source logs one line and still advances the counter from 7 to 8.
    int counter = 7;
    EXPECT_TRUE(backuper.CopyFolder(install / "absent", backup, counter, ""));
    const auto absent = (install / "absent").u8string();
    EXPECT_EQ(texts(log),
              (std::vector<std::string>{"Répertoire " + std::string(absent.begin(), absent.end()) +
                                        " inexistant"}));
    EXPECT_EQ(counter, 8);
    // Nothing is created in the destination when the source is missing.
    EXPECT_FALSE(fs::exists(backup));
}

TEST_F(BackupTest, CounterRunsThroughTheRecursionAndPacesRepaints) {
    for (int i = 0; i < 30; ++i) {
        write(install / "A" / ("a" + std::to_string(i)), "a");
        write(install / "B" / ("b" + std::to_string(i)), "b");
    }
    struct Case {
        int start;
        int repaints;
        int end;
    };
    // 62 counted entries: two created folders and sixty files. From 49 the created folder
    // makes 50 and its first file 51, which must still count as reached.
    for (const auto& c : {Case{0, 1, 12}, Case{40, 2, 2}, Case{49, 2, 10}}) {
        // Each case copies into its own new folder, so earlier copies do not change the count.
        const fs::path destination = temp.path() / ("copy" + std::to_string(c.start));
        fs::create_directory(destination);
        // Repaint count reset so each case is measured alone.
        ui.events_processed = 0;
        int counter = c.start;
        EXPECT_TRUE(backuper.CopyFolder(install, destination, counter, ""));
        EXPECT_EQ(ui.events_processed, c.repaints) << "start " << c.start;
        // The end value shows the counter carried through both subfolders, not restarted at each
        // level.
        EXPECT_EQ(counter, c.end) << "start " << c.start;
    }
}

#ifndef _WIN32
TEST_F(BackupTest, FolderLinksAreCopiedAsLinksNeverFollowed) {
    write(install / "Data" / "base.gdb", "base");
    // The link points back to its parent; following it would recurse without end.
    fs::create_directory_symlink("..", install / "Data" / "retour"); // loops back
    write(temp.path() / "ailleurs" / "secret.txt", "outside");
    // The link leads outside the installation; following it would copy files from elsewhere.
    fs::create_directory_symlink(temp.path() / "ailleurs", install / "partage");
    write(temp.path() / "cible.txt", "file behind a link");
    fs::create_symlink(temp.path() / "cible.txt", install / "lien.txt");

    EXPECT_TRUE(backuper.Backup(install, March5));

    EXPECT_EQ(tree(backup), (std::set<std::string>{"Data", "Data/base.gdb", "Data/retour",
                                                   "partage", "lien.txt"}));
    EXPECT_TRUE(fs::is_symlink(backup / "Data" / "retour"));
    // The copied link keeps its relative target text.
    EXPECT_EQ(fs::read_symlink(backup / "Data" / "retour"), "..");
    EXPECT_TRUE(fs::is_symlink(backup / "partage"));
    // A link to a file is a file of the installation: its content is copied.
    EXPECT_FALSE(fs::is_symlink(backup / "lien.txt"));
    EXPECT_EQ(read(backup / "lien.txt"), "file behind a link");
    EXPECT_TRUE(ui.messages.empty());
}
#endif

TEST_F(BackupTest, FileCopyCreatesMissingFoldersAndOverwrites) {
    write(install / "IBRivo.GDB", "reference");
    // Read-only source: the copy must still come out writable.
    fs::permissions(install / "IBRivo.GDB", fs::perms::owner_read);
    // None of these folders exist yet; FileCopy creates them.
    const fs::path dest = temp.path() / "PrivTemp" / "SynchroTaxes_20240305" / "IBRivo.GDB";

    EXPECT_TRUE(backuper.FileCopy(install / "IBRivo.GDB", dest));
    EXPECT_EQ(read(dest), "reference");
    EXPECT_TRUE(writable(dest));

    fs::permissions(install / "IBRivo.GDB", fs::perms::owner_all);
    write(install / "IBRivo.GDB", "newer reference");
    EXPECT_TRUE(backuper.FileCopy(install / "IBRivo.GDB", dest));
    EXPECT_EQ(read(dest), "newer reference");
    EXPECT_TRUE(ui.messages.empty());
    // FileCopy writes nothing to the run log.
    EXPECT_TRUE(log.lines().empty());
}

// Another backup into the folder of an earlier one: every file is replaced, with the
// source's modification time.
TEST_F(BackupTest, ACopyOverAnEarlierCopyReplacesEveryFile) {
    // A time ten days back, so a copy stamped with the current time would not match.
    const auto written = fs::file_time_type::clock::now() - 240h;
    for (const std::string name : {"a.txt", "Data/b.dat"}) {
        write(install / name, "new " + name);
        fs::last_write_time(install / name, written);
        write(backup / name, "old " + name);
    }

    int counter = 0;
    EXPECT_TRUE(backuper.CopyFolder(install, backup, counter, ""));
    for (const std::string name : {"a.txt", "Data/b.dat"}) {
        EXPECT_EQ(read(backup / name), "new " + name);
        // The copy carries the source's modification time, not the time of the copy.
        EXPECT_EQ(fs::last_write_time(backup / name), fs::last_write_time(install / name)) << name;
    }
    EXPECT_TRUE(ui.messages.empty());
    const auto lines = texts(log);
    // Exactly one line for the file, however many copies there were before.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Fichier a.txt : Sauvegardé"), 1);
}

// The text of a failure is the system's own for what went wrong, whichever kind of code the
// runtime call reported it with (errno values, or the system's codes on Windows).
TEST_F(BackupTest, FileCopyBlockedByAFileGivesTheSystemsTextForIt) {
    write(install / "IBRivo.GDB", "reference");
    // A file where the destination folder should be.
    write(temp.path() / "copie", "a file where the folder should be");

    EXPECT_FALSE(backuper.FileCopy(install / "IBRivo.GDB", temp.path() / "copie" / "IBRivo.GDB"));
#ifdef _WIN32
    const std::uint32_t not_a_folder = 267; // ERROR_DIRECTORY
#else
    const std::uint32_t not_a_folder = ENOTDIR;
#endif
    ASSERT_EQ(ui.messages.size(), 1u);
    // The box holds FormatAPIMessage's text for that code, whatever code the runtime reported.
    EXPECT_EQ(ui.messages[0].text, InstallationBackup::FormatAPIMessage(not_a_folder));
}

TEST_F(BackupTest, FileCopyFailureShowsTheSystemText) {
    const fs::path dest = temp.path() / "copie" / "IBRivo.GDB";
    EXPECT_FALSE(backuper.FileCopy(install / "IBRivo.GDB", dest));

    // The errno value for a missing file; the source was never written.
    const auto not_found = static_cast<std::uint32_t>(std::errc::no_such_file_or_directory);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0],
              (RecordingInteraction::Message{MessageKind::Error,
                                             InstallationBackup::FormatAPIMessage(not_found)}));
    // Different codes give different texts, so a generic message could not pass the check above.
    EXPECT_NE(ui.messages[0].text, InstallationBackup::FormatAPIMessage(0));
    // A failed copy creates no destination file.
    EXPECT_FALSE(fs::exists(dest));
    // A FileCopy failure goes to a message box only, not to the log.
    EXPECT_TRUE(log.lines().empty());
}
