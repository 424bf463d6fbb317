#include "db/transaction.h"

#include "db/connection.h"

#include <exception>
#include <iostream>

namespace synchro::db {

Transaction::Transaction(Connection& connection, TransactionOptions options)
    : connection_(connection), options_(options) {
    connection_.attach(this);
}

Transaction::~Transaction() {
    close_for_disconnect();
    connection_.detach(this);
}

void Transaction::start() {
    if (!active())
        handle_ = connection_.backend().begin(options_);
}

void Transaction::commit() {
    end(true);
}

void Transaction::rollback() {
    end(false);
}

backend::Transaction& Transaction::handle() {
    start();
    return *handle_;
}

void Transaction::close_for_disconnect() noexcept {
    if (!active())
        return;
    try {
        end(true);
        return;
    } catch (const std::exception& e) {
        std::cerr << "Validation de la transaction : " << e.what() << '\n';
    }
    try {
        end(false);
    } catch (const std::exception& e) {
        std::cerr << "Annulation de la transaction : " << e.what() << '\n';
    }
    handle_.reset();
}

void Transaction::discard() noexcept {
    if (!active())
        return;
    connection_.release_cursors_of(this);
    handle_.reset();
}

void Transaction::end(bool commit) {
    if (!active())
        return;
    connection_.release_cursors_of(this);
    if (commit)
        handle_->commit();
    else
        handle_->rollback();
    // Only a transaction that did end is forgotten: after a refused commit it stays active
    // and can still be rolled back.
    handle_.reset();
}

} // namespace synchro::db
