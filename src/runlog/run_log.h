#pragma once

#include <functional>
#include <string>
#include <vector>

namespace synchro {

enum class LogColor { Default, Red, Green, Blue };

// How one line of the run log looks. A colour alone is a style, so that the common case
// reads as `add(text, LogColor::Red)`.
struct LineStyle {
    static constexpr int NormalSize = 8;
    static constexpr int HeadingSize = 10;

    LogColor color = LogColor::Default;
    bool bold = false;
    int point_size = NormalSize;

    constexpr LineStyle() = default;
    constexpr LineStyle(LogColor line_color) : color(line_color) {}
    constexpr LineStyle(LogColor line_color, bool is_bold, int size)
        : color(line_color), bold(is_bold), point_size(size) {}

    // The bold, larger heading of a run-log section.
    static constexpr LineStyle Heading() { return {LogColor::Default, true, HeadingSize}; }
};

struct LogLine {
    std::string text;
    LogColor color = LogColor::Default;
    bool bold = false;
    int point_size = LineStyle::NormalSize;

    bool operator==(const LogLine&) const = default;
};

// The run log: what every step reports, kept as styled lines so that the window, the
// headless front end, the log file and the printed report all render the same content.
// Each line carries its own style: nothing a caller sets outlives its line.
class RunLog {
  public:
    static constexpr int NormalSize = LineStyle::NormalSize;
    static constexpr int HeadingSize = LineStyle::HeadingSize;

    void add(std::string text, LineStyle style = {});
    void add_empty(LineStyle style = {}) { add({}, style); }

    void clear();
    // Lines joined by "\n"; the log file turns them into CR LF.
    std::string text() const;
    const std::vector<LogLine>& lines() const { return lines_; }

    // Asks the view to show the last line.
    void focus();

    // Front ends render incrementally through these.
    std::function<void(const LogLine&)> on_append;
    std::function<void()> on_clear;
    std::function<void()> on_focus;

  private:
    std::vector<LogLine> lines_;
};

// Appends the lines of an error report, each in red.
void add_red_lines(RunLog& log, const std::vector<std::string>& lines);

} // namespace synchro
