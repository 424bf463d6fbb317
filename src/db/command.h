#pragma once

#include "db/params.h"
#include "db/raw_row.h"
#include "db/value.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace synchro::db {

class Connection;
class Transaction;
namespace backend {
class Statement;
class Cursor;
class Transaction;
} // namespace backend

// A named input parameter. Names match without regard to case: ":ParCee" in the text is
// found by the name "Parcee". Assigning converts the value to the declared type when one
// was declared (a text assigned to an integer or float parameter is parsed; a text that is
// not a number raises db::Error naming the parameter).
class Parameter {
  public:
    explicit Parameter(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    void declare(DataType type) { type_ = type; }
    std::optional<DataType> declared_type() const { return type_; }

    void set(Value value);
    void set_string(std::string text) { set(Value(std::move(text))); }
    void set_integer(std::int64_t number) { set(Value(number)); }
    void set_float(double number) { set(Value(number)); }
    void set_datetime(DateTime when) { set(Value(when)); }
    void clear() { value_ = Value(); }
    const Value& value() const { return value_; }

  private:
    std::string name_;
    std::optional<DataType> type_;
    Value value_;
};

// What queries and statements share: SQL text set as a whole or line by line, named
// parameters, prepare and unprepare. Changing the text unprepares. A command that runs
// without being prepared prepares itself and releases the prepared statement again when it
// is done (a query when it is closed, a statement after executing): on Firebird a statement
// that stays prepared keeps its tables "in use" and blocks ALTER TABLE on them.
class Command {
  public:
    Command(Connection& connection, Transaction& transaction);
    virtual ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    void set_sql(std::string text);
    void add_line(std::string line);
    void clear_sql() { set_sql({}); }
    // The lines joined with "\n": the text sent to the database.
    const std::string& sql() const { return sql_; }

    // Throws db::Error naming the parameter when the text has no parameter of that name.
    Parameter& param(std::string_view name);
    void declare(std::string_view name, DataType type) { param(name).declare(type); }
    const std::vector<Parameter>& params() const { return params_; }

    void prepare();
    void unprepare();
    bool prepared() const { return explicitly_prepared_; }

    Connection& connection() { return connection_; }
    Transaction& transaction() { return *transaction_; }

  protected:
    // The prepared statement, preparing it on demand.
    backend::Statement& statement();
    // The transaction's backend handle, starting it if needed.
    backend::Transaction& transaction_handle();
    std::vector<Value> bound_values() const;
    void after_run() noexcept; // releases a statement that was prepared implicitly
    [[noreturn]] void rethrow_with_sql(const std::exception& e) const;

    // Called by the connection before it disconnects and by a transaction before it ends.
    virtual void release() noexcept;
    virtual void release_cursor() noexcept {}

  private:
    friend class Connection;

    void reparse();

    Connection& connection_;
    Transaction* transaction_;
    std::string sql_;
    ParsedSql parsed_;
    std::vector<Parameter> params_;
    std::vector<std::size_t> marker_params_; // index in params_ of each marker
    std::unique_ptr<backend::Statement> statement_;
    bool explicitly_prepared_ = false;
};

// A read-only, forward-only query. After open() it stands on the first row (or at its end).
class Query : public Command {
  public:
    Query(Connection& connection, Transaction& transaction);
    ~Query() override;

    // The record identity the product's dataset declares; reading does not depend on it.
    void set_key_fields(std::string fields) { key_fields_ = std::move(fields); }

    void open();
    void close();
    bool active() const { return cursor_ != nullptr; }
    bool eof() const { return !active() || at_end_; }
    void next();

    // The named column of the current row (names match without regard to case). A closed
    // query or an unknown name raises db::Error.
    Value field(std::string_view name) const;
    // The same by position, for readers that look each name up once: see field_index().
    Value field(std::size_t index) const;
    // Position of the named column of the open query; raises db::Error for an unknown name.
    std::size_t field_index(std::string_view name) const;
    const std::vector<std::string>& field_names() const { return columns_; }
    // The current row's bytes, valid until the query moves; none past the end, or where the
    // database client does not lay rows out so.
    RawRow raw_row() const;

  private:
    void release() noexcept override;
    void release_cursor() noexcept override;

    std::string key_fields_;
    std::unique_ptr<backend::Cursor> cursor_;
    std::vector<std::string> columns_;
    bool at_end_ = true;
};

// A statement without rows: DDL or DML.
class Statement : public Command {
  public:
    using Command::Command;
    // How many rows it inserted, updated or deleted.
    std::size_t execute();
};

} // namespace synchro::db
