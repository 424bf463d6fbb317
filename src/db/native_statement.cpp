/*
 * Wraps a backend statement prepared on a transaction's connection and forwards each call to it
 * with that transaction's handle. Every backend Error is rethrown as a new Error that adds this
 * statement's SQL text and keeps the original message, native code, SQL state, and parameter
 * position and name. A failure can therefore always be traced to the statement text that caused
 * it.
 */
#include "db/native_statement.h"

#include "db/backend.h"
#include "db/connection.h"
#include "db/error.h"
#include "db/transaction.h"

namespace synchro::db {

NativeStatement::NativeStatement(Transaction& transaction, std::string sql)
    : transaction_(transaction), sql_(std::move(sql)) {
    try {
        // The statement is prepared once, against the transaction's handle. If preparing fails,
        // the constructor throws and no object is left to use.
        statement_ = transaction_.connection().backend().prepare(transaction_.handle(), sql_);
    } catch (const Error& e) {
        throw Error(e.what(), sql_, e.native_code(), e.sql_state())
            .about_parameter(e.parameter_position(), e.parameter_name());
    }
}

NativeStatement::~NativeStatement() = default;

void NativeStatement::execute(const std::vector<Value>& params) {
    try {
        statement_->execute(transaction_.handle(), params);
    } catch (const Error& e) {
        throw Error(e.what(), sql_, e.native_code(), e.sql_state())
            .about_parameter(e.parameter_position(), e.parameter_name());
    }
}

void NativeStatement::execute(const std::vector<Value>& params, std::vector<Value>& rows) {
    try {
        statement_->execute(transaction_.handle(), params, rows);
    } catch (const Error& e) {
        throw Error(e.what(), sql_, e.native_code(), e.sql_state())
            .about_parameter(e.parameter_position(), e.parameter_name());
    }
}

const RawLayout* NativeStatement::raw_inputs() {
    try {
        // The backend's layout pointer is handed back unchanged, null included, so a caller must
        // test it before using execute_raw.
        return statement_->raw_inputs();
    } catch (const Error& e) {
        throw Error(e.what(), sql_, e.native_code(), e.sql_state())
            .about_parameter(e.parameter_position(), e.parameter_name());
    }
}

void NativeStatement::execute_raw(const unsigned char* params) {
    try {
        statement_->execute_raw(transaction_.handle(), params);
    } catch (const Error& e) {
        throw Error(e.what(), sql_, e.native_code(), e.sql_state())
            .about_parameter(e.parameter_position(), e.parameter_name());
    }
}

} // namespace synchro::db
