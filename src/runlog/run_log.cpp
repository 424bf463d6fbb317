/*
 * Keeps the run log's styled lines and passes each append, clear and focus to whichever front-end
 * callbacks are set, so that views follow the log as it grows.
 */
#include "runlog/run_log.h"

namespace synchro {

void RunLog::add(std::string text, LineStyle style) {
    lines_.push_back({std::move(text), style.color, style.bold, style.point_size});
    // An unset callback is skipped. A set one receives the line already stored in lines_.
    if (on_append)
        on_append(lines_.back());
}

void RunLog::clear() {
    lines_.clear();
    if (on_clear)
        on_clear();
}

std::string RunLog::text() const {
    std::string all;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i > 0)
            all += '\n';
        all += lines_[i].text;
    }
    return all;
}

void RunLog::focus() {
    if (on_focus)
        on_focus();
}

void add_red_lines(RunLog& log, const std::vector<std::string>& lines) {
    for (const auto& line : lines)
        log.add(line, LogColor::Red);
}

} // namespace synchro
