#include "reference_bases.h"

#include <fstream>
#include <gtest/gtest.h>

namespace synchro::test {
namespace {

namespace fs = std::filesystem;

class Staging : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(updater);
        copy_base(BaseKind::Reference, updater / "IBRivo.GDB");
    }
    std::string prepare() {
        const auto staged = sync.PrepareReferenceBase(updater, temp);
        connection_failed = staged.connection_failed;
        return staged.version;
    }

    TempFolder folder{"staging-test"};
    fs::path updater = folder.path() / "package";
    fs::path temp = folder.path() / "install" / "PrivTemp" / "SynchroTaxes_20240601";
    TDMSynchro dm;
    RunLog log;
    RecordingInteraction ui;
    InstallationBackup files{log, ui};
    ReferenceSynchronizer sync{dm, log, ui, files};
    bool connection_failed = true;
};

TEST_F(Staging, CopiesTheBaseAndReadsItsVersion) {
    EXPECT_EQ(prepare(), "7.1.0.2");
    EXPECT_FALSE(connection_failed);
    EXPECT_TRUE(fs::exists(temp / "IBRivo.GDB"));
    EXPECT_FALSE(dm.UniConnectionBaseRef.connected());
    EXPECT_EQ(dm.UniConnectionBaseRef.settings.database, (temp / "IBRivo.GDB").string());
    EXPECT_EQ(dm.UniConnectionBaseRef.settings.specific_options,
              (std::vector<std::string>{"InterBase.CharLength=0", "InterBase.Charset=WIN1252",
                                        "InterBase.SQLDialect=1"}));
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"Copie base de référence", LogColor::Blue}}));
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(ui.busy_changes, (std::vector<bool>{true, false}));
}

TEST_F(Staging, ACopyLeftByAnEarlierRunIsOverwritten) {
    fs::create_directories(temp);
    std::ofstream(temp / "IBRivo.GDB") << "stale";
    EXPECT_EQ(prepare(), "7.1.0.2");
}

TEST_F(Staging, AMissingReferenceBaseIsAMessageAndARedLine) {
    fs::remove(updater / "IBRivo.GDB");
    EXPECT_EQ(prepare(), "");
    EXPECT_FALSE(connection_failed);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].kind, MessageKind::Error);
    EXPECT_EQ(log.lines(),
              (std::vector<LogLine>{
                  {"Copie base de référence", LogColor::Blue},
                  {"", LogColor::Red},
                  {"Erreur sur la recopie en local pour la synchronisation", LogColor::Red},
                  {"", LogColor::Red},
              }));
}

TEST_F(Staging, AReadOnlyReferenceBaseGivesAWritableCopy) {
    fs::permissions(updater / "IBRivo.GDB", fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(prepare(), "7.1.0.2");
    EXPECT_NE(fs::status(temp / "IBRivo.GDB").permissions() & fs::perms::owner_write,
              fs::perms::none);
}

TEST_F(Staging, ACopyThatCannotBeOpenedGivesNoVersionAndItsReason) {
    std::ofstream(updater / "IBRivo.GDB", std::ios::trunc) << "not a database";
    EXPECT_EQ(prepare(), "");
    EXPECT_TRUE(connection_failed);
    EXPECT_FALSE(dm.UniConnectionBaseRef.connected());
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[1].color, LogColor::Red);
    EXPECT_FALSE(log.lines()[1].text.empty());
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(ui.busy_changes.back(), false);
}

TEST_F(Staging, AReferenceBaseWithoutSocietyRowHasAnEmptyVersion) {
    run_statements(updater / "IBRivo.GDB", {"DELETE FROM Society"});
    EXPECT_EQ(prepare(), "");
    EXPECT_FALSE(connection_failed);
    EXPECT_EQ(log.lines().size(), 1u);
}

} // namespace
} // namespace synchro::test
