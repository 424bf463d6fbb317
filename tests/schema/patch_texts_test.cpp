/*
 * Checks each entry of ColumnPatches, in order, against texts written out by hand. For every patch
 * it compares the existence test query, the ALTER statement for both the Firebird and the SQL
 * Server keywords, the follow-up statement and the log messages. The expected texts show how the
 * two kinds differ. Firebird tests use FIRST 1, while SQL Server uses TOP 1. Firebird statements
 * keep the CHARACTER SET and COLLATE clauses and repeat ADD after each comma, while the SQL Server
 * statements drop these. The widening patch has no existence test, and its Firebird form adds TYPE
 * after ALTER COLUMN.
 */
#include "schema/structure_upgrade.h"

#include <gtest/gtest.h>

namespace synchro {
namespace {

// What each patch sends, written out by hand for both kinds: the blanks are part of the
// product's statements and must survive any rewrite of the pieces.
struct PatchTexts {
    // The query that probes whether the patch's first column already exists. It is empty for the
    // widening patch.
    std::string firebird_test;
    std::string sqlserver_test;
    // The full statement, compared byte for byte with every blank kept.
    std::string firebird_statement;
    std::string sqlserver_statement;
    // The statement sent after the ALTER. It is empty when the patch has none.
    std::string follow_up;
    // The log line for a successful patch.
    std::string message;
    // It is only compared when follow_up is not empty.
    std::string follow_up_message;
};

// There are nine entries, indexed in the same order as ColumnPatches. The third is the FAMILLE
// length patch. The fourth and fifth are the only ones whose follow-up UPDATE sets null rows to 0,
// each with an "initialisé" message.
const std::vector<PatchTexts> Expected = {
    {"SELECT FIRST 1 PARMANDATORYTAV FROM LIBELLESFISCAUX",
     "SELECT TOP 1 PARMANDATORYTAV FROM LIBELLESFISCAUX",
     "ALTER TABLE LIBELLESFISCAUX ADD PARMANDATORYTAV  INTEGER  ,  ADD  PARTAVMIN  NUMERIC(15,5)  "
     ",  ADD  PARTAVMAX  NUMERIC(15,5) ",
     "ALTER TABLE LIBELLESFISCAUX ADD PARMANDATORYTAV  INTEGER  ,  PARTAVMIN  NUMERIC(15,5)  ,  "
     "PARTAVMAX  NUMERIC(15,5) ",
     "",
     "Champs \"PARMANDATORYTAV\", \"PARTAVMIN\", \"PARTAVMAX\" de la table \"LIBELLESFISCAUX\" "
     "ajoutés",
     ""},
    {"SELECT FIRST 1 TIMCENTILISATIONCIEL FROM TIMBRE",
     "SELECT TOP 1 TIMCENTILISATIONCIEL FROM TIMBRE",
     "ALTER TABLE TIMBRE ADD TIMCENTILISATIONCIEL  VARCHAR(15)   CHARACTER SET WIN1252   COLLATE "
     "PXW_INTL850  ,  ADD  TIMCATEGORIECIEL  VARCHAR(15)   CHARACTER SET WIN1252  COLLATE "
     "PXW_INTL850 ",
     "ALTER TABLE TIMBRE ADD TIMCENTILISATIONCIEL  VARCHAR(15)    ,  TIMCATEGORIECIEL  VARCHAR(15) "
     " ",
     "", "Champs \"TIMCENTILISATIONCIEL\", \"TIMCATEGORIECIEL\" de la table \"TIMBRE\" ajoutés",
     ""},
    {"", "", "ALTER TABLE FAMILLE ALTER COLUMN FAMDESIGNATION  TYPE  VARCHAR(25) ",
     "ALTER TABLE FAMILLE ALTER COLUMN FAMDESIGNATION  VARCHAR(25) ", "",
     "Longueur du champ \"FAMDESIGNATION\" de la table \"FAMILLE\" passée à 25", ""},
    {"SELECT FIRST 1 PARMANDATORYTAVDEMATVIN FROM LIBELLESFISCAUX",
     "SELECT TOP 1 PARMANDATORYTAVDEMATVIN FROM LIBELLESFISCAUX",
     "ALTER TABLE LIBELLESFISCAUX ADD PARMANDATORYTAVDEMATVIN   INTEGER  DEFAULT 0 ",
     "ALTER TABLE LIBELLESFISCAUX ADD PARMANDATORYTAVDEMATVIN   INTEGER  DEFAULT 0 ",
     "UPDATE LIBELLESFISCAUX SET PARMANDATORYTAVDEMATVIN = 0  WHERE PARMANDATORYTAVDEMATVIN IS "
     "NULL;",
     "Champ \"PARMANDATORYTAVDEMATVIN\" de la table \"LIBELLESFISCAUX\" ajouté",
     "Champ \"PARMANDATORYTAVDEMATVIN\" de la table \"LIBELLESFISCAUX\" initialisé"},
    {"SELECT FIRST 1 PRT_TYPEVITI FROM PRODUIT", "SELECT TOP 1 PRT_TYPEVITI FROM PRODUIT",
     "ALTER TABLE PRODUIT ADD PRT_TYPEVITI  INTEGER  DEFAULT 0 ",
     "ALTER TABLE PRODUIT ADD PRT_TYPEVITI  INTEGER  DEFAULT 0 ",
     "UPDATE PRODUIT SET PRT_TYPEVITI=0 WHERE PRT_TYPEVITI IS NULL",
     "Champ \"PRT_TYPEVITI\" de la table \"PRODUIT\" ajouté",
     "Champ \"PRT_TYPEVITI\" de la table \"PRODUIT\" initialisé"},
    {"SELECT FIRST 1 TIMCENTILISATIONDECLARVIN FROM TIMBRE",
     "SELECT TOP 1 TIMCENTILISATIONDECLARVIN FROM TIMBRE",
     "ALTER TABLE TIMBRE ADD TIMCENTILISATIONDECLARVIN  VARCHAR(15)   CHARACTER SET WIN1252   "
     "COLLATE PXW_INTL850 ",
     "ALTER TABLE TIMBRE ADD TIMCENTILISATIONDECLARVIN  VARCHAR(15)   ", "",
     "Champ \"TIMCENTILISATIONDECLARVIN\" de la table \"TIMBRE\" ajouté", ""},
    {"SELECT FIRST 1 PARNUMISO FROM COUNTRY", "SELECT TOP 1 PARNUMISO FROM COUNTRY",
     "ALTER TABLE COUNTRY  ADD PARNUMISO  VARCHAR(3)   CHARACTER SET WIN1252   COLLATE "
     "PXW_INTL850 , ADD  PARNUMCIVC  VARCHAR(3)   CHARACTER SET WIN1252   COLLATE PXW_INTL850 ",
     "ALTER TABLE COUNTRY  ADD PARNUMISO  VARCHAR(3)   , PARNUMCIVC  VARCHAR(3)   ", "",
     "Champs \"PARNUMISO\", \"PARNUMCIVC\" de la table \"COUNTRY\" ajoutés", ""},
    {"SELECT FIRST 1 UNVIDCIVC FROM UNITEVENTE", "SELECT TOP 1 UNVIDCIVC FROM UNITEVENTE",
     "ALTER TABLE UNITEVENTE  ADD UNVIDCIVC  VARCHAR(3)   CHARACTER SET WIN1252   COLLATE "
     "PXW_INTL850 ",
     "ALTER TABLE UNITEVENTE  ADD UNVIDCIVC  VARCHAR(3)   ", "",
     "Champ \"UNVIDCIVC\" de la table \"UNITEVENTE\" ajouté", ""},
    {"SELECT FIRST 1 TIMCODEUNITEVENTE FROM TIMBRE", "SELECT TOP 1 TIMCODEUNITEVENTE FROM TIMBRE",
     "ALTER TABLE TIMBRE ADD TIMCODEUNITEVENTE  VARCHAR(3)   CHARACTER SET WIN1252   COLLATE "
     "PXW_INTL850 ",
     "ALTER TABLE TIMBRE ADD TIMCODEUNITEVENTE  VARCHAR(3)   ", "",
     "Champ \"TIMCODEUNITEVENTE\" de la table \"TIMBRE\" ajouté", ""},
};

TEST(ColumnPatchTexts, EveryPatchSendsTheProductsTextsForBothKinds) {
    const auto firebird = DialectKeywords::Firebird();
    const auto sqlserver = DialectKeywords::SqlServer();
    const auto& patches = ColumnPatches();
    // Equal sizes keep the indexing into Expected in bounds, and they show that no patch was added
    // or dropped.
    ASSERT_EQ(patches.size(), Expected.size());
    for (std::size_t i = 0; i < patches.size(); ++i) {
        // Patches are numbered from 1 in failure messages.
        SCOPED_TRACE("patch " + std::to_string(i + 1));
        const ColumnPatch& patch = patches[i];
        const PatchTexts& expected = Expected[i];
        // The widening patch is sent without an existence test, so only the expectation is checked
        // here: its test text must be empty.
        if (!patch.widening) {
            EXPECT_EQ(ExistenceTestText(patch, firebird), expected.firebird_test);
            EXPECT_EQ(ExistenceTestText(patch, sqlserver), expected.sqlserver_test);
        } else {
            EXPECT_TRUE(expected.firebird_test.empty()) << "only the length patch skips the test";
        }
        // The same patch gives different statements for the two keyword sets. For example, SQL
        // Server drops the COLLATE PXW_INTL850 clauses but keeps the blanks around them.
        EXPECT_EQ(StatementText(patch, firebird), expected.firebird_statement);
        EXPECT_EQ(StatementText(patch, sqlserver), expected.sqlserver_statement);
        EXPECT_EQ(patch.follow_up, expected.follow_up);
        EXPECT_EQ(SuccessMessage(patch), expected.message);
        // A patch without a follow-up has no second message to compare.
        if (!expected.follow_up.empty()) {
            EXPECT_EQ(FollowUpMessage(patch), expected.follow_up_message);
        }
    }
}

} // namespace
} // namespace synchro
