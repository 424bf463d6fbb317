/*
 * Implements the ODBC backend. open builds a SQL Server connection string, or uses the database
 * setting as the whole string for a plain ODBC provider, and connects through a shared Link. The
 * OdbcConnection it returns begins OdbcTransactions, which may switch the Link's auto-commit off
 * and back on, and prepares OdbcStatements. Each statement shares a StatementState with the
 * OdbcCursors it opens, and a generation counter retires older cursors. Parameters go out as
 * UTF-16 text, 64-bit integers, doubles or timestamps, and columns come back by their SQL type.
 * Driver diagnostics become Error texts, and failures during clean-up go to the NoticeSink.
 */
#include "db/odbc/odbc_backend.h"

#include "db/backend.h"
#include "db/error.h"
#include "db/params.h"
#include "platform/codepage.h"
#include "platform/odbc_api.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>
#include <variant>

namespace synchro::db::odbc {

namespace {

// The driver manager's prototypes take non-const SQLCHAR*. The pointer is valid only while `text`
// lives and stays unchanged.
SQLCHAR* sql_text(const std::string& text) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
}

using WideText = std::vector<SQLWCHAR>;

// SQLWCHAR is 16 bits wide on every driver manager we meet. Invalid UTF-8 is refused rather
// than sent altered.
std::optional<WideText> utf8_to_utf16(const std::string& text) {
    // An empty result from the platform converter marks invalid UTF-8. Otherwise each char16_t
    // unit is copied into a SQLWCHAR.
    const auto units = platform::utf8_to_utf16(text);
    if (!units)
        return std::nullopt;
    return WideText(units->begin(), units->end());
}

std::string utf16_to_utf8(const WideText& units) {
    // Copies each SQLWCHAR into a char16_t string for the platform converter.
    return platform::utf16_to_utf8(std::u16string(units.begin(), units.end()));
}

// One diagnostic record: the SQLSTATE, the driver's native error code and the message text.
struct Diagnostic {
    std::string state;
    long native_code = 0;
    std::string message;
};

// Reads records 1, 2, 3 and so on until SQLGetDiagRec stops succeeding, which happens after the
// last record. A null handle gives an empty list.
std::vector<Diagnostic> read_diagnostics(SQLSMALLINT handle_type, SQLHANDLE handle) {
    std::vector<Diagnostic> records;
    if (handle == SQL_NULL_HANDLE)
        return records;
    for (SQLSMALLINT record = 1;; ++record) {
        // Five SQLSTATE characters plus the terminator.
        SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
        SQLINTEGER native = 0;
        std::string message(512, '\0');
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRec(handle_type, handle, record, state, &native,
                                     reinterpret_cast<SQLCHAR*>(message.data()),
                                     static_cast<SQLSMALLINT>(message.size()), &length);
        // A message longer than the buffer comes back truncated with SQL_SUCCESS_WITH_INFO, and
        // `length` gives the full size without the terminator. For example, a 700-character
        // message grows the buffer to 701, and the record is read again.
        if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
            message.assign(static_cast<std::size_t>(length) + 1, '\0');
            rc = SQLGetDiagRec(handle_type, handle, record, state, &native,
                               reinterpret_cast<SQLCHAR*>(message.data()),
                               static_cast<SQLSMALLINT>(message.size()), &length);
        }
        if (!SQL_SUCCEEDED(rc))
            break;
        // Cuts the string to the reported length, but never past the buffer in case the second
        // read was still truncated.
        message.resize(std::min<std::size_t>(static_cast<std::size_t>(length), message.size()));
        records.push_back(
            {reinterpret_cast<const char*>(state), static_cast<long>(native), std::move(message)});
    }
    return records;
}

// Builds one line per record, in the form "message (SQLSTATE xxxxx)". The fallback text is used
// only when there are no records.
std::string describe(const std::vector<Diagnostic>& records, const std::string& fallback) {
    if (records.empty())
        return fallback;
    std::string text;
    for (const auto& record : records) {
        if (!text.empty())
            text += '\n';
        text += record.message + " (SQLSTATE " + record.state + ")";
    }
    return text;
}

// Throws an Error with the described records and the SQL text. The native code and state come from
// the first record, or are 0 and empty when there are none.
[[noreturn]] void fail(SQLSMALLINT handle_type, SQLHANDLE handle, const std::string& what,
                       const std::string& sql = {}) {
    const auto records = read_diagnostics(handle_type, handle);
    throw Error(describe(records, "ODBC : échec de " + what), sql,
                records.empty() ? 0 : records.front().native_code,
                records.empty() ? std::string() : records.front().state);
}

// Accepts SQL_SUCCESS and SQL_SUCCESS_WITH_INFO. Any other code raises an Error built from the
// diagnostics of `handle`.
void check(SQLRETURN rc, SQLSMALLINT handle_type, SQLHANDLE handle, const std::string& what,
           const std::string& sql = {}) {
    if (!SQL_SUCCEEDED(rc))
        fail(handle_type, handle, what, sql);
}

// One ODBC handle, freed with its owner.
class Handle {
  public:
    // If allocation fails, the reason is read from the parent handle. For the environment there is
    // no parent, so no records are found and the fallback text is used.
    Handle(SQLSMALLINT type, SQLHANDLE parent, SQLSMALLINT parent_type) : type_(type) {
        const SQLRETURN rc = SQLAllocHandle(type, parent, &handle_);
        if (!SQL_SUCCEEDED(rc)) {
            handle_ = SQL_NULL_HANDLE;
            fail(parent_type, parent, "l'allocation d'un descripteur");
        }
    }
    ~Handle() {
        // Frees only a handle that was actually allocated.
        if (handle_ != SQL_NULL_HANDLE)
            SQLFreeHandle(type_, handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    SQLHANDLE get() const { return handle_; }

  private:
    SQLSMALLINT type_;
    SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// The environment and connection handles. Statements and transactions share it, so the
// connection is only closed once nothing uses it any more: SQLDisconnect would free the
// statement handles behind their owners' backs.
struct Link {
    // Declared before dbc, so members are destroyed dbc first and the environment last, after the
    // destructor body has disconnected.
    Handle env{SQL_HANDLE_ENV, SQL_NULL_HANDLE, SQL_HANDLE_ENV};
    // Allocated in open, only after the environment has been set to ODBC 3.
    std::optional<Handle> dbc;
    // Set only once SQLDriverConnect succeeds. If the connection attempt failed, the destructor
    // skips rollback and disconnect.
    bool connected = false;
    // The configured mode. It becomes false if turning auto-commit back on fails after an atomic
    // transaction.
    bool auto_commit = true;
    // An atomic transaction has turned auto-commit off until it ends.
    bool held = false;
    // The last level set on the connection. It is empty until the first begin, so that first begin
    // always sets it.
    std::optional<SQLULEN> isolation;
    // The number of OdbcTransactions created but not yet ended through commit, rollback or their
    // destructor.
    int live_transactions = 0;
    NoticeSink notice;

    // Whether statements wait for an explicit end rather than committing by themselves.
    bool manual() const { return !auto_commit || held; }

    // Valid only after dbc has been emplaced in open.
    SQLHDBC handle() const { return dbc->get(); }

    // Tells a clean-up call that failed in a destructor, with the driver's reason.
    void tell_if_failed(SQLRETURN rc, SQLSMALLINT handle_type, SQLHANDLE handle,
                        const std::string& what) const noexcept {
        // Does nothing on success or when no sink was given, so it never throws.
        if (SQL_SUCCEEDED(rc) || !notice)
            return;
        notice("ODBC : " + what + " : " +
               describe(read_diagnostics(handle_type, handle), "échec sans diagnostic"));
    }

    // The connection's own transaction, rolled back when it is abandoned.
    void roll_back_abandoned() const noexcept {
        tell_if_failed(SQLEndTran(SQL_HANDLE_DBC, handle(), SQL_ROLLBACK), SQL_HANDLE_DBC, handle(),
                       "annulation de la transaction");
    }

    // Rolls back pending work in manual mode first, then disconnects. Failures are only reported,
    // because a destructor must not throw.
    ~Link() {
        if (!connected)
            return;
        if (manual())
            roll_back_abandoned();
        tell_if_failed(SQLDisconnect(handle()), SQL_HANDLE_DBC, handle(),
                       "fermeture de la connexion");
    }
};

// Removes every secret from a driver message before it can reach an error text.
std::string without_secrets(std::string text, const std::vector<std::string>& secrets) {
    // Empty secrets are skipped, since find("") matches at every position.
    for (const auto& secret : secrets) {
        if (secret.empty())
            continue;
        // The search resumes at at + 3, just past the inserted "***", so a replacement is never
        // scanned again. For example, "a=pw;b=pw" with secret "pw" becomes "a=***;b=***".
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
            text.replace(at, secret.size(), "***");
    }
    return text;
}

// The values of the password attributes of a connection string.
std::vector<std::string> password_values(const std::string& connection_string) {
    // Walks "key=value;" pairs. A braced value may hold ";" and escapes "}" as "}}". For example,
    // "UID=u;PWD={a}}b};" yields "a}b".
    std::vector<std::string> values;
    std::size_t at = 0;
    while (at < connection_string.size()) {
        const auto equal = connection_string.find('=', at);
        if (equal == std::string::npos)
            break;
        std::string key = connection_string.substr(at, equal - at);
        // Only leading blanks are stripped from the key before the case-insensitive comparison.
        key.erase(0, key.find_first_not_of(' '));
        std::string value;
        std::size_t next = equal + 1;
        if (next < connection_string.size() && connection_string[next] == '{') {
            // Inside braces, a doubled "}}" adds one "}" and a single "}" ends the value.
            for (++next; next < connection_string.size(); ++next) {
                if (connection_string[next] == '}') {
                    if (next + 1 < connection_string.size() && connection_string[next + 1] == '}') {
                        value += '}';
                        ++next;
                        continue;
                    }
                    ++next;
                    break;
                }
                value += connection_string[next];
            }
            // Anything between the closing brace and the next ";" is ignored.
            next = connection_string.find(';', next);
        } else {
            const auto end = connection_string.find(';', next);
            value = connection_string.substr(next, end == std::string::npos ? std::string::npos
                                                                            : end - next);
            next = end;
        }
        if (iequals(key, "PWD") || iequals(key, "Password"))
            values.push_back(value);
        // The last pair has no trailing ";", so parsing stops there.
        if (next == std::string::npos)
            break;
        at = next + 1;
    }
    return values;
}

// Maps Snapshot to serializable and every other level to read committed.
SQLULEN isolation_level(Isolation isolation) {
    // ODBC has no snapshot level in common to all drivers; serializable gives at least its
    // guarantees: a consistent view and a conflicting change reported as an error.
    return isolation == Isolation::Snapshot ? SQL_TXN_SERIALIZABLE : SQL_TXN_READ_COMMITTED;
}

bool is_unsupported(const std::vector<Diagnostic>& records) {
    // These are the standard SQLSTATEs for an optional feature not implemented, an invalid
    // attribute value and an invalid attribute identifier.
    return std::any_of(records.begin(), records.end(), [](const Diagnostic& record) {
        return record.state == "HYC00" || record.state == "HY024" || record.state == "HY092";
    });
}

// Ends work on the shared connection handle. Only the transaction that holds the connection, or
// any transaction on a connection configured without auto-commit, actually calls SQLEndTran.
class OdbcTransaction final : public backend::Transaction {
  public:
    OdbcTransaction(std::shared_ptr<Link> link, bool atomic) : link_(std::move(link)) {
        // Only an atomic transaction, on an auto-commit connection that no other transaction
        // holds, turns auto-commit off and becomes the owner. Every other transaction is only
        // counted.
        if (atomic && link_->auto_commit && !link_->held) {
            set_auto_commit(false);
            link_->held = owner_ = true;
        }
        ++link_->live_transactions;
    }
    ~OdbcTransaction() override {
        if (ended_)
            return;
        // A non-owner inside another transaction's hold leaves the rollback to that owner. Under
        // plain auto-commit there is nothing to roll back.
        if (owner_ || (link_->manual() && !link_->held))
            link_->roll_back_abandoned();
        if (owner_)
            release_hold();
        --link_->live_transactions;
    }

    // With auto-commit on, every statement has already committed itself: commit has nothing
    // left to do and rollback cannot undo anything. While an atomic transaction holds the
    // connection, the others' statements belong to it and end with it.
    void commit() override { end(SQL_COMMIT, "la validation"); }
    void rollback() override { end(SQL_ROLLBACK, "l'annulation"); }

  private:
    // A failed commit leaves the transaction live, so that a rollback can still end it.
    void end(SQLSMALLINT completion, const std::string& what) {
        // A second commit or rollback throws instead of ending the connection's work again.
        if (ended_)
            throw Error("ODBC : " + what + " d'une transaction déjà terminée");
        if (owner_ || (link_->manual() && !link_->held))
            check(SQLEndTran(SQL_HANDLE_DBC, link_->handle(), completion), SQL_HANDLE_DBC,
                  link_->handle(), what);
        if (owner_)
            release_hold();
        ended_ = true;
        --link_->live_transactions;
    }

    void set_auto_commit(bool on) {
        const auto mode = on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
        // ODBC passes integer attributes in the pointer argument, with the length ignored.
        check(SQLSetConnectAttr(link_->handle(), SQL_ATTR_AUTOCOMMIT,
                                reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(mode)), 0),
              SQL_HANDLE_DBC, link_->handle(), "le réglage de la validation automatique");
    }

    void release_hold() noexcept {
        // The hold is cleared before auto-commit is restored, so manual() then depends only on
        // auto_commit.
        link_->held = owner_ = false;
        try {
            set_auto_commit(true);
        } catch (const Error&) {
            // Nothing is pending after the end: the connection merely stays in manual mode.
            link_->auto_commit = false;
        }
    }

    std::shared_ptr<Link> link_;
    bool owner_ = false;
    bool ended_ = false;
};

// One value bound to a marker; it must stay in place until the execution is over.
struct BoundValue {
    // Holds SQL_NULL_DATA, the text's byte length or the timestamp's size. The driver reads it at
    // execution time.
    SQLLEN indicator = 0;
    WideText text;
    SQLBIGINT integer = 0;
    double number = 0;
    SQL_TIMESTAMP_STRUCT stamp{};
};

// How a NULL is sent for one marker.
struct NullBinding {
    // The fallback, VARCHAR(1), is used wherever the driver cannot describe the marker.
    SQLSMALLINT type = SQL_VARCHAR;
    SQLULEN size = 1;
    SQLSMALLINT digits = 0;
};

// What a statement and the cursors it opened share. A cursor only reads while it is the
// statement's current one: reopening or executing the statement retires it.
struct StatementState {
    std::shared_ptr<Link> link;
    std::optional<Handle> stmt;
    std::string sql;
    std::vector<std::string> column_names;
    std::vector<SQLSMALLINT> column_types;
    // Sized from SQLNumParams in the statement's constructor. bind uses that size as the expected
    // parameter count.
    std::vector<std::optional<NullBinding>> null_bindings; // per marker, asked once
    // Incremented on every close_cursor. A cursor keeps the value it saw at creation and reads
    // only while the two still match.
    unsigned generation = 0;
    // Tells close_cursor whether SQL_CLOSE is needed.
    bool cursor_open = false;

    SQLHSTMT handle() const { return stmt->get(); }

    void check(SQLRETURN rc, const std::string& what) const {
        odbc::check(rc, SQL_HANDLE_STMT, handle(), what, sql);
    }

    void close_cursor() noexcept {
        // The generation moves on even when no cursor is open, so every cursor made before this
        // point is retired.
        ++generation;
        if (cursor_open)
            link->tell_if_failed(SQLFreeStmt(handle(), SQL_CLOSE), SQL_HANDLE_STMT, handle(),
                                 "fermeture d'un curseur");
        cursor_open = false;
    }

    // Replaces the names and types with those of the current result. A statement without a result
    // set gives zero columns.
    void describe_columns() {
        SQLSMALLINT count = 0;
        check(SQLNumResultCols(handle(), &count), "la lecture des colonnes du résultat");
        column_types.clear();
        column_names.clear();
        for (SQLSMALLINT index = 1; index <= count; ++index) {
            std::string name(256, '\0');
            SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            SQLRETURN rc = SQLDescribeCol(handle(), index, reinterpret_cast<SQLCHAR*>(name.data()),
                                          static_cast<SQLSMALLINT>(name.size()), &length, &type,
                                          &size, &digits, &nullable);
            check(rc, "la description d'une colonne du résultat");
            // A name longer than 255 bytes is read a second time into a buffer of length + 1.
            if (length >= static_cast<SQLSMALLINT>(name.size())) {
                name.assign(static_cast<std::size_t>(length) + 1, '\0');
                rc = SQLDescribeCol(handle(), index, reinterpret_cast<SQLCHAR*>(name.data()),
                                    static_cast<SQLSMALLINT>(name.size()), &length, &type, &size,
                                    &digits, &nullable);
                check(rc, "la description d'une colonne du résultat");
            }
            name.resize(static_cast<std::size_t>(length));
            column_names.push_back(std::move(name));
            column_types.push_back(type);
        }
    }

    // The type a NULL is sent as: the marker's own where the driver can tell it, since some
    // servers refuse to convert a NULL of the wrong type (text into binary).
    const NullBinding& null_binding(std::size_t marker) {
        // at() throws std::out_of_range for a marker past the count. A marker is described on
        // first use and then cached.
        auto& known = null_bindings.at(marker);
        if (!known) {
            NullBinding described;
            SQLSMALLINT nullable = 0;
            const SQLRETURN rc =
                SQLDescribeParam(handle(), static_cast<SQLUSMALLINT>(marker + 1), &described.type,
                                 &described.size, &described.digits, &nullable);
            // If the description fails or reports an unknown type, the VARCHAR(1) default is kept.
            known =
                SQL_SUCCEEDED(rc) && described.type != SQL_UNKNOWN_TYPE ? described : NullBinding{};
        }
        return *known;
    }

    void bind(const std::vector<Value>& params, std::vector<BoundValue>& bound) {
        // The count must match exactly. Extra or missing values are refused before anything is
        // bound.
        if (params.size() != null_bindings.size())
            throw Error("ODBC : " + std::to_string(null_bindings.size()) +
                            " paramètre(s) attendu(s), " + std::to_string(params.size()) +
                            " fourni(s)",
                        sql);
        // Drops the previous execution's bindings, whose buffers no longer exist.
        check(SQLFreeStmt(handle(), SQL_RESET_PARAMS), "la remise à zéro des paramètres");
        // The vector is sized once, before any address is given to the driver, so no element moves
        // while bound.
        bound.assign(params.size(), BoundValue{});
        for (std::size_t i = 0; i < params.size(); ++i)
            bind_one(i, params[i], bound[i]);
    }

    void bind_one(std::size_t marker, const Value& value, BoundValue& slot) {
        const auto number = static_cast<SQLUSMALLINT>(marker + 1);
        SQLRETURN rc = SQL_SUCCESS;
        if (value.is_null()) {
            slot.indicator = SQL_NULL_DATA;
            const auto& null = null_binding(marker);
            // A NULL needs no buffer. Only its SQL type matters, and that comes from the marker's
            // description.
            rc = SQLBindParameter(handle(), number, SQL_PARAM_INPUT, SQL_C_CHAR, null.type,
                                  null.size, null.digits, nullptr, 0, &slot.indicator);
        } else if (const auto* text = std::get_if<std::string>(&value.variant())) {
            auto units = utf8_to_utf16(*text);
            if (!units)
                throw Error("ODBC : le paramètre " + std::to_string(number) +
                                " n'est pas un texte UTF-8 valide",
                            sql);
            slot.text = std::move(*units);
            const auto length = slot.text.size();
            slot.text.push_back(0); // never an empty buffer, which some drivers read as NULL
            // The length is in UTF-16 units, but the indicator is in bytes. For example, "é" is 1
            // unit and 2 bytes, and "" gives a column size of 1 with indicator 0.
            slot.indicator = static_cast<SQLLEN>(length * sizeof(SQLWCHAR));
            rc = SQLBindParameter(handle(), number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_VARCHAR,
                                  std::max<SQLULEN>(length, 1), 0, slot.text.data(), slot.indicator,
                                  &slot.indicator);
        } else if (const auto* integer = std::get_if<std::int64_t>(&value.variant())) {
            slot.integer = *integer;
            // 19 is the number of decimal digits in a signed 64-bit integer.
            rc = SQLBindParameter(handle(), number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 19,
                                  0, &slot.integer, 0, &slot.indicator);
        } else if (const auto* real = std::get_if<double>(&value.variant())) {
            slot.number = *real;
            // The column size is given as 15 for a double parameter.
            rc = SQLBindParameter(handle(), number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15,
                                  0, &slot.number, 0, &slot.indicator);
        } else {
            // Any other alternative is taken to be a DateTime.
            slot.stamp = to_timestamp(std::get<DateTime>(value.variant()));
            slot.indicator = sizeof slot.stamp;
            // Microseconds: 26 characters, "yyyy-mm-dd hh:mm:ss.ffffff".
            rc = SQLBindParameter(handle(), number, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                                  SQL_TYPE_TIMESTAMP, 26, 6, &slot.stamp, sizeof slot.stamp,
                                  &slot.indicator);
        }
        check(rc, "la liaison du paramètre " + std::to_string(number));
    }

    static SQL_TIMESTAMP_STRUCT to_timestamp(const DateTime& when) {
        using namespace std::chrono;
        const auto ymd = when.ymd();
        // Splits the time of day into hours, minutes, seconds and microseconds.
        const hh_mm_ss<microseconds> clock{when.time_of_day};
        SQL_TIMESTAMP_STRUCT stamp{};
        stamp.year = static_cast<SQLSMALLINT>(static_cast<int>(ymd.year()));
        stamp.month = static_cast<SQLUSMALLINT>(static_cast<unsigned>(ymd.month()));
        stamp.day = static_cast<SQLUSMALLINT>(static_cast<unsigned>(ymd.day()));
        stamp.hour = static_cast<SQLUSMALLINT>(clock.hours().count());
        stamp.minute = static_cast<SQLUSMALLINT>(clock.minutes().count());
        stamp.second = static_cast<SQLUSMALLINT>(clock.seconds().count());
        // ODBC fractions are in nanoseconds. For example, .250000 seconds becomes 250000000.
        stamp.fraction = static_cast<SQLUINTEGER>(clock.subseconds().count() * 1000);
        return stamp;
    }

    // Runs the statement with its parameters; the bound values die with this call.
    void run(const std::vector<Value>& params) {
        // Discards any previous result before the handle is rebound and run again.
        close_cursor();
        std::vector<BoundValue> bound;
        // `bound` stays alive until the execute call below returns, which is as long as the driver
        // reads it.
        bind(params, bound);
        // A text without markers runs as a batch of its own: SQL Server runs a prepared
        // statement in a procedure-like scope that takes session settings such as
        // SET DATEFORMAT back when it ends.
        const SQLRETURN rc =
            params.empty() ? SQLExecDirect(handle(), sql_text(sql), SQL_NTS) : SQLExecute(handle());
        if (rc != SQL_NO_DATA) // a searched UPDATE or DELETE that met no row
            check(rc, "l'exécution");
    }
};

template <typename T>
std::optional<T> read_fixed(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type,
                            const std::string& sql) {
    // A single SQLGetData call into a value of type T. SQL_NULL_DATA gives no value.
    T value{};
    SQLLEN indicator = 0;
    check(SQLGetData(stmt, column, c_type, &value, sizeof value, &indicator), SQL_HANDLE_STMT, stmt,
          "la lecture d'une colonne", sql);
    if (indicator == SQL_NULL_DATA)
        return std::nullopt;
    return value;
}

// Text and binary values arrive in pieces of any length; a text piece ends with a
// terminating unit that is not part of the value.
template <typename Unit>
std::optional<std::vector<Unit>> read_pieces(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type,
                                             std::size_t terminator_units, const std::string& sql) {
    // The buffer is 4096 bytes: 2048 UTF-16 units, or 4096 bytes of binary data.
    Unit buffer[4096 / sizeof(Unit)];
    std::vector<Unit> data;
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(stmt, column, c_type, buffer, sizeof buffer, &indicator);
        // The driver signals with SQL_NO_DATA that an earlier piece was the last one.
        if (rc == SQL_NO_DATA)
            break;
        check(rc, SQL_HANDLE_STMT, stmt, "la lecture d'une colonne", sql);
        if (indicator == SQL_NULL_DATA)
            return std::nullopt;
        // The bytes of value that fit in one piece. For example, a 3000-unit text, 6000 bytes
        // long, arrives as 2047 units (4094 bytes) and then as the remaining 953 units.
        const std::size_t room = sizeof buffer - terminator_units * sizeof(Unit);
        // A piece is complete when the remaining total is known and fits. Otherwise the piece was
        // full, and another call follows.
        const bool complete =
            indicator != SQL_NO_TOTAL && static_cast<std::size_t>(indicator) <= room;
        const std::size_t bytes = complete ? static_cast<std::size_t>(indicator) : room;
        data.insert(data.end(), buffer, buffer + bytes / sizeof(Unit));
        if (complete)
            break;
    }
    return data;
}

// Texts travel as UTF-16, so that no client code page of the driver stands between the
// program's UTF-8 and the server's own character set.
Value read_text(SQLHSTMT stmt, SQLUSMALLINT column, const std::string& sql) {
    // One terminating unit per piece.
    const auto units = read_pieces<SQLWCHAR>(stmt, column, SQL_C_WCHAR, 1, sql);
    return units ? Value(utf16_to_utf8(*units)) : Value();
}

// Chooses the C type from the column's SQL type. Every integer type, BIT included, becomes int64,
// and every decimal or floating type becomes a double.
Value read_column(const StatementState& state, SQLUSMALLINT column, SQLSMALLINT type) {
    const SQLHSTMT stmt = state.handle();
    const std::string& sql = state.sql;
    switch (type) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
        if (auto v = read_fixed<SQLBIGINT>(stmt, column, SQL_C_SBIGINT, sql))
            return Value(static_cast<std::int64_t>(*v));
        return Value();
    case SQL_DECIMAL:
    case SQL_NUMERIC:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
        if (auto v = read_fixed<double>(stmt, column, SQL_C_DOUBLE, sql))
            return Value(*v);
        return Value();
    case SQL_TYPE_DATE:
    case SQL_DATE:
        if (auto v = read_fixed<SQL_DATE_STRUCT>(stmt, column, SQL_C_TYPE_DATE, sql))
            return Value(DateTime::from_parts(v->year, v->month, v->day));
        return Value();
    case SQL_TYPE_TIME:
    case SQL_TIME:
        // A time of day alone stands on the zero date, as a null date does.
        if (auto v = read_fixed<SQL_TIME_STRUCT>(stmt, column, SQL_C_TYPE_TIME, sql))
            return Value(DateTime::from_parts(1899, 12, 30, v->hour, v->minute, v->second));
        return Value();
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
        // The nanosecond fraction is divided by 1000 to give the microseconds that DateTime takes.
        if (auto v = read_fixed<SQL_TIMESTAMP_STRUCT>(stmt, column, SQL_C_TYPE_TIMESTAMP, sql))
            return Value(DateTime::from_parts(v->year, v->month, v->day, v->hour, v->minute,
                                              v->second, static_cast<int>(v->fraction / 1000)));
        return Value();
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        if (auto bytes = read_pieces<char>(stmt, column, SQL_C_BINARY, 0, sql))
            return Value(std::string(bytes->begin(), bytes->end()));
        return Value();
    default:
        // Character types, and any type not listed above, are read as UTF-16 text.
        return read_text(stmt, column, sql);
    }
}

// Reads rows of its statement's current result. It shares the statement's state, so it keeps the
// handle and the Link alive for as long as it exists.
class OdbcCursor final : public backend::Cursor {
  public:
    explicit OdbcCursor(std::shared_ptr<StatementState> state)
        : state_(std::move(state)), generation_(state_->generation),
          finished_(!state_->cursor_open) {}
    ~OdbcCursor() override {
        // Closes only its own result, never a newer result opened by a later run.
        if (current())
            state_->close_cursor();
    }

    bool fetch() override {
        // The row is cleared first, so after the end column() finds nothing to return.
        row_.clear();
        if (finished_)
            return false;
        if (!current())
            throw Error("ODBC : le curseur a été fermé par une nouvelle exécution de sa requête",
                        state_->sql);
        // SQL_NO_DATA at the end closes the cursor. Later fetches then return false without
        // calling the driver.
        const SQLRETURN rc = SQLFetch(state_->handle());
        if (rc == SQL_NO_DATA) {
            finished_ = true;
            state_->close_cursor();
            return false;
        }
        state_->check(rc, "la lecture d'une ligne");
        // Every column is read at once: SQLGetData reads each column once, in order.
        row_.reserve(state_->column_types.size());
        for (std::size_t i = 0; i < state_->column_types.size(); ++i)
            row_.push_back(
                read_column(*state_, static_cast<SQLUSMALLINT>(i + 1), state_->column_types[i]));
        return true;
    }

    Value column(std::size_t index) const override {
        // The index is zero-based into the last fetched row.
        if (index >= row_.size())
            throw Error("ODBC : pas de colonne " + std::to_string(index) +
                            " dans la ligne courante",
                        state_->sql);
        return row_[index];
    }

  private:
    bool current() const { return state_->cursor_open && state_->generation == generation_; }

    std::shared_ptr<StatementState> state_;
    unsigned generation_;
    bool finished_;
    std::vector<Value> row_;
};

// Prepares once and can run many times. Each open or execute retires the cursor that came before.
class OdbcStatement final : public backend::Statement {
  public:
    OdbcStatement(std::shared_ptr<Link> link, const std::string& sql)
        : state_(std::make_shared<StatementState>()) {
        state_->link = std::move(link);
        state_->sql = sql;
        // The statement handle is allocated on the shared connection handle.
        state_->stmt.emplace(SQL_HANDLE_STMT, state_->link->handle(), SQL_HANDLE_DBC);
        state_->check(SQLPrepare(state_->handle(), sql_text(sql), SQL_NTS), "la préparation");
        SQLSMALLINT markers = 0;
        state_->check(SQLNumParams(state_->handle(), &markers), "le décompte des paramètres");
        state_->null_bindings.resize(static_cast<std::size_t>(markers));
        state_->describe_columns();
    }
    // The handle itself is freed when the last cursor sharing the state goes.
    ~OdbcStatement() override { state_->close_cursor(); }

    std::size_t parameter_count() const override { return state_->null_bindings.size(); }
    const std::vector<std::string>& column_names() const override { return state_->column_names; }

    // The transaction argument is not used: statements run on the connection's own transaction
    // state.
    std::unique_ptr<backend::Cursor> open(backend::Transaction&,
                                          const std::vector<Value>& params) override {
        state_->run(params);
        state_->cursor_open = true;
        state_->describe_columns();
        // A batch may report row counts before its rows: move on to the first result with rows.
        while (state_->column_types.empty()) {
            const SQLRETURN rc = SQLMoreResults(state_->handle());
            if (rc == SQL_NO_DATA)
                break;
            state_->check(rc, "le passage au résultat suivant");
            state_->describe_columns();
        }
        // With no result that has columns, the cursor is created already finished.
        if (state_->column_types.empty())
            state_->close_cursor(); // nothing to read: the cursor starts at its end
        return std::make_unique<OdbcCursor>(state_);
    }

    std::size_t execute(backend::Transaction&, const std::vector<Value>& params) override {
        state_->run(params);
        state_->cursor_open = true;
        // The statement's own count, before any later result of its batch.
        SQLLEN rows = 0;
        if (!SQL_SUCCEEDED(SQLRowCount(state_->handle(), &rows)) || rows < 0)
            rows = 0;
        // Errors of a later statement of a batch (a trigger, say) only show in its own result.
        for (;;) {
            // Draining every result makes the errors of later statements surface here.
            const SQLRETURN rc = SQLMoreResults(state_->handle());
            if (rc == SQL_NO_DATA)
                break;
            state_->check(rc, "l'exécution");
        }
        state_->close_cursor();
        return static_cast<std::size_t>(rows);
    }

    // This overload always throws.
    void execute(backend::Transaction&, const std::vector<Value>&, std::vector<Value>&) override {
        // Only Firebird's EXECUTE BLOCK answers this way; SQL Server answers with a cursor.
        throw Error("ODBC : instruction à ligne unique sans curseur non prise en charge");
    }

  private:
    std::shared_ptr<StatementState> state_;
};

class OdbcConnection final : public backend::Connection {
  public:
    explicit OdbcConnection(std::shared_ptr<Link> link) : link_(std::move(link)) {}

    // Every transaction shares the one Link, so statements and transactions all work on the same
    // connection handle.
    std::unique_ptr<backend::Transaction> begin(const TransactionOptions& options) override {
        // The isolation can only change between transactions: with auto-commit off, a
        // transaction that begins while another is live shares the level already set.
        if (!link_->manual() || link_->live_transactions == 0)
            set_isolation(isolation_level(options.isolation));
        return std::make_unique<OdbcTransaction>(link_, options.atomic);
    }

    std::unique_ptr<backend::Statement> prepare(backend::Transaction&,
                                                const std::string& sql) override {
        return std::make_unique<OdbcStatement>(link_, sql);
    }

    std::vector<std::string> table_names(bool include_views) override {
        // A temporary handle for the catalogue call, freed when the function returns.
        Handle stmt(SQL_HANDLE_STMT, link_->handle(), SQL_HANDLE_DBC);
        const std::string type = include_views ? "TABLE,VIEW" : "TABLE";
        // The null catalog, schema and name arguments ask for every object of the listed types.
        check(SQLTables(stmt.get(), nullptr, 0, nullptr, 0, nullptr, 0, sql_text(type), SQL_NTS),
              SQL_HANDLE_STMT, stmt.get(), "la liste des tables");
        std::vector<std::string> names;
        for (;;) {
            const SQLRETURN rc = SQLFetch(stmt.get());
            if (rc == SQL_NO_DATA)
                break;
            check(rc, SQL_HANDLE_STMT, stmt.get(), "la liste des tables");
            // In an SQLTables result, columns 2, 3 and 4 are TABLE_SCHEM, TABLE_NAME and
            // TABLE_TYPE.
            const auto schema = read_text(stmt.get(), 2, {});
            const auto name = read_text(stmt.get(), 3, {});
            const auto kind = read_text(stmt.get(), 4, {});
            // The list must hold only the company's objects: the catalogue call lists every
            // schema, the server's own included, so those are left out here.
            if (!name.is_null() && !is_system_object(schema.as_string(), kind.as_string()))
                names.push_back(std::get<std::string>(name.variant()));
        }
        return names;
    }

  private:
    void set_isolation(SQLULEN level) {
        // An unchanged level is not sent to the driver again.
        if (link_->isolation == level)
            return;
        const SQLRETURN rc =
            SQLSetConnectAttr(link_->handle(), SQL_ATTR_TXN_ISOLATION,
                              reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(level)), 0);
        if (!SQL_SUCCEEDED(rc)) {
            const auto records = read_diagnostics(SQL_HANDLE_DBC, link_->handle());
            // A driver without isolation levels runs at its own.
            if (!is_unsupported(records))
                throw Error(describe(records, "ODBC : échec du réglage du niveau d'isolation"), {},
                            records.empty() ? 0 : records.front().native_code);
        }
        // Also recorded after an unsupported refusal, so the same level is not tried again.
        link_->isolation = level;
    }

    std::shared_ptr<Link> link_;
};

} // namespace

std::string sql_server_driver() {
    // A non-empty environment variable takes the place of the default driver name.
    if (const char* driver = std::getenv("SYNCHRO_ODBC_DRIVER"); driver && *driver)
        return driver;
    return "ODBC Driver 18 for SQL Server";
}

bool is_system_object(std::string_view schema, std::string_view type) {
    // Schema and type are compared without regard to case.
    return iequals(schema, "sys") || iequals(schema, "INFORMATION_SCHEMA") ||
           iequals(type, "SYSTEM TABLE") || iequals(type, "SYSTEM VIEW");
}

std::string quote_value(const std::string& value) {
    // Wraps the value in braces and doubles each "}". For example, "a}b" becomes "{a}}b}".
    std::string quoted = "{";
    for (const char c : value) {
        quoted += c;
        if (c == '}')
            quoted += '}';
    }
    return quoted + "}";
}

std::string attribute_value(std::string_view attribute, const std::string& value) {
    // A value without "}" is always braced, for example "p;w" becomes "{p;w}". An empty value also
    // takes this path, so front() and back() below never see an empty string.
    if (value.find('}') == std::string::npos)
        return quote_value(value);
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // A value containing "}" goes out bare, for example "a}b", but only where a bare value still
    // parses the same way.
    if (value.find(';') == std::string::npos && value.front() != '{' && !blank(value.front()) &&
        !blank(value.back()))
        return value;
    throw Error("Connexion SQL Server : la valeur de " + std::string(attribute) +
                " ne peut pas être transmise telle quelle au pilote ODBC (elle contient « } » "
                "avec « ; », commence par « { » ou a un blanc à une extrémité). Changez cette "
                "valeur.");
}

std::string sql_server_connection_string(const ConnectionSettings& settings,
                                         const std::string& driver) {
    // Each attribute ends with ";" so that the next one can follow directly.
    const auto attribute = [](std::string_view name, const std::string& value) {
        return std::string(name) + "=" + attribute_value(name, value) + ";";
    };
    std::string text = attribute("Driver", driver) + attribute("Server", settings.server) +
                       attribute("Database", settings.database);
    // Only the exact value selects a server login; anything else is Windows authentication.
    if (settings.option("SQL Server.Authentication") == "auServer")
        text += attribute("UID", settings.username) + attribute("PWD", settings.password);
    else
        text += "Trusted_Connection=Yes;";
    if (const auto application = settings.option("SQL Server.ApplicationName");
        !application.empty())
        text += attribute("APP", application);
    // Either option name turns on MARS.
    if (iequals(settings.option("SQL Server.MultipleActiveResultSets"), "True") ||
        iequals(settings.option("MultipleActiveResultSets"), "True"))
        text += "MARS_Connection=Yes;";
    return text;
}

std::unique_ptr<backend::Connection> open(const ConnectionSettings& settings, NoticeSink notice) {
    // For a plain ODBC provider, the database setting is the whole connection string.
    const std::string connection_string =
        provider_of(settings.provider_name) == Provider::Odbc
            ? settings.database
            : sql_server_connection_string(settings, sql_server_driver());
    auto secrets = password_values(connection_string);
    secrets.push_back(settings.password);
    // The bound n stays fixed, so the forms added inside the loop are not expanded again. For
    // example, a password "a}b" also adds "a}}b".
    for (std::size_t i = 0, n = secrets.size(); i < n; ++i) {
        const auto quoted = quote_value(secrets[i]); // as written inside braces too
        secrets.push_back(quoted.substr(1, quoted.size() - 2));
    }
    // Longer secrets first, so that a shorter one inside a longer one cannot leave a piece.
    std::sort(secrets.begin(), secrets.end(),
              [](const auto& a, const auto& b) { return a.size() > b.size(); });

    // If the connection attempt fails, the Link is destroyed with connected still false, so it
    // only frees its handles.
    auto link = std::make_shared<Link>();
    link->notice = std::move(notice);
    // The ODBC version must be set on the environment before the connection handle is allocated.
    check(SQLSetEnvAttr(link->env.get(), SQL_ATTR_ODBC_VERSION,
                        reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(SQL_OV_ODBC3)), 0),
          SQL_HANDLE_ENV, link->env.get(), "la sélection d'ODBC 3");
    link->dbc.emplace(SQL_HANDLE_DBC, link->env.get(), SQL_HANDLE_ENV);

    // NOPROMPT with no window: the driver never opens a dialog and fails instead.
    const SQLRETURN rc = SQLDriverConnect(link->handle(), nullptr, sql_text(connection_string),
                                          SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        const auto records = read_diagnostics(SQL_HANDLE_DBC, link->handle());
        // Driver messages may quote the connection string, so every known secret is masked first.
        throw Error(without_secrets(describe(records, "ODBC : échec de la connexion"), secrets), {},
                    records.empty() ? 0 : records.front().native_code,
                    records.empty() ? std::string() : records.front().state);
    }
    link->connected = true;

    link->auto_commit = settings.auto_commit;
    const auto mode = settings.auto_commit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    // From here on a failure throws with connected already true, so the Link's destructor
    // disconnects.
    check(SQLSetConnectAttr(link->handle(), SQL_ATTR_AUTOCOMMIT,
                            reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(mode)), 0),
          SQL_HANDLE_DBC, link->handle(), "le réglage de la validation automatique");
    return std::make_unique<OdbcConnection>(std::move(link));
}

} // namespace synchro::db::odbc
