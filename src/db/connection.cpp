#include "db/connection.h"

#include "db/command.h"
#include "db/error.h"
#include "db/firebird/firebird_backend.h"
#include "db/odbc/odbc_backend.h"
#include "db/params.h"
#include "db/transaction.h"

#include <algorithm>
#include <exception>
#include <iostream>

namespace synchro::db {
namespace {

std::string_view option_name(std::string_view line) {
    return line.substr(0, line.find('='));
}

template <class T> void erase_one(std::vector<T*>& list, T* item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end())
        list.erase(it);
}

} // namespace

void ConnectionSettings::set_option(std::string_view name, std::string value) {
    std::string line = std::string(name) + "=" + std::move(value);
    for (auto& existing : specific_options) {
        if (iequals(option_name(existing), name)) {
            existing = std::move(line);
            return;
        }
    }
    specific_options.push_back(std::move(line));
}

std::string ConnectionSettings::option(std::string_view name) const {
    for (const auto& line : specific_options) {
        auto equals = line.find('=');
        if (equals != std::string::npos && iequals(option_name(line), name))
            return line.substr(equals + 1);
    }
    return {};
}

Provider provider_of(std::string_view provider_name) {
    if (iequals(provider_name, "InterBase"))
        return Provider::Firebird;
    if (iequals(provider_name, "SQL Server"))
        return Provider::SqlServer;
    if (iequals(provider_name, "ODBC"))
        return Provider::Odbc;
    throw Error("Fournisseur de base de données inconnu : '" + std::string(provider_name) + "'");
}

Connection::~Connection() {
    try {
        disconnect();
    } catch (const std::exception& e) {
        // A destructor cannot raise; the failed close must still be seen.
        std::cerr << "Fermeture de la connexion : " << e.what() << '\n';
    }
}

void Connection::connect() {
    if (connected())
        return;
    auto provider = provider_of(settings.provider_name);
    backend_ = provider == Provider::Firebird ? firebird::open(settings) : odbc::open(settings);
    provider_ = provider;
}

void Connection::disconnect() {
    if (!connected())
        return;
    for (auto* command : commands_)
        command->release();
    // Every open transaction ends by its close action; a refused commit is rolled back and
    // reported once the connection is closed, so that no failure passes for success.
    std::exception_ptr first_failure;
    for (auto* tx : transactions_) {
        if (!tx->active())
            continue;
        try {
            tx->commit();
        } catch (...) {
            if (!first_failure)
                first_failure = std::current_exception();
            try {
                tx->rollback();
            } catch (...) {
                // A second commit attempt could succeed and contradict the failure reported.
                tx->discard();
            }
        }
    }
    backend_.reset();
    if (first_failure)
        std::rethrow_exception(first_failure);
}

std::vector<std::string> Connection::table_names(bool include_views) {
    return backend().table_names(include_views);
}

backend::Connection& Connection::backend() {
    if (!backend_)
        throw Error("La connexion à la base de données n'est pas ouverte");
    return *backend_;
}

void Connection::attach(Transaction* tx) {
    transactions_.push_back(tx);
}

void Connection::detach(Transaction* tx) {
    erase_one(transactions_, tx);
}

void Connection::attach(Command* command) {
    commands_.push_back(command);
}

void Connection::detach(Command* command) {
    erase_one(commands_, command);
}

void Connection::release_cursors_of(Transaction* tx) noexcept {
    for (auto* command : commands_)
        if (&command->transaction() == tx)
            command->release_cursor();
}

} // namespace synchro::db
