/*
 * Appends the newline to a copy of the line first, so that text and newline normally leave in a
 * single write call; the loop goes round again only after a partial or interrupted write.
 */
#include "common/line_output.h"

#include <cerrno>
#include <string>

#include <unistd.h>

namespace velkor {

void write_stdout_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t written = ::write(1, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a closed or failing stdout loses the diagnostic, nothing more
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

const LineSink& stdout_line_sink() {
  static const LineSink sink = [](std::string_view line) { write_stdout_line(line); };
  return sink;
}

}  // namespace velkor
