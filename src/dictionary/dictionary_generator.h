#pragma once

#include "data/dm_synchro.h"
#include "runlog/interaction.h"
#include "runlog/run_log.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace synchro {

class DictionaryError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Rebuilds the report dictionary tables RbTable and RbField of the company base open on
// the company connection, from its catalogue. gTypeBase of the data module selects the
// catalogue queries; an unrecognised kind does nothing at all.
class DictionaryGenerator {
  public:
    DictionaryGenerator(TDMSynchro& dm, RunLog& log, Interaction& ui)
        : dm_(dm), log_(log), ui_(ui) {}

    void TableGenerateItems();
    void FieldGenerateItems();
    // Empties a table; swallows every error.
    void DeleteTable(const std::string& TableName);

    // Dictionary, report, system-settings and label tables are left out.
    static bool IsExcludedTable(const std::string& name);

    // Type name of a Firebird column by its catalogue type code; DictionaryError for a code
    // outside the mapping.
    static std::string FirebirdTypeName(int code, int length, const std::string& table,
                                        const std::string& column);
    // Type name of an SQL Server column by its DATA_TYPE; "" for a type outside the mapping.
    static std::string SqlServerTypeName(const std::string& data_type, int length);

    static const char* const FirebirdColumnQuery;
    static const char* const SqlServerColumnQuery;

  private:
    bool recognised_kind() const;

    TDMSynchro& dm_;
    RunLog& log_;
    Interaction& ui_;
};

} // namespace synchro
