/*
 * Serves the workflows' operator, scan and session calls on the command line. Each message goes to
 * stderr as one "muxctl:" line and Information messages are dropped. Confirmations are answered
 * from --on-bad-sdt without asking. Status and progress calls redraw a single 80-column bar line
 * in place with '\r'. note clears that line first, so messages never land in the middle of it.
 */
#include "muxctl/terminal.h"

#include <cstdio>

namespace orv::muxctl {

// Example: "a\r\n\tb  " becomes "a b"; leading and trailing blanks go too.
std::string oneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    const char d = (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
    if (d == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += d;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

Terminal::Terminal(OnBadSdt onBadSdt, bool progressLine) : onBadSdt_(onBadSdt), progressLine_(progressLine) {}

void Terminal::note(const std::string& text) {
  endProgress();
  std::fprintf(stderr, "muxctl: %s\n", text.c_str());
  std::fflush(stderr);
}

void Terminal::showMessage(const std::string& title, const std::string& text, MessageKind kind) {
  // Information is what the window says to guide the next click; a script reads the exit code.
  if (kind == MessageKind::Information) return;
  const char* what = kind == MessageKind::Error ? "error" : "warning";
  note(std::string(what) + ": " + oneLine(title) + ": " + oneLine(text));
}

void Terminal::setStatus(const std::string& text) {
  status_ = oneLine(text);
  drawProgress();
}

void Terminal::setProgressMax(int maximum) {
  maximum_ = maximum;
  drawProgress();
}

void Terminal::setProgress(int position) {
  position_ = position;
  drawProgress();
}

void Terminal::advanceProgress(int by) {
  position_ += by;
  drawProgress();
}

bool Terminal::askConfirm(const std::string& title, const std::string& text) {
  // Never waits for input; the --on-bad-sdt choice alone decides and is echoed.
  const bool go = onBadSdt_ == OnBadSdt::Continue;
  note(oneLine(title) + ": " + oneLine(text) +
       (go ? " -> going on without it (--on-bad-sdt continue)" : " -> stopping (--on-bad-sdt stop)"));
  return go;
}

void Terminal::showCannotConnect(const std::string& text) { note("error: " + oneLine(text)); }

void Terminal::drawProgress() {
  if (!progressLine_) return;
  constexpr int kBar = 20;
  // With position 5 of maximum 8: 5*20/8 = 12 '#' and 8 '-'; a maximum of 0 gives an empty bar,
  // and the result is kept within 0..20.
  const int filled = maximum_ > 0 ? std::min(kBar, std::max(0, position_ * kBar / maximum_)) : 0;
  std::string line = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                     std::string(static_cast<std::size_t>(kBar - filled), '-') + "] " + status_;
  constexpr std::size_t kWidth = 79;
  if (line.size() > kWidth) line.resize(kWidth);
  line += std::string(kWidth + 1 - line.size(), ' ');
  // The capture polls many times a second; the line is written only when it changes.
  if (drawn_ && line == drawnLine_) return;
  drawnLine_ = line;
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

void Terminal::endProgress() {
  if (!drawn_) return;
  // Blanks the whole line and returns to column 0, so the next output starts clean.
  std::fputs(("\r" + std::string(80, ' ') + "\r").c_str(), stderr);
  std::fflush(stderr);
  drawn_ = false;
  drawnLine_.clear();
}

}  // namespace orv::muxctl
