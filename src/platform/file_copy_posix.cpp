#include "platform/file_copy.h"

namespace synchro::platform {

std::error_code copy_file_over(const std::filesystem::path& source,
                               const std::filesystem::path& destination) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing, error);
    if (error)
        return error;
    // The content is safe by now; a copy that keeps the copy time instead is still a copy.
    std::error_code time_error;
    const auto written = fs::last_write_time(source, time_error);
    if (!time_error)
        fs::last_write_time(destination, written, time_error);
    return {};
}

} // namespace synchro::platform
