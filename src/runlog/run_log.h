#pragma once

#include <functional>
#include <string>
#include <vector>

namespace synchro {

enum class LogColor { Default, Red, Green, Blue };

struct LogLine {
    std::string text;
    LogColor color = LogColor::Default;
    bool bold = false;
    int point_size = 8;

    bool operator==(const LogLine&) const = default;
};

// The run log: what every step reports, kept as styled lines so that the window, the
// headless front end, the log file and the printed report all render the same content.
class RunLog {
  public:
    static constexpr int NormalSize = 8;
    static constexpr int HeadingSize = 10;

    // Appends a line in the current colour, weight and size.
    void add(std::string text);
    void add_empty() { add({}); }

    // Attributes apply to lines appended afterwards, never to lines already present.
    void set_color(LogColor color) { color_ = color; }
    void set_style(bool bold, int point_size);
    void reset_style();

    void clear();
    // Lines joined by "\n"; the log file turns them into CR LF.
    std::string text() const;
    const std::vector<LogLine>& lines() const { return lines_; }
    LogColor color() const { return color_; }

    // Asks the view to show the last line.
    void focus();

    // Front ends render incrementally through these.
    std::function<void(const LogLine&)> on_append;
    std::function<void()> on_clear;
    std::function<void()> on_focus;

  private:
    std::vector<LogLine> lines_;
    LogColor color_ = LogColor::Default;
    bool bold_ = false;
    int point_size_ = NormalSize;
};

// Writes a red error report of the given lines, framed as the caller asks, and returns
// the colour to the default. Shared by every step that reports a failure in red.
void add_red_lines(RunLog& log, const std::vector<std::string>& lines);

} // namespace synchro
