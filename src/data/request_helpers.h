#pragma once

#include "data/dm_synchro.h"
#include "runlog/run_log.h"

#include <string>

namespace synchro {

// Runs a whole SQL text on the company connection and turns a database error into a false
// result, a caller-held flag (set, never cleared) and, on request, the four-line report:
// an empty line, in red "Erreur sur la requête : " + the text, in red the database's
// message, an empty line.
class RequestHelpers {
  public:
    RequestHelpers(TDMSynchro& dm, RunLog& log) : dm_(dm), log_(log) {}

    // Opens QuSelectRequest. pCloseAndCommitRequest: close it and commit its transaction
    // before returning; otherwise it stays open on its first row for the caller.
    bool OpenRequest(const std::string& pQuery, const std::string& pKeyFields,
                     bool pCloseAndCommitRequest, bool& ErrorMessage, bool AfficheMessage);

    // Executes UniSQLUpdateRequest. A refused statement rolls its transaction back.
    bool ExecuteRequest(const std::string& pQuery, bool& ErrorMessage, bool AfficheMessage);

  private:
    void report(const std::string& query, const std::string& message);

    TDMSynchro& dm_;
    RunLog& log_;
};

} // namespace synchro
