/*
 * Runs the company loop over two company bases made from the same fixture, where the first has its
 * COUNTRY table dropped, and checks how one company's failed column patch shows in the run log.
 * PatchThenWrite stands in for a company's later steps: it applies the column patches through a
 * StructureUpgrade, then updates UNVIDCIVC through the data module's update statement and commits.
 * The test reads the log by position. The broken company's section must hold the refused COUNTRY
 * statement and a red problems line before the sound company's heading. The sound company's
 * section must hold the COUNTRY message and no problems line.
 */
#include "data/company_loop.h"
#include "schema/structure_upgrade.h"
#include "support/firebird_base.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

namespace synchro {
namespace {

namespace fs = std::filesystem;

// The company's later steps as a run has them: the column patches, then a reference step
// that writes a patched column through its own statement, as the reference tables do.
class PatchThenWrite : public CompanySteps {
  public:
    // Both are held by reference, so the data module and the upgrade must outlive this object, as
    // they do in the test body.
    PatchThenWrite(TDMSynchro& dm, StructureUpgrade& upgrade) : dm_(dm), upgrade_(upgrade) {}

    // The flag is handed straight to the upgrade, which reports a failed patch through it.
    void UpgradeSocietyStructure(bool& ErrorMessage) override {
        upgrade_.UpgradeSocietyStructure(ErrorMessage);
    }

    // UNVIDCIVC exists only once the UNITEVENTE patch has run, so this update fails unless the
    // patch is visible to the update statement's transaction. The commit goes through the data
    // module's update-or-insert transaction.
    bool SynchronizeReferenceTables(bool, const std::string&) override {
        dm_.UniSQLUpdateTable.set_sql("UPDATE UNITEVENTE SET UNVIDCIVC = 'BTL'");
        dm_.UniSQLUpdateTable.execute();
        dm_.UniTrSQLUpdateOrInsertTable.commit();
        ++reference_steps;
        return true;
    }

    // The test expects 2, one per company, which shows that the broken company still reached its
    // reference step after its patch failed.
    int reference_steps = 0;

  private:
    TDMSynchro& dm_;
    StructureUpgrade& upgrade_;
};

TEST(CompanyLoopWithPatches, AFailedPatchEndsItsCompanyWithTheProblemsLineAndTheNextStartsClear) {
    // A random suffix keeps this run's bases apart from folders left by earlier runs.
    const fs::path folder =
        fs::temp_directory_path() / ("schema-loop-" + std::to_string(std::random_device{}()));
    // Both bases are created with the same name, "company", so each one needs its own folder.
    fs::create_directories(folder / "broken");
    fs::create_directories(folder / "sound");
    const fs::path broken = test::create_fixture_base(folder / "broken", "company");
    const fs::path sound = test::create_fixture_base(folder / "sound", "company");
    {
        db::Connection connection;
        // The block scope closes this connection before the loop opens the same base.
        test::connect_firebird(connection, broken);
        db::Transaction transaction(connection);
        db::Statement drop(connection, transaction);
        drop.set_sql("DROP TABLE COUNTRY");
        drop.execute();
        transaction.commit();
    }
    const fs::path ini = folder / "edition.ini";
    // The keys under [society] and [password] match the names passed to SynchronizeSocieties
    // below, and each key maps to its base path or password.
    std::ofstream(ini) << "[society]\nBroken=" << broken.string() << "\nSound=" << sound.string()
                       << "\n[password]\nBroken=INTERBASE\nSound=INTERBASE\n";

    TDMSynchro dm;
    RunLog log;
    SilentInteraction ui;
    DialectKeywords keywords;
    RequestHelpers requests(dm, log);
    StructureUpgrade upgrade(dm, requests, log, keywords);
    PatchThenWrite steps(dm, upgrade);
    CompanyLoop loop(dm, log, ui, keywords, steps);

    const int result = loop.SynchronizeSocieties(
        {{"Broken", "Sound"}, {broken.string(), sound.string()}, ini}, "Synchronisation");

    EXPECT_EQ(result, 0);
    // The log text is printed on failure, so the reason a company skipped its reference step can
    // be seen.
    EXPECT_EQ(steps.reference_steps, 2) << log.text();
    const auto& lines = log.lines();
    // Returns the index of the first line at or after `from` whose text matches exactly, or -1 if
    // there is none.
    auto index_of = [&](const std::string& text, std::size_t from = 0) {
        for (std::size_t i = from; i < lines.size(); ++i) {
            if (lines[i].text == text)
                return static_cast<int>(i);
        }
        return -1;
    };
    const int broken_start = index_of("Gestion de la société : Broken");
    const int sound_start = index_of("Gestion de la société : Sound");
    ASSERT_GE(broken_start, 0) << log.text();
    ASSERT_GT(sound_start, broken_start) << log.text();

    const std::string problems = "Il y a eu des problèmes de synchronisation des tables";
    // The search starts at the broken heading, so a problems line from the sound company can only
    // be found here if the broken one has none.
    const int broken_problems = index_of(problems, broken_start);
    ASSERT_GT(broken_problems, broken_start) << log.text();
    EXPECT_LT(broken_problems, sound_start);
    EXPECT_EQ(lines[broken_problems].color, LogColor::Red);
    // This is the Firebird form of the COUNTRY statement, with its character set and collation
    // clauses and its doubled blanks.
    EXPECT_GT(index_of("Erreur sur la requête : ALTER TABLE COUNTRY  ADD PARNUMISO  VARCHAR(3)   "
                       "CHARACTER SET WIN1252   COLLATE PXW_INTL850 , ADD  PARNUMCIVC  "
                       "VARCHAR(3)   CHARACTER SET WIN1252   COLLATE PXW_INTL850 ",
                       broken_start),
              broken_start);

    // The sound company gets every patch, among them the one its predecessor missed, and
    // no problems line.
    EXPECT_GT(index_of("Champs \"PARNUMISO\", \"PARNUMCIVC\" de la table \"COUNTRY\" ajoutés",
                       sound_start),
              sound_start);
    // Finding -1 from the sound heading onward shows that the problems state did not carry over
    // from the previous company.
    EXPECT_EQ(index_of(problems, sound_start), -1) << log.text();

    // The error_code overload lets cleanup end the test quietly instead of throwing.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

} // namespace
} // namespace synchro
