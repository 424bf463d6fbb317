// Finds what bounds one statement on this Firebird: the longest statement text it prepares,
// the most "?" parameters one statement takes, and the longest input message, each by
// bisection between a size it takes and one it refuses. The server block's batches are sized
// from these.
//
//   bench_firebird_limits DATABASE
//
// DATABASE is a base to connect to (a path, or host/port:path through a server; ISC_USER and
// ISC_PASSWORD as the client reads them); nothing is written in it.

#include "db/connection.h"
#include "db/error.h"
#include "db/native_statement.h"
#include "db/transaction.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace synchro;

namespace {

// The largest size in [low, high) that `takes` accepts, `low` being one it accepts.
std::size_t largest(std::size_t low, std::size_t high,
                    const std::function<bool(std::size_t)>& takes) {
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        (takes(middle) ? low : high) = middle;
    }
    return low;
}

bool prepares(db::Transaction& tx, const std::string& sql, std::string& error) {
    try {
        db::NativeStatement statement(tx, sql);
        return true;
    } catch (const db::Error& e) {
        error = e.what();
        return false;
    }
}

std::string parameters(std::size_t count, const std::string& type) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += (i ? ", P" : "P") + std::to_string(i) + " " + type + " = ?";
    return text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DATABASE\n", argv[0]);
        return 2;
    }
    db::Connection connection;
    connection.settings.provider_name = "Interbase";
    connection.settings.database = argv[1];
    connection.settings.username = "SYSDBA";
    connection.settings.specific_options = {"InterBase.Charset=WIN1252", "InterBase.SQLDialect=1"};
    connection.connect();
    db::Transaction tx(connection);
    std::string error;

    const auto text_of = [](std::size_t length) {
        const std::string head = "EXECUTE BLOCK AS BEGIN /*";
        const std::string tail = "*/ END";
        return head + std::string(length - head.size() - tail.size(), 'x') + tail;
    };
    const std::size_t text = largest(1024, std::size_t{64} << 20, [&](std::size_t n) {
        return prepares(tx, text_of(n), error);
    });
    std::printf("statement text: %zu bytes (%s)\n", text, error.c_str());

    const auto many = [&](std::size_t n) {
        return prepares(tx, "EXECUTE BLOCK (" + parameters(n, "INTEGER") + ") AS BEGIN END", error);
    };
    const std::size_t count = largest(1, 1 << 20, many);
    std::printf("parameters: %zu (%s)\n", count, error.c_str());

    // Texts of 1000 bytes: the message grows by about as much a parameter.
    const auto message = [&](std::size_t n) {
        return prepares(tx,
                        "EXECUTE BLOCK (" + parameters(n, "VARCHAR(1000) CHARACTER SET OCTETS") +
                            ") AS BEGIN END",
                        error);
    };
    const std::size_t texts = largest(1, 1 << 16, message);
    std::printf("input message: %zu parameters of VARCHAR(1000), about %zu bytes (%s)\n", texts,
                texts * 1002, error.c_str());
    tx.rollback();
    return 0;
}
