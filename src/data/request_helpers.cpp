/*
 * Ends reads, undoes transactions and runs SQL text through the data module's shared
 * QuSelectRequest and UniSQLUpdateRequest, turning a database error into a false result and, on
 * request, a red report in the run log. The quiet variants send a second failure to the
 * connection's notices, so the first error stays the one the caller sees.
 */
#include "data/request_helpers.h"

#include <exception>
#include <string>

namespace synchro {

void CloseAndCommit(db::Query& query) {
    query.close();
    query.transaction().commit();
}

void CloseAndCommitQuietly(db::Query& query) noexcept {
    try {
        CloseAndCommit(query);
    } catch (const std::exception& e) {
        // Only std::exception is caught here, and it becomes a notice on the query's connection.
        query.connection().notice(std::string("Fin de la lecture : ") + e.what());
    }
}

void RollbackQuietly(db::Transaction& transaction) noexcept {
    try {
        transaction.rollback();
    } catch (const std::exception& e) {
        transaction.connection().notice(std::string("Annulation de la transaction : ") + e.what());
    }
}

ReadingGuard::~ReadingGuard() {
    if (!finished_)
        CloseAndCommitQuietly(query_);
}

void ReadingGuard::finish() {
    // Marked finished before committing, so a commit that throws reaches the caller once and the
    // destructor does not try to end the read again.
    finished_ = true;
    CloseAndCommit(query_);
}

bool RequestHelpers::OpenRequest(const std::string& pQuery, const std::string& pKeyFields,
                                 bool pCloseAndCommitRequest, bool AfficheMessage) {
    db::Query& query = dm_.QuSelectRequest;
    try {
        // Ends any read that an earlier call left open with pCloseAndCommitRequest false.
        query.close();
        query.set_sql(pQuery);
        query.set_key_fields(pKeyFields);
        query.open();
        if (pCloseAndCommitRequest)
            CloseAndCommit(query);
        return true;
    } catch (const std::exception& e) {
        if (AfficheMessage)
            report(pQuery, e.what());
        // With pCloseAndCommitRequest the read-only transaction is still committed, quietly so
        // that the open error is the one reported; otherwise the transaction stays with the
        // caller.
        if (pCloseAndCommitRequest)
            CloseAndCommitQuietly(query);
        else
            query.close();
        return false;
    }
}

bool RequestHelpers::ExecuteRequest(const std::string& pQuery, bool AfficheMessage) {
    db::Statement& statement = dm_.UniSQLUpdateRequest;
    db::Transaction& transaction = statement.transaction();
    try {
        statement.set_sql(pQuery);
        statement.execute();
        // Without auto-commit (Firebird) each statement is committed at once: a later
        // failure's rollback must not undo a column already reported as added, and the
        // reference tables written in other transactions need the new columns. Firebird
        // checks some DDL only at commit, so a failed commit is a failed statement.
        if (!dm_.UniConnectionUpdateV8.settings.auto_commit)
            transaction.commit();
        return true;
    } catch (const std::exception& e) {
        // A rollback that fails too goes to the notices: the statement's own error is the one
        // reported.
        try {
            transaction.rollback();
        } catch (const std::exception& rollback_failure) {
            statement.connection().notice(std::string("Annulation de la requête : ") +
                                          rollback_failure.what());
        }
        if (AfficheMessage)
            report(pQuery, e.what());
        return false;
    }
}

void RequestHelpers::report(const std::string& query, const std::string& message) {
    log_.add_empty();
    add_red_lines(log_, {"Erreur sur la requête : " + query, message});
    log_.add_empty();
}

} // namespace synchro
