#include "backup/installation_backup.h"

#include "platform/file_copy.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "runlog/interaction.h"
#include "runlog/run_log.h"
#include "runlog/stop_request.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace synchro {

namespace fs = std::filesystem;

namespace {

constexpr int EntriesBetweenRepaints = 50;
constexpr const char* BackupExclusions = ".jpg, .bmp, .gif, .mb, .png";
constexpr const char* CopyErrorMessage = "Erreur de copie de fichier.";
constexpr const char* IncompleteSuffix = "-incomplet";

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
}

// Commas and blanks both separate items, so ".jpg, .bmp" holds ".jpg" and ".bmp".
std::set<std::string> exclusion_list(const std::string& exclusions) {
    std::set<std::string> items;
    std::string item;
    for (char c : exclusions + ',') {
        if (c == ',' || c == ' ') {
            if (!item.empty())
                items.insert(lower(item));
            item.clear();
        } else {
            item += c;
        }
    }
    return items;
}

// From the last dot on, so that "archive.tar.mb" counts as ".mb" and a dot file as a whole.
std::string extension_of(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string{} : lower(name.substr(dot));
}

std::string two_digits(int value) {
    return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

std::string ddmmyy(std::chrono::year_month_day date) {
    return two_digits(static_cast<int>(static_cast<unsigned>(date.day()))) +
           two_digits(static_cast<int>(static_cast<unsigned>(date.month()))) +
           two_digits((static_cast<int>(date.year()) % 100 + 100) % 100);
}

std::string without_line_break(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace

InstallationBackup::InstallationBackup(RunLog& log, Interaction& ui) : log_(log), ui_(ui) {}

bool InstallationBackup::Backup(const fs::path& gPath, std::chrono::year_month_day today) {
    last_ = {};
    const std::string folder_name = "BackupTramex-" + ddmmyy(today);
    const fs::path folder = gPath / ".." / folder_name;
    // The copy is made under a name that says it is not finished and takes the day's name
    // only once complete: a copy cut short (a full disk, a killed run) is never taken for
    // the day's backup, and the next run makes it again.
    const std::string working_name = folder_name + IncompleteSuffix;
    const fs::path working = gPath / ".." / working_name;

    std::error_code error;
    // The name holds only the date: the first complete backup of the day is the backup.
    if (fs::is_directory(folder, error))
        return true;

    log_.add("Backup des fichiers existants.");
    last_ = {folder.lexically_normal(), 0, 0};
    const auto cannot_create = [&] {
        return BackupError("Impossible de créer le répertoire : " + platform::path_to_utf8(folder));
    };
    if (fs::exists(fs::symlink_status(folder, error)))
        throw cannot_create();
    fs::remove_all(working, error);
    // The parent is the installation's own parent, which exists; nothing else is created.
    if (error || !fs::create_directory(working, error) || error)
        throw cannot_create();
    log_.add("Répertoire " + folder_name + " créé.");

    int counter = 0;
    bool copied = false;
    try {
        copied = CopyFolder(gPath, working, counter, BackupExclusions);
    } catch (const RunStopped&) {
        add_red_lines(log_, {"Backup interrompu, conservé sous " + working_name +
                                 " : il sera refait à la prochaine synchronisation.",
                             ""});
        throw;
    }
    if (copied) {
        fs::rename(working, folder, error);
        if (error)
            throw cannot_create();
        log_.add("Backup terminé.");
    } else {
        add_red_lines(log_, {"Backup incomplet, conservé sous " + working_name +
                             " : il sera refait à la prochaine synchronisation."});
    }
    log_.add_empty();
    return copied;
}

bool InstallationBackup::CopyFolder(const fs::path& source, const fs::path& destination,
                                    int& counter, const std::string& exclusions) {
    try {
        return copy_entries(source, destination, counter, exclusions);
    } catch (const RunStopped&) {
        throw; // no copy error: the user asked for it
    } catch (...) {
        // Every level of the recursion that the error crosses tells the user again.
        ui_.show_message(MessageKind::Error, CopyErrorMessage);
        throw;
    }
}

bool InstallationBackup::copy_entries(const fs::path& source, const fs::path& destination,
                                      int& counter, const std::string& exclusions) {
    const auto excluded = exclusion_list(exclusions);
    std::error_code error;
    if (!fs::is_directory(source, error)) {
        log_.add("Répertoire " + platform::path_to_utf8(source) + " inexistant");
        ++counter;
        return true;
    }

    bool copied = true;
    fs::directory_iterator entry(source, error);
    for (const fs::directory_iterator end; !error && entry != end; entry.increment(error)) {
        throw_if_stop_requested();
        const fs::path from = entry->path();
        const std::string name = platform::path_to_utf8(from.filename());
        const fs::path to = destination / from.filename();
        // An entry whose kind cannot be read goes the file way, where its failure is reported.
        std::error_code kind_error;
        const bool is_link = entry->is_symlink(kind_error);
        const bool is_folder = entry->is_directory(kind_error);

        if (is_folder && lower(name) == "dfsrprivate") {
            // the system's replication store, not the installation's own files
        } else if (std::find(left_out.begin(), left_out.end(), from) != left_out.end()) {
            // not the installation's own
        } else if (is_folder && is_link) {
            // A link to a folder is copied as the link itself: following it could leave the
            // installation or loop back into it and recurse without end.
            std::error_code link_error;
            if (fs::is_symlink(fs::symlink_status(to, link_error)))
                fs::remove(to, link_error);
            fs::copy_symlink(from, to, link_error);
            if (link_error) {
                report_copy_failure("Fichier " + name, link_error);
                copied = false;
                ++last_.failed;
            } else {
                log_.add("Fichier " + name + " : Sauvegardé");
                ++last_.copied;
            }
            ++counter;
        } else if (is_folder) {
            std::error_code create_error;
            if (!fs::is_directory(to, create_error)) {
                if (!fs::create_directory(to, create_error) || create_error)
                    throw BackupError("Impossible de créer le répertoire " + name);
                log_.add("Répertoire " + name + " créé.");
                ++counter;
            }
            copied &= CopyFolder(from, to, counter, exclusions);
        } else if (!excluded.contains(extension_of(name)) && lower(name) != "thumbs.db") {
            std::error_code copy_error;
            if (fs::exists(fs::symlink_status(to, copy_error)))
                platform::clear_read_only(to);
            copy_error = platform::copy_file_over(from, to);
            if (copy_error) {
                report_copy_failure("Fichier " + name, copy_error);
                copied = false;
                ++last_.failed;
            } else {
                // The copy carries the source's read-only mark; the backup must stay writable.
                platform::clear_read_only(to);
                log_.add("Fichier " + name + " : Sauvegardé");
                ++last_.copied;
            }
            ++counter;
        }

        if (counter >= EntriesBetweenRepaints) {
            ui_.process_events();
            counter = 0;
        }
    }
    // A folder that cannot be read would otherwise pass for an empty one.
    if (error) {
        report_copy_failure("Répertoire " + platform::path_to_utf8(source.filename()), error);
        ++counter;
        copied = false;
        ++last_.failed;
    }
    return copied;
}

void InstallationBackup::report_copy_failure(const std::string& label,
                                             const std::error_code& error) {
    const std::string text = platform::error_text(error);
    ui_.show_message(MessageKind::Error, text);
    add_red_lines(log_, {label + " : " + without_line_break(text), ""});
}

bool InstallationBackup::FileCopy(const fs::path& Source, const fs::path& Dest) {
    std::error_code error;
    const fs::path folder = Dest.parent_path();
    if (!folder.empty() && !fs::is_directory(folder, error))
        fs::create_directories(folder, error);
    if (!error)
        error = platform::copy_file_over(Source, Dest);
    if (error) {
        ui_.show_message(MessageKind::Error, platform::error_text(error));
        return false;
    }
    platform::clear_read_only(Dest);
    return true;
}

std::string InstallationBackup::FormatAPIMessage(std::uint32_t Error) {
    return platform::system_error_text(Error);
}

} // namespace synchro
