#pragma once
/// Diagnostic lines the system prints by itself. The core writes them through
/// a `LineSink` so tests can capture them; the module's sink writes to file
/// descriptor 1 directly, bypassing any buffering of the host interpreter.

#include <functional>
#include <string_view>

namespace velkor {

/// Receives one line of text, without its newline.
using LineSink = std::function<void(std::string_view line)>;

/// Writes the line and a newline to file descriptor 1 in one write.
void write_stdout_line(std::string_view line);

/// A sink that calls `write_stdout_line`.
const LineSink& stdout_line_sink();

}  // namespace velkor
