#pragma once

// Reference and company bases for the reference tests: built once per test program from the
// fixtures, copied for each test that writes.

#include "backup/installation_backup.h"
#include "data/dm_synchro.h"
#include "db/command.h"
#include "db/connection.h"
#include "db/transaction.h"
#include "reference/reference_synchronizer.h"
#include "runlog/run_log.h"
#include "support/demo_folder.h"
#include "support/firebird_base.h"
#include "support/recording_interaction.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace synchro::test {

// The company base after the column patches: the columns the newer reference data needs.
inline const std::vector<std::string>& NewerCompanyColumns() {
    static const std::vector<std::string> statements = {
        "ALTER TABLE LIBELLESFISCAUX ADD PARMANDATORYTAV INTEGER, ADD PARTAVMIN NUMERIC(15,5), "
        "ADD PARTAVMAX NUMERIC(15,5), ADD PARMANDATORYTAVDEMATVIN INTEGER",
        "ALTER TABLE TIMBRE ADD TIMCENTILISATIONCIEL VARCHAR(15), ADD TIMCATEGORIECIEL "
        "VARCHAR(15), ADD TIMCENTILISATIONDECLARVIN VARCHAR(15), ADD TIMCODEUNITEVENTE "
        "VARCHAR(3)",
        "ALTER TABLE PRODUIT ADD PRT_TYPEVITI INTEGER",
        "ALTER TABLE Country ADD PARNUMISO INTEGER, ADD PARNUMCIVC INTEGER",
        "ALTER TABLE UNITEVENTE ADD UNVIDCIVC VARCHAR(10)",
        "ALTER TABLE FAMILLE ALTER FAMDESIGNATION TYPE VARCHAR(25)",
    };
    return statements;
}

enum class BaseKind { Reference, OlderCompany, NewerCompany };

// A private copy of a base of that kind at `target`.
inline std::filesystem::path copy_base(BaseKind kind, const std::filesystem::path& target) {
    if (kind == BaseKind::Reference)
        return copy_fixture_base("reference", target);
    if (kind == BaseKind::OlderCompany)
        return copy_fixture_base("company", target);
    static const std::filesystem::path newer = [] {
        const auto base = copy_fixture_base("company", built_bases_folder() / "company-newer.fdb");
        run_statements(base, NewerCompanyColumns());
        return base;
    }();
    std::filesystem::copy_file(newer, target, std::filesystem::copy_options::overwrite_existing);
    return target;
}

// Every row of `sql` as texts, a null shown as "<null>", read in a connection of its own, so
// only committed rows are seen.
inline std::vector<std::vector<std::string>> rows(const std::filesystem::path& base,
                                                  const std::string& sql) {
    db::Connection connection;
    connect_firebird(connection, base);
    return text_rows(connection, sql);
}

inline std::size_t count(const std::filesystem::path& base, const std::string& table) {
    return std::stoul(rows(base, "SELECT COUNT(*) FROM " + table).front().front());
}

// A reference base and a company base, both open on the data module as the driver leaves
// them for the engine.
class ReferenceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reference = copy_base(BaseKind::Reference, folder.path() / "reference.fdb");
        company = copy_base(company_kind(), folder.path() / "company.fdb");
        connect_firebird(dm.UniConnectionBaseRef, reference);
        connect_firebird(dm.UniConnectionUpdateV8, company);
    }
    void TearDown() override {
        dm.UniConnectionBaseRef.disconnect();
        dm.UniConnectionUpdateV8.disconnect();
    }
    virtual BaseKind company_kind() const { return BaseKind::NewerCompany; }

    std::vector<std::string> log_texts() const {
        std::vector<std::string> texts;
        for (const auto& line : log.lines())
            texts.push_back(line.text);
        return texts;
    }

    TempFolder folder{"reference-test"};
    std::filesystem::path reference;
    std::filesystem::path company;
    TDMSynchro dm;
    RunLog log;
    RecordingInteraction ui;
    InstallationBackup files{log, ui};
    ReferenceSynchronizer sync{dm, log, ui, files};
};

} // namespace synchro::test
