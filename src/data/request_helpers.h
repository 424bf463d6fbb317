#pragma once

#include "data/dm_synchro.h"
#include "runlog/run_log.h"

#include <string>

namespace synchro {

// Ends a read: closes the query and commits its read-only transaction.
void CloseAndCommit(db::Query& query);
// The same when an error is already on its way: that first error is the one to report.
void CloseAndCommitQuietly(db::Query& query) noexcept;
// Undoes what a transaction holds when an error is already on its way; a rollback that fails
// too is heard on the connection's notices.
void RollbackQuietly(db::Transaction& transaction) noexcept;

// Ends a read on every path. finish() ends it on the normal path and lets its errors
// through; when an error is already on its way, the destructor ends it quietly, since that
// first error is the one to report.
class ReadingGuard {
  public:
    explicit ReadingGuard(db::Query& query) : query_(query) {}
    ReadingGuard(const ReadingGuard&) = delete;
    ReadingGuard& operator=(const ReadingGuard&) = delete;
    ~ReadingGuard();
    void finish();

  private:
    db::Query& query_;
    bool finished_ = false;
};

// Runs a whole SQL text on the company connection and turns a database error into a false
// result and, on request, the four-line report: an empty line, in red "Erreur sur la
// requête : " + the text, in red the database's message, an empty line.
class RequestHelpers {
  public:
    RequestHelpers(TDMSynchro& dm, RunLog& log) : dm_(dm), log_(log) {}

    // Opens QuSelectRequest. pCloseAndCommitRequest: close it and commit its transaction
    // before returning; otherwise it stays open on its first row for the caller.
    bool OpenRequest(const std::string& pQuery, const std::string& pKeyFields,
                     bool pCloseAndCommitRequest, bool AfficheMessage);

    // Executes UniSQLUpdateRequest. A refused statement rolls its transaction back.
    bool ExecuteRequest(const std::string& pQuery, bool AfficheMessage);

  private:
    void report(const std::string& query, const std::string& message);

    TDMSynchro& dm_;
    RunLog& log_;
};

} // namespace synchro
