#pragma once

// The Firebird client library as this layer sees it: loaded once at run time, a status
// policy under which every failed call throws db::Error by itself, and one owning pointer
// per kind of Firebird lifetime.

#include <filesystem>
#include <firebird/Interface.h>
#include <memory>
#include <string>
#include <vector>

namespace synchro::db::firebird {

// Where the client library was looked for, and whether one loaded.
struct ClientSearch {
    bool found = false;
    // File names in the order of preference, and the folders looked in, in order; the
    // system's standard search path comes after them.
    std::vector<std::string> names;
    std::vector<std::filesystem::path> folders;
    // One line per library found but refused by the system: its path and why.
    std::vector<std::string> failures;

    // The French refusal of a run that has no client: the files and the folders tried, then
    // one line per failure; and the same as one text.
    std::vector<std::string> refusal_lines() const;
    std::string refusal() const;
};

// Loads the client library and keeps it for the rest of the process. On Windows it is
// looked for as an administrator's machine has it: beside this program, in the
// installation folder (the desktop product ships its own), in the Firebird installation
// that the registry names, then along the search path; fbclient.dll before gds32.dll.
// Elsewhere the system's libfbclient. Once a client is loaded, later searches find it again.
ClientSearch find_client(const std::filesystem::path& installation);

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
