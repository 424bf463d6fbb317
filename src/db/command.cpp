/*
 * Implements named-parameter commands on top of the backend interface. After each change of text,
 * Command reparses it into a list of markers and maps each marker to a Parameter by index, so
 * values are bound in marker order. The backend statement is prepared on demand and dropped after
 * each run unless prepare() was called. Query keeps the cursor and current row, and Statement
 * executes without rows. Every backend error is rethrown with the command's SQL text and, where
 * known, the parameter's name.
 */
#include "db/command.h"

#include "db/backend.h"
#include "db/connection.h"
#include "db/error.h"
#include "db/params.h"
#include "db/transaction.h"

#include <algorithm>

namespace synchro::db {

void Parameter::set(Value value) {
    // Without a declared type the value is stored as given.
    if (!type_) {
        value_ = std::move(value);
        return;
    }
    try {
        // A failed conversion is rethrown with the parameter's name in front of the message.
        value_ = std::move(value).as_declared(*type_);
    } catch (const Error& e) {
        throw Error("Paramètre " + name_ + " : " + e.what());
    }
}

Command::Command(Connection& connection, Transaction& transaction)
    : connection_(connection), transaction_(&transaction) {
    // Registering lets the connection release this command before it disconnects.
    connection_.attach(this);
}

Command::~Command() {
    connection_.detach(this);
}

void Command::set_sql(std::string text) {
    // A statement prepared for the old text must not run with the new one.
    unprepare();
    sql_ = std::move(text);
    reparse();
}

void Command::add_line(std::string line) {
    unprepare();
    if (!sql_.empty())
        sql_ += "\n";
    sql_ += line;
    reparse();
}

void Command::reparse() {
    // Example: ":X", ":x", ":Y" give params_ [X, Y] and marker_params_ [0, 0, 1], since names
    // match without regard to case.
    parsed_ = parse_named_parameters(sql_);
    // Parameters that keep their name keep their declared type and value, as the text is
    // often built line by line.
    std::vector<Parameter> params;
    marker_params_.clear();
    for (const auto& name : parsed_.markers) {
        auto same = [&](const Parameter& p) { return iequals(p.name(), name); };
        auto known = std::find_if(params.begin(), params.end(), same);
        // When no parameter of that name exists yet, this difference equals params.size(), the
        // index the new parameter is about to get.
        marker_params_.push_back(static_cast<std::size_t>(known - params.begin()));
        if (known != params.end())
            continue;
        auto old = std::find_if(params_.begin(), params_.end(), same);
        // A parameter moved from the old list keeps its declared type and value.
        params.push_back(old != params_.end() ? std::move(*old) : Parameter(name));
    }
    params_ = std::move(params);
}

Parameter& Command::param(std::string_view name) {
    for (auto& p : params_)
        if (iequals(p.name(), name))
            return p;
    throw Error("Paramètre inconnu : " + std::string(name), sql_);
}

void Command::prepare() {
    statement();
    explicitly_prepared_ = true;
}

void Command::unprepare() {
    // The cursor comes from the statement, so it is released before the statement is.
    release_cursor();
    statement_.reset();
    explicitly_prepared_ = false;
}

void Command::release() noexcept {
    // The cursor is left alone here; Query's override releases it first.
    statement_.reset();
    explicitly_prepared_ = false;
}

backend::Statement& Command::statement() {
    if (!statement_) {
        try {
            // The text sent to the backend is the parsed one, with markers in place of names,
            // prepared on the command's transaction.
            statement_ = connection_.backend().prepare(transaction_->handle(), parsed_.sql);
        } catch (const std::exception& e) {
            rethrow_with_sql(e);
        }
    }
    return *statement_;
}

backend::Transaction& Command::transaction_handle() {
    return transaction_->handle();
}

std::vector<Value> Command::bound_values() const {
    std::vector<Value> values;
    values.reserve(marker_params_.size());
    for (auto index : marker_params_)
        values.push_back(params_[index].value());
    return values;
}

void Command::after_run() noexcept {
    // Only an implicit preparation is dropped; prepare() keeps the statement across runs until
    // unprepare() or a text change.
    if (!explicitly_prepared_)
        statement_.reset();
}

void Command::rethrow_with_sql(const std::exception& e) const {
    if (auto* error = dynamic_cast<const Error*>(&e)) {
        const long position = error->parameter_position();
        std::string name;
        // A negative or out-of-range position leaves the name empty; otherwise the backend's
        // position is mapped through marker_params_ to the parameter's name.
        if (position >= 0 && static_cast<std::size_t>(position) < marker_params_.size())
            name = params_[marker_params_[static_cast<std::size_t>(position)]].name();
        throw Error(error->what(), sql_, error->native_code(), error->sql_state())
            .about_parameter(position, std::move(name));
    }
    throw Error(e.what(), sql_);
}

Query::Query(Connection& connection, Transaction& transaction) : Command(connection, transaction) {}

Query::~Query() = default;

void Query::open() {
    // Reopening releases the previous cursor first.
    close();
    try {
        auto& stmt = statement();
        cursor_ = stmt.open(transaction_handle(), bound_values());
        columns_ = stmt.column_names();
        // A result without rows is at its end straight after open(), so eof() is true.
        at_end_ = !cursor_->fetch();
    } catch (const std::exception& e) {
        // Closing on failure also drops a statement prepared implicitly for this open.
        close();
        rethrow_with_sql(e);
    }
}

void Query::close() {
    release_cursor();
}

void Query::next() {
    if (!active())
        throw Error("La requête est fermée", sql());
    // Calling next() past the last row does nothing.
    if (at_end_)
        return;
    try {
        at_end_ = !cursor_->fetch();
    } catch (const std::exception& e) {
        rethrow_with_sql(e);
    }
}

Value Query::field(std::string_view name) const {
    if (!active())
        throw Error("Champ " + std::string(name) + " : la requête est fermée", sql());
    return field(field_index(name));
}

Value Query::field(std::size_t index) const {
    if (!active())
        throw Error("Champ n°" + std::to_string(index + 1) + " : la requête est fermée", sql());
    // Past the end every field reads as a null Value.
    return at_end_ ? Value() : cursor_->column(index);
}

RawRow Query::raw_row() const {
    return active() && !at_end_ ? cursor_->raw() : RawRow{};
}

std::size_t Query::field_index(std::string_view name) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (iequals(columns_[i], name))
            return i;
    }
    throw Error("Champ introuvable : " + std::string(name), sql());
}

void Query::release() noexcept {
    release_cursor();
    Command::release();
}

void Query::release_cursor() noexcept {
    cursor_.reset();
    at_end_ = true;
    // This is why closing a query also releases an implicitly prepared statement.
    after_run();
}

std::size_t Statement::execute() {
    std::size_t rows = 0;
    try {
        rows = statement().execute(transaction_handle(), bound_values());
    } catch (const std::exception& e) {
        // An implicit statement is released on failure too, before the error carries the SQL text.
        after_run();
        rethrow_with_sql(e);
    }
    after_run();
    return rows;
}

} // namespace synchro::db
