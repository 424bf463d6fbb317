#include "runlog/run_log.h"

namespace synchro {

void RunLog::add(std::string text) {
    lines_.push_back({std::move(text), color_, bold_, point_size_});
    if (on_append)
        on_append(lines_.back());
}

void RunLog::set_style(bool bold, int point_size) {
    bold_ = bold;
    point_size_ = point_size;
}

void RunLog::reset_style() {
    color_ = LogColor::Default;
    bold_ = false;
    point_size_ = NormalSize;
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
    log.set_color(LogColor::Red);
    for (const auto& line : lines)
        log.add(line);
    log.set_color(LogColor::Default);
}

} // namespace synchro
