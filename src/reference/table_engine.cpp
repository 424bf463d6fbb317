#include "reference/table_engine.h"

#include "data/request_helpers.h"
#include "db/connection_settings.h"
#include "db/error.h"
#include "db/native_statement.h"
#include "db/params.h"
#include "reference/company_rows.h"
#include "reference/reference_synchronizer.h"
#include "reference/row_bytes.h"
#include "reference/server_block.h"
#include "reference/statement_shape.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <variant>

namespace synchro {
namespace {

// Where one parameter's value comes from: a reference column found once per table, or the
// rule's constant.
struct Source {
    const ParamRule* rule;
    std::size_t column = 0;
};

std::vector<Source> sources_of(const std::vector<ParamRule>& params, const db::Query& reference) {
    std::vector<Source> sources;
    for (const auto& param : params)
        sources.push_back({&param, param.constant ? 0 : reference.field_index(param.column)});
    return sources;
}

// A number the product passes through its text form. The column must receive the same
// number, which a 15-digit text cannot promise, so a number goes across unchanged; a null
// names no number and arrives as 0, as it does when read as a number.
db::Value number_through_text(const db::Value& field) {
    if (!std::holds_alternative<std::string>(field.variant()))
        return field.is_null() ? db::Value(0) : field;
    if (field.as_string().find_first_not_of(' ') == std::string::npos)
        return db::Value(0);
    return field;
}

db::Value read_value(const db::Query& row, const Source& source) {
    const ParamRule& rule = *source.rule;
    if (rule.constant)
        return *rule.constant;
    const db::Value field = row.field(source.column);
    switch (rule.read_as) {
    case db::DataType::Text:
        if (rule.declared == db::DataType::Integer || rule.declared == db::DataType::Float)
            return number_through_text(field);
        return field.as_string();
    case db::DataType::Integer:
        return field.as_integer();
    case db::DataType::Float:
        return field.as_float();
    case db::DataType::DateTime:
        return field.as_datetime();
    }
    return field;
}

// The value as the rule's parameter declares it, converted as a named parameter converts it.
db::Value declared_value(const db::Query& row, const Source& source) {
    try {
        return read_value(row, source).as_declared(source.rule->declared);
    } catch (const db::Error& e) {
        throw db::Error("Paramètre " + source.rule->name + " : " + e.what());
    }
}

// A parameter of one of the rule's own statements with where its value comes from.
struct Binding {
    db::Parameter* parameter;
    Source source;
};

std::vector<Binding> bind_statement(db::Command& command, const std::vector<std::string>& lines,
                                    const std::vector<ParamRule>& params,
                                    const db::Query& reference) {
    command.clear_sql();
    for (const auto& line : lines)
        command.add_line(line);
    if (lines.empty())
        return {};
    for (const auto& param : params)
        command.declare(param.name, param.declared);
    // Bound only once every declaration is made: the parameter list no longer moves.
    std::vector<Binding> bindings;
    for (const auto& source : sources_of(params, reference))
        bindings.push_back({&command.param(source.rule->name), source});
    return bindings;
}

void assign(const std::vector<Binding>& bindings, const db::Query& row) {
    for (const auto& binding : bindings)
        binding.parameter->set(read_value(row, binding.source));
}

// A key as one text, to meet it again: its values as this layer reads them.
std::string key_id(const std::vector<db::Value>& key) {
    std::string id;
    for (const auto& part : key)
        id += part.as_string() + '\x1f';
    return id;
}

std::string key_text(const std::vector<db::Value>& key) {
    std::string text;
    for (const auto& part : key)
        text += (text.empty() ? "" : ", ") + part.as_string();
    return text;
}

[[noreturn]] void throw_key_written_twice(const TableRule& rule,
                                          const std::vector<db::Value>& key) {
    throw ReferenceError("La base de référence contient deux fois la clé " + key_text(key) +
                         " de la table " + rule.table);
}

// Whether the company row already holds the value: compared as this layer reads both, so
// that only a value that would store exactly the same counts as the same. Doubtful cases
// (a number against a text, say) count as different: the row is then written as before.
bool holds_same(const db::Value& stored, const db::Value& written) {
    if (stored.is_null() || written.is_null())
        return stored.is_null() && written.is_null();
    const auto& a = stored.variant();
    const auto& b = written.variant();
    if (a.index() == b.index())
        return stored.as_string() == written.as_string() &&
               (!std::holds_alternative<double>(a) || stored.as_float() == written.as_float());
    const bool numbers =
        !std::holds_alternative<std::string>(a) && !std::holds_alternative<db::DateTime>(a) &&
        !std::holds_alternative<std::string>(b) && !std::holds_alternative<db::DateTime>(b);
    return numbers && stored.as_float() == written.as_float();
}

} // namespace

const PlannedColumn* PreviewPlan::column(std::string_view table, std::string_view name) const {
    for (const auto& planned : columns)
        if (db::iequals(planned.table, table) && db::iequals(planned.column, name))
            return &planned;
    return nullptr;
}

std::string PreviewPlan::kept(std::string_view table) const {
    for (const auto& rows : kept_rows)
        if (db::iequals(rows.table, table))
            return rows.condition;
    return {};
}

void TableEngine::Synchronize(const TableRule& rule, TableCounts& counts) {
    counts = TableCounts{};
    counts.table = rule.table;
    const auto start = std::chrono::steady_clock::now();
    const auto time_taken = [&] {
        counts.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    auto& reference = dm_.UniQuBaseRef;
    auto& writes = dm_.UniTrSQLUpdateOrInsertTable;
    try {
        total_ = reported_ = 0;
        if (on_progress) {
            reference.close();
            reference.set_sql("SELECT COUNT(*) FROM (SELECT * FROM " + rule.table);
            if (!rule.selection_line.empty())
                reference.add_line(rule.selection_line);
            reference.add_line(")");
            reference.open();
            total_ = static_cast<std::size_t>(reference.field(std::size_t{0}).as_integer());
        }
        reference.close();
        reference.set_sql("SELECT * FROM " + rule.table);
        if (!rule.selection_line.empty())
            reference.add_line(rule.selection_line);
        reference.open();

        std::optional<ServerBlock> block;
        TableColumns columns;
        if (db::provider_of(dm_.UniConnectionUpdateV8.settings.provider_name) ==
            db::Provider::Firebird) {
            columns = read_table_columns(dm_.QuSelectRequest, rule.table);
            block = build_server_block(rule, columns, preview_);
        }
        if (block)
            WriteOnServer(rule, *block, columns, counts);
        else
            WriteRowByRow(rule, counts);

        writes.commit();
        CloseAndCommit(reference);
        time_taken();
        ReportProgress(counts.read, true);
    } catch (const std::exception& e) {
        time_taken();
        counts.failed = true;
        counts.error = e.what();
        counts.written_before_failure = counts.inserted + counts.updated;
        counts.inserted = counts.updated = counts.unchanged = 0;
        dm_.UniSQLUpdateTable.unprepare();
        dm_.UniSQLInsertTable.unprepare();
        CloseAndCommitQuietly(dm_.QuSelectRequest);
        RollbackQuietly(writes);
        CloseAndCommitQuietly(reference);
        throw;
    }
}

void TableEngine::ReportProgress(std::size_t done, bool last) {
    if (!last) // a stop between batches; the last report follows the commit
        throw_if_stop_requested();
    constexpr std::size_t Step = 500;
    if (!on_progress || (!last && done < reported_ + Step))
        return;
    reported_ = done;
    on_progress(done, std::max(total_, done));
}

void TableEngine::WriteOnServer(const TableRule& rule, const ServerBlock& block,
                                const TableColumns& columns, TableCounts& counts) {
    auto& reference = dm_.UniQuBaseRef;
    if (rule.existing == ExistingRow::Leave && !rule.update_lines.empty()) {
        // Prepared as the rule prepares it, though never run: a statement the company base
        // refuses still stops the table.
        auto& update = dm_.UniSQLUpdateTable;
        bind_statement(update, rule.update_lines, rule.update_params, reference);
        update.prepare();
        update.unprepare();
    }

    auto& writes = dm_.UniTrSQLUpdateOrInsertTable;
    // The blocks are prepared when first needed: a table whose rows are all decided below
    // never pays for the large one.
    std::optional<db::NativeStatement> single, batch;
    bool batch_refused = block.batch_rows <= 1;
    // What is known of the company table decides most rows. Opened by this process, the
    // base takes the new and changed ones through the rule's own statements, cheaper than
    // the block; through a server, where each statement is a round trip, they go to the
    // block by batches. A preview asks the block for every row: only the block knows the
    // columns the patches would add.
    const std::size_t width = block.inputs.size();
    const auto sources = sources_of(block.inputs, reference);
    std::optional<CompanyRows> company;
    std::optional<db::NativeStatement> insert, update;
    // Where the values need no converting, rows are compared and written by their bytes.
    std::optional<RowBytes> bytes;
    const bool writes_by_batch = db::reached_through_server(dm_.UniConnectionUpdateV8.settings);
    if (!preview_) {
        if (block.insert && !writes_by_batch)
            insert.emplace(writes, block.insert->sql);
        if (block.update && !writes_by_batch)
            update.emplace(writes, block.update->sql);
        if (const db::RawRow first = reference.raw_row()) {
            std::vector<std::size_t> columns_read;
            for (const auto& source : sources)
                columns_read.push_back(source.rule->constant ? first.layout->fields.size()
                                                             : source.column);
            bytes = RowBytes::plan(*first.layout, columns_read, block, insert ? &*insert : nullptr,
                                   update ? &*update : nullptr);
        }
        company.emplace(dm_.QuSelectRequest, rule, block, columns,
                        bytes ? &bytes->assigned_fields() : nullptr);
    }
    const bool by_bytes = bytes && company->compares_bytes();
    std::vector<db::Value> plain_values;
    auto write_plain = [&](db::NativeStatement& statement, const PlainStatement& plain,
                           const db::Value* row) {
        plain_values.resize(plain.inputs.size());
        for (std::size_t i = 0; i < plain.inputs.size(); ++i)
            plain_values[i] = row[plain.inputs[i]];
        statement.execute(plain_values);
    };

    const std::size_t rows_per_batch = std::max<std::size_t>(block.batch_rows, 1);
    std::vector<db::Value> values(width * rows_per_batch);
    std::vector<db::Value> one_row(width);
    std::vector<db::Value> answers;
    std::size_t pending = 0;
    // A preview writes nothing, so the server cannot see a key met twice: the keys it would
    // have written are kept here, as the row-by-row path keeps them.
    std::set<std::string> written;
    std::vector<db::Value> key;
    auto key_of = [&](std::size_t row) -> const std::vector<db::Value>& {
        key.clear();
        for (const auto& part : block.key)
            key.push_back(values[row * width + part.input]);
        return key;
    };

    auto count = [&](const db::Value& answer, std::size_t row) {
        auto action = static_cast<RowAction>(answer.as_integer());
        if (preview_) {
            const std::string id = key_id(key_of(row));
            if (written.count(id))
                action = RowAction::KeyWrittenTwice;
            else if (action == RowAction::Inserted || action == RowAction::Updated)
                written.insert(id);
        }
        switch (action) {
        case RowAction::Inserted:
            ++counts.inserted;
            break;
        case RowAction::Updated:
            ++counts.updated;
            break;
        case RowAction::Unchanged:
            ++counts.unchanged;
            break;
        case RowAction::KeyWrittenTwice:
            throw_key_written_twice(rule, key_of(row));
        }
    };
    // The pending rows one by one: the end of the table, and a batch that failed, which
    // undid itself, so that the row at fault is the one reported.
    auto run_singly = [&] {
        for (std::size_t row = 0; row < pending; ++row) {
            std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(row * width), width,
                        one_row.begin());
            if (!single)
                single.emplace(writes, block.sql);
            single->execute(one_row, answers);
            count(answers.at(0), row);
        }
        pending = 0;
        ReportProgress(counts.inserted + counts.updated + counts.unchanged, false);
    };

    for (; !reference.eof(); reference.next()) {
        ReportProgress(counts.inserted + counts.updated + counts.unchanged, false);
        ++counts.read;
        db::Value* row = &values[pending * width];
        const auto read_values = [&] {
            for (std::size_t i = 0; i < width; ++i)
                row[i] = declared_value(reference, sources[i]);
        };
        auto decision = CompanyRows::Decision::AskServer;
        if (by_bytes) {
            // Only the key is read as values: its matching follows the collation.
            const bool exact = bytes->take(reference.raw_row().data);
            for (const auto& part : block.key)
                row[part.input] = declared_value(reference, sources[part.input]);
            decision = company->decide(row, bytes->assigned_bytes());
            if (!exact)
                decision = CompanyRows::Decision::AskServer;
        } else {
            read_values();
            if (company)
                decision = company->decide(row);
        }
        switch (decision) {
        case CompanyRows::Decision::New:
            if (!insert)
                break;
            by_bytes ? bytes->insert() : write_plain(*insert, *block.insert, row);
            ++counts.inserted;
            continue;
        case CompanyRows::Decision::Changed:
            if (!update)
                break;
            by_bytes ? bytes->update() : write_plain(*update, *block.update, row);
            ++counts.updated;
            continue;
        case CompanyRows::Decision::Unchanged:
            ++counts.unchanged;
            continue;
        case CompanyRows::Decision::AskServer:
            break;
        }
        if (by_bytes)
            read_values();
        if (++pending < rows_per_batch)
            continue;
        if (!batch && !batch_refused) {
            try {
                batch.emplace(writes, block.batch_sql);
            } catch (const db::Error&) {
                // A server that will not take so large a block is given the rows one by one.
                batch_refused = true;
            }
        }
        if (!batch) {
            run_singly();
            continue;
        }
        try {
            batch->execute(values, answers);
        } catch (const db::Error&) {
            run_singly();
            throw;
        }
        for (std::size_t r = 0; r < pending; ++r)
            count(answers.at(r), r);
        pending = 0;
        ReportProgress(counts.inserted + counts.updated + counts.unchanged, false);
    }
    run_singly();
}

void TableEngine::WriteRowByRow(const TableRule& rule, TableCounts& counts) {
    auto& reference = dm_.UniQuBaseRef;
    auto& existence = dm_.QuSelectRequest;
    existence.close();
    std::vector<std::string> existence_lines = {"SELECT * FROM " + rule.table};
    existence_lines.insert(existence_lines.end(), rule.key_lines.begin(), rule.key_lines.end());
    // A preview leaves out the rows the run removes first.
    if (const std::string kept = preview_ ? preview_->kept(rule.table) : ""; !kept.empty())
        existence_lines.push_back("AND (" + kept + ")");
    const auto key_params = bind_statement(existence, existence_lines, rule.key_params, reference);
    existence.prepare();

    auto& update = dm_.UniSQLUpdateTable;
    auto& insert = dm_.UniSQLInsertTable;
    const auto update_bindings =
        bind_statement(update, rule.update_lines, rule.update_params, reference);
    const auto insert_bindings =
        bind_statement(insert, rule.insert_lines, rule.insert_params, reference);
    // A preview runs neither, and they may name columns it has not added.
    if (!preview_) {
        if (!rule.update_lines.empty())
            update.prepare();
        insert.prepare();
    }

    // The update's assignments, to leave alone a row that already holds them; a form this
    // engine does not read means every existing row is written, as before.
    std::optional<StatementShape> shape;
    if (rule.existing == ExistingRow::Update)
        shape = read_statement_shape(rule.update_lines);
    // What a company column holds, in a preview once the patches ran.
    const auto stored = [&](const std::string& column) {
        const PlannedColumn* planned = preview_ ? preview_->column(rule.table, column) : nullptr;
        if (planned && !planned->exists)
            return planned->filled;
        db::Value value = existence.field(column);
        return planned && value.is_null() ? planned->filled : value;
    };

    // Keys written by this table: meeting one again means the reference holds it twice.
    std::set<std::string> written;
    std::vector<db::Value> key;
    for (; !reference.eof(); reference.next()) {
        ReportProgress(counts.read, false);
        ++counts.read;
        existence.close();
        assign(key_params, reference);
        existence.open();
        key.clear();
        for (const auto& binding : key_params)
            key.push_back(binding.parameter->value());
        bool exists = !existence.eof();
        if (exists && rule.existence == ExistenceTest::KeyField)
            exists = !existence.field(rule.key_params.front().column).as_string().empty();

        const std::string id = key_id(key);
        // A preview's rows are not there to be found again.
        if ((exists || preview_) && written.count(id))
            throw_key_written_twice(rule, key);
        if (!exists) {
            if (!preview_) {
                assign(insert_bindings, reference);
                insert.execute();
            }
            ++counts.inserted;
        } else if (rule.existing == ExistingRow::Leave) {
            ++counts.unchanged;
            continue;
        } else {
            assign(update_bindings, reference);
            bool same = shape.has_value();
            for (std::size_t i = 0; same && i < shape->assignments.size(); ++i) {
                const auto& assignment = shape->assignments[i];
                same =
                    holds_same(stored(assignment.column), update.param(assignment.param).value());
            }
            if (same) {
                ++counts.unchanged;
                continue;
            }
            if (!preview_)
                update.execute();
            ++counts.updated;
        }
        written.insert(id);
    }

    if (update.prepared())
        update.unprepare();
    if (insert.prepared())
        insert.unprepare();
    CloseAndCommit(existence);
}

} // namespace synchro
