#include "app/run_lock.h"

#include "app/run_error.h"
#include "platform/system.h"

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace synchro {
namespace {

constexpr const char* ComputerKey = "poste";
constexpr const char* ProcessKey = "processus";
constexpr const char* DateKey = "date";
constexpr const char* TimeKey = "heure";

// A holder writes its name right after taking the lock: a reader that comes in between
// finds the file still empty for a moment.
constexpr int HolderReadAttempts = 10;
constexpr auto HolderReadPause = std::chrono::milliseconds(50);

using Fields = std::map<std::string, std::string>;

Fields read_fields(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    Fields fields;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return fields;
}

Fields read_holder(const std::filesystem::path& file) {
    Fields fields;
    for (int attempt = 0; attempt < HolderReadAttempts; ++attempt) {
        fields = read_fields(file);
        if (fields.contains(ProcessKey))
            break;
        std::this_thread::sleep_for(HolderReadPause);
    }
    return fields;
}

std::string refusal_text(const Fields& holder, const db::DateTime& started) {
    const std::string busy = "Une synchronisation est déjà en cours sur cette installation";
    const auto field = [&](const char* key) {
        const auto found = holder.find(key);
        return found == holder.end() ? std::string() : found->second;
    };
    if (field(ProcessKey).empty())
        return busy + ".";
    std::string since = field(TimeKey).substr(0, 5);
    if (field(DateKey) != started.date_text())
        since = "le " + field(DateKey) + " à " + since;
    return busy + " (poste " + field(ComputerKey) + ", processus " + field(ProcessKey) +
           ", depuis " + since + ").";
}

} // namespace

RunLock::RunLock(const std::filesystem::path& installation, const db::DateTime& started) {
    const std::filesystem::path file = installation / FileName;
    try {
        lock_ = platform::FileLock::try_lock(file);
        if (!lock_) {
            refusal_ = refusal_text(read_holder(file), started);
            return;
        }
        std::ostringstream holder;
        holder << ComputerKey << '=' << platform::computer_name() << "\r\n"
               << ProcessKey << '=' << platform::process_id() << "\r\n"
               << DateKey << '=' << started.date_text() << "\r\n"
               << TimeKey << '=' << started.time_text() << "\r\n";
        lock_->replace_content(holder.str());
    } catch (const platform::PlatformError& e) {
        throw RunError(std::string("Verrou de synchronisation : ") + e.what());
    }
}

RunLock::~RunLock() {
    if (!lock_)
        return;
    // The file stays, empty: removing it would let a run that opened it just before lock a
    // file that no longer has a name, beside a new one another run locks.
    try {
        lock_->replace_content({});
    } catch (const platform::PlatformError&) {
        // The lock goes anyway; a name left in the file is read only while someone holds it.
    }
}

} // namespace synchro
