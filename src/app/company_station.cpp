#include "app/company_station.h"

namespace synchro {

CompanyStation::CompanyStation(const Clock& clock, bool preview, bool wants_progress,
                               InstallationBackup& files)
    : ui(wants_progress), dm(clock), requests(dm, log), structure(dm, requests, log, keywords),
      reference(dm, log, ui, files), loop(dm, log, ui, keywords, structure, reference) {
    dm.SetPreview(preview);
    // As the run's own data module does: a failed clean-up is heard, in red.
    const auto to_log = [this](const std::string& text) { log.add(text, LogColor::Red); };
    dm.UniConnectionUpdateV8.on_notice = to_log;
    dm.UniConnectionBaseRef.on_notice = to_log;
}

} // namespace synchro
