#pragma once

#include "db/raw_row.h"
#include "db/value.h"

#include <memory>
#include <string>
#include <vector>

namespace synchro::db {

class Transaction;
namespace backend {
class Statement;
}

// A statement sent exactly as written, for texts where ":Name" belongs to the server (the
// variables of an EXECUTE BLOCK): its "?" markers take their values by position, with no
// lookup by name. Prepared once on construction; it must not outlive its connection's
// session, so it lives in the scope of one piece of work.
class NativeStatement {
  public:
    NativeStatement(Transaction& transaction, std::string sql);
    ~NativeStatement();
    NativeStatement(const NativeStatement&) = delete;
    NativeStatement& operator=(const NativeStatement&) = delete;

    // Runs it in its transaction, for a statement that answers no rows.
    void execute(const std::vector<Value>& params);
    // Runs it in its transaction and puts the rows it answers in `rows`, one after the other.
    void execute(const std::vector<Value>& params, std::vector<Value>& rows);

    // Its parameters as the server lays them out, for a caller that fills them byte for byte;
    // nothing where the database client does not take them so.
    const RawLayout* raw_inputs();
    // Runs it with a buffer laid out as raw_inputs() says.
    void execute_raw(const unsigned char* params);

  private:
    Transaction& transaction_;
    std::string sql_;
    std::unique_ptr<backend::Statement> statement_;
};

} // namespace synchro::db
