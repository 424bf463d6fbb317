#pragma once

// The Firebird client library as this layer sees it: loaded once at run time, a status
// policy under which every failed call throws db::Error by itself, and one owning pointer
// per kind of Firebird lifetime.

#include <firebird/Interface.h>
#include <memory>
#include <string>

namespace synchro::db::firebird {

// The client library, loaded on first use and kept for the life of the process (the
// embedded engine does not survive being unloaded). Throws db::Error when it is missing.
struct Client {
    Firebird::IMaster* master = nullptr;
    Firebird::IUtil* util = nullptr;
    Firebird::IProvider* provider = nullptr;

    static Client& instance();
};

// Checks every call made with it: a call that leaves errors throws db::Error carrying the
// formatted status vector and its first error code.
class Status final : public Firebird::BaseStatusWrapper<Status> {
  public:
    explicit Status(Firebird::IStatus* wrapped) : BaseStatusWrapper(wrapped) {}
    static void checkException(Status* status);
};

// A status of its own for one owner; disposes the client's status object.
class OwnedStatus {
  public:
    OwnedStatus() : wrapper_(Client::instance().master->getStatus()) {}
    ~OwnedStatus() { wrapper_.dispose(); }
    OwnedStatus(const OwnedStatus&) = delete;
    OwnedStatus& operator=(const OwnedStatus&) = delete;
    Status* get() { return &wrapper_; }

  private:
    Status wrapper_;
};

struct Releaser {
    template <class I> void operator()(I* p) const { p->release(); }
};
struct Disposer {
    template <class I> void operator()(I* p) const { p->dispose(); }
};
// Reference-counted interfaces: attachment, transaction, statement, result set, blob,
// metadata. Ending calls (detach, commit, free, close) release the interface themselves
// when they succeed, so the owner lets go only after such a call returned.
template <class I> using Ref = std::unique_ptr<I, Releaser>;
template <class I> using Owned = std::unique_ptr<I, Disposer>;

} // namespace synchro::db::firebird
