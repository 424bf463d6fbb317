#include "data/dm_synchro.h"
#include "db/error.h"
#include "support/firebird_base.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

namespace synchro {
namespace {

class GiveSecureIDTest : public ::testing::Test {
  protected:
    void SetUp() override {
        base = test::copy_fixture_base("company", folder.path() / "company.fdb");
        test::connect_firebird(dm.UniConnectionUpdateV8, base);
        dm.gTypeBase = DatabaseKind::InterBase;
    }

    // The counter row as another connection sees it: only committed work.
    struct Counter {
        db::Value value, user, date;
    };
    Counter committed_counter(const std::string& key) {
        db::Connection other;
        test::connect_firebird(other, base);
        const std::string where = " FROM SECUREID WHERE SIDTABLE = '" + key + "'";
        return {test::scalar(other, "SELECT SIDFIELDVALUE" + where),
                test::scalar(other, "SELECT SIDUSER" + where),
                test::scalar(other, "SELECT SIDDATE" + where)};
    }

    test::TempFolder folder;
    std::filesystem::path base;
    // Counters are dated by the data module's clock.
    static inline const db::DateTime Stamp = db::DateTime::from_parts(2025, 1, 31, 23, 59, 59);
    TDMSynchro dm{[] { return Stamp; }};
};

TEST_F(GiveSecureIDTest, NewCounterContinuesTheTableThenIncrements) {
    EXPECT_EQ(dm.GiveSecureID("LOG", "LOGNOLOG"), 121);
    const Counter created = committed_counter("LOG_LOGNOLOG");
    EXPECT_EQ(created.value.as_integer(), 121);
    EXPECT_FALSE(created.user.is_null());
    EXPECT_EQ(created.user.as_string(), "");
    EXPECT_EQ(created.date.as_datetime(), Stamp);
    EXPECT_FALSE(dm.UniTransReserveSecureID.active());

    EXPECT_EQ(dm.GiveSecureID("LOG", "LOGNOLOG"), 122);
    EXPECT_EQ(committed_counter("LOG_LOGNOLOG").value.as_integer(), 122);
    EXPECT_FALSE(dm.UniTransReserveSecureID.active());
}

TEST_F(GiveSecureIDTest, IncrementKeepsTheCounterUser) {
    EXPECT_EQ(dm.GiveSecureID("INVOICE", "INVNOINVOICE"), 3001);
    const Counter counter = committed_counter("INVOICE_INVNOINVOICE");
    EXPECT_EQ(counter.value.as_integer(), 3001);
    EXPECT_EQ(counter.user.as_string(), "MARTIN");
    EXPECT_EQ(counter.date.as_datetime(), Stamp);
}

TEST_F(GiveSecureIDTest, FirstValueOfANewCounter) {
    struct Case {
        const char* table;
        const char* field;
        int expected;
        const char* key;
    };
    const Case cases[] = {
        // No maximum is read: the table does not even exist.
        {"$X", "NOFIELD", 1, "$X_NOFIELD"},
        {"INVOICESUP", "INVNOINVOICE", 1, "INVOICESUP_INVNOINVOICE"},
        {"CUSTOMER", "CUSNOCUSTOMER", 501, "CUSTOMER_CUSNOCUSTOMER"},
        {"SUPPLIER", "CUSNOCUSTOMER", 13, "SUPPLIER_CUSNOCUSTOMER"},
        {"ANOUVEAUX", "INVNOINVOICE", 2050, "ANOUVEAUX_INVNOINVOICE"},
        {"ANOUVEAUXSUP", "INVNOINVOICE", 1, "ANOUVEAUXSUP_INVNOINVOICE"},
        // Lower case: an upper-case key, names used as given, special names not recognised.
        {"log", "lognolog", 121, "LOG_LOGNOLOG"},
        {"supplier", "cusnocustomer", 32768, "SUPPLIER_CUSNOCUSTOMER"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + "." + c.field);
        test::execute(dm.UniConnectionUpdateV8, "DELETE FROM SECUREID WHERE SIDTABLE <> "
                                                "'INVOICE_INVNOINVOICE'");
        EXPECT_EQ(dm.GiveSecureID(c.table, c.field), c.expected);
        EXPECT_EQ(committed_counter(c.key).value.as_integer(), c.expected);
    }
}

// From then on the opening balances count on their own, apart from the invoices' counter.
TEST_F(GiveSecureIDTest, OpeningBalancesKeepTheirOwnCounter) {
    EXPECT_EQ(dm.GiveSecureID("ANOUVEAUX", "INVNOINVOICE"), 2050);
    EXPECT_EQ(dm.GiveSecureID("ANOUVEAUX", "INVNOINVOICE"), 2051);
    EXPECT_EQ(committed_counter("INVOICE_INVNOINVOICE").value.as_integer(), 3000);
}

TEST_F(GiveSecureIDTest, MissingCountedTableReservesNothing) {
    EXPECT_THROW(dm.GiveSecureID("NOSUCHTABLE", "NOFIELD"), db::Error);
    EXPECT_FALSE(dm.UniTransReserveSecureID.active());
    EXPECT_FALSE(dm.UniQuReserveSecureID.active());
    EXPECT_TRUE(committed_counter("NOSUCHTABLE_NOFIELD").value.is_null());
    // The next reservation works as usual.
    EXPECT_EQ(dm.GiveSecureID("LOG", "LOGNOLOG"), 121);
}

// Another connection holds an uncommitted change of the same counter: the reservation fails
// at once instead of handing out a number twice, and leaves the counter as it was.
TEST_F(GiveSecureIDTest, ConcurrentChangeOfTheCounterIsAnError) {
    db::Connection other;
    test::connect_firebird(other, base);
    db::Transaction holding(other, {false, db::Isolation::ReadCommitted});
    db::Statement update(other, holding);
    update.set_sql("UPDATE SECUREID SET SIDFIELDVALUE = 3100 WHERE SIDTABLE = "
                   "'INVOICE_INVNOINVOICE'");
    update.execute();

    EXPECT_THROW(dm.GiveSecureID("INVOICE", "INVNOINVOICE"), db::Error);
    EXPECT_FALSE(dm.UniTransReserveSecureID.active());
    EXPECT_FALSE(dm.UniQuReserveSecureID.active());

    holding.rollback();
    EXPECT_EQ(committed_counter("INVOICE_INVNOINVOICE").value.as_integer(), 3000);
    EXPECT_EQ(dm.GiveSecureID("INVOICE", "INVNOINVOICE"), 3001);
}

} // namespace
} // namespace synchro
