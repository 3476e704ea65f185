/*
 * Runs a line-based control channel for the simulated chassis. serve() reads bytes from one
 * descriptor, collects newline-ended lines and passes each non-blank line to execute(). execute()
 * splits the line into words and hands them to signal(), card() or table(). Each of these checks
 * every argument it can before taking the chassis mutex, then finds the slot's module and main
 * unit. Every answer is a single line that starts with "ok" or "error:". Any event on the wake
 * descriptor ends serving.
 */
#include "sim/chassis/control_channel.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include "sim/chassis/remux_main_unit.h"

namespace orv::sim {

namespace {

// Splits only on spaces and tabs, and runs of them give no empty words, so " signal  3 " yields
// ["signal", "3"].
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end;
  }
  return out;
}

// from_chars must use up the whole text, so "3x", "+3" and "" all fail. An overflowing value also
// fails, because from_chars then reports an error.
std::optional<int> decimal(std::string_view text, int low, int high) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

// What a client cannot know from its own side: the text it sent, shown back in an error, is cut
// and kept to printable ASCII so that the answer stays one line.
std::string shown(std::string_view text) {
  std::string out;
  // A 45-character text becomes its first 40 characters followed by "...". Control bytes and
  // non-ASCII bytes each become '?'.
  for (char c : text.substr(0, 40)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  if (text.size() > 40) out += "...";
  return out;
}

// Loops because write may take only part of the text. EINTR is retried, and any other error
// returns false, which makes serve() stop.
bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

constexpr std::string_view kUsage = "error: expected \"signal SLOT INPUT on|off\" or \"signal SLOT\"";

constexpr std::string_view kCardUsage =
    "error: expected \"card SLOT on [SECTORS]\", \"card SLOT off\" or \"card SLOT\"";
// card() reads back only the low 26 bits from the four register bytes, so a larger count could not
// be shown again.
constexpr std::uint32_t kMaxCardSectors = 0x03FFFFFFu;  // 26 bits in register 0x3810

constexpr std::string_view kTableUsage = "error: expected \"table SLOT TABLE FIRST [COUNT]\"";
// Words of one answer: the line stays short whatever is asked.
constexpr int kMaxTableQuery = 32;

// Always gives four upper-case digits, so 0x2A becomes "0x002A".
std::string hexWord(std::uint16_t w) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(w >> shift) & 0xF];
  return out;
}

}  // namespace

std::string ControlChannel::execute(std::string_view line) {
  // Checked before the CR is stripped. serve() keeps one byte past the limit, so an overlong line
  // arrives here and is refused.
  if (line.size() > kMaxLine) return "error: line longer than " + std::to_string(kMaxLine) + " bytes";
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto w = words(line);
  if (w.empty()) return std::string(kUsage);
  if (w[0] == "card") {
    // Takes two to four words. A fourth word (sectors) is allowed only after "on", so "card 3 off
    // 10" gets the usage text.
    if (w.size() < 2 || w.size() > 4 || (w.size() == 4 && w[2] != "on")) return std::string(kCardUsage);
    return card(w[1], w.size() > 2 ? w[2] : std::string_view{}, w.size() > 3 ? w[3] : std::string_view{});
  }
  if (w[0] == "table") {
    if (w.size() != 4 && w.size() != 5) return std::string(kTableUsage);
    // COUNT defaults to one word.
    return table(w[1], w[2], w[3], w.size() == 5 ? w[4] : std::string_view("1"));
  }
  // substr(7) drops the leading "error: " from the usage text, so the prefix is not repeated.
  if (w[0] != "signal") return "error: unknown command \"" + shown(w[0]) + "\"; " + std::string(kUsage.substr(7));
  // Two words is a query and four words sets an input. Three words falls through to the usage
  // text.
  if (w.size() == 2) return signal(w[1], {}, {});
  if (w.size() == 4) return signal(w[1], w[2], w[3]);
  return std::string(kUsage);
}

std::string ControlChannel::signal(std::string_view slotText, std::string_view inputText, std::string_view state) {
  const auto slot = decimal(slotText, 0, 254);
  if (!slot) return "error: slot \"" + shown(slotText) + "\": 0..254";
  // `on` is filled only when this is not a query, so the later *on is reached only after a valid
  // "on" or "off".
  const bool query = inputText.empty();
  std::optional<bool> on;
  if (!query) {
    if (state == "on") on = true;
    else if (state == "off") on = false;
    else return "error: \"" + shown(state) + "\": on or off";
  }

  // The lock is taken only after parsing, so the module lookup and the change both happen under
  // the chassis mutex.
  std::lock_guard lock(chassis_.mutex());
  SlotModule* module = chassis_.slot(static_cast<std::uint8_t>(*slot));
  if (!module) return "error: no module in slot " + std::to_string(*slot);
  RemuxMainUnit* main = module->device ? module->device->mainUnit() : nullptr;
  if (!main || main->signals().inputs() == 0)
    return "error: the module in slot " + std::to_string(*slot) + " has no ASI inputs";
  InputSignals& signals = main->signals();
  if (query) {
    std::string list;
    for (int n = 1; n <= signals.inputs(); ++n)
      if (signals.present(n)) list += (list.empty() ? "" : ",") + std::to_string(n);
    return "ok " + (list.empty() ? std::string("none") : list);
  }
  // The input range depends on the module, so it can only be checked after the lookup.
  const auto input = decimal(inputText, 1, signals.inputs());
  if (!input)
    return "error: input \"" + shown(inputText) + "\": the module in slot " + std::to_string(*slot) + " has inputs 1.." +
           std::to_string(signals.inputs());
  signals.set(*input, *on);
  return "ok";
}

std::string ControlChannel::card(std::string_view slotText, std::string_view state, std::string_view sectorsText) {
  const auto slot = decimal(slotText, 0, 254);
  if (!slot) return "error: slot \"" + shown(slotText) + "\": 0..254";
  if (!state.empty() && state != "on" && state != "off") return "error: \"" + shown(state) + "\": on or off";
  std::optional<std::uint32_t> sectors;
  if (!sectorsText.empty()) {
    std::uint32_t value = 0;
    // Parsed as uint32 directly, because decimal() works only in int.
    auto [end, ec] = std::from_chars(sectorsText.data(), sectorsText.data() + sectorsText.size(), value);
    if (ec != std::errc() || end != sectorsText.data() + sectorsText.size() || value > kMaxCardSectors)
      return "error: sectors \"" + shown(sectorsText) + "\": 0.." + std::to_string(kMaxCardSectors);
    sectors = value;
  }

  std::lock_guard lock(chassis_.mutex());
  SlotModule* module = chassis_.slot(static_cast<std::uint8_t>(*slot));
  if (!module) return "error: no module in slot " + std::to_string(*slot);
  RemuxMainUnit* main = module->device ? module->device->mainUnit() : nullptr;
  if (!main) return "error: the module in slot " + std::to_string(*slot) + " has no flash card reader";
  const RemuxRegisters& r = main->registers();
  // Little-endian sector count: byte 3 gives only bits 24..25, and its bit 7 is the presence flag.
  // For example, bytes 00 10 00 80 mean 4096 sectors with a card present.
  const std::uint32_t now = r.byte(reg::kFlashCard) | (r.byte(reg::kFlashCard + 1) << 8) |
                            (r.byte(reg::kFlashCard + 2) << 16) |
                            (static_cast<std::uint32_t>(r.byte(reg::kFlashCard + 3) & 3) << 24);
  const bool present = (r.byte(reg::kFlashCard + 3) & 0x80) != 0;
  if (state.empty()) return present ? "ok on " + std::to_string(now) : std::string("ok off");
  if (state == "off") {
    main->setFlashCard(false, 0);  // no card, no capacity
    return "ok";
  }
  // A card put in without a size has the size of the one configured for the slot.
  main->setFlashCard(true, sectors.value_or(present ? now : module->config.flashSectors));
  return "ok";
}

std::string ControlChannel::table(std::string_view slotText, std::string_view tableText, std::string_view firstText,
                                  std::string_view countText) {
  const auto slot = decimal(slotText, 0, 254);
  if (!slot) return "error: slot \"" + shown(slotText) + "\": 0..254";
  const auto table = decimal(tableText, 0, static_cast<int>(kWordTableCount) - 1);
  if (!table) return "error: table \"" + shown(tableText) + "\": 0.." + std::to_string(kWordTableCount - 1);
  const auto first = decimal(firstText, 0, static_cast<int>(kWordTableSize) - 1);
  if (!first) return "error: first \"" + shown(firstText) + "\": 0.." + std::to_string(kWordTableSize - 1);
  const auto count = decimal(countText, 1, kMaxTableQuery);
  // The query must end inside the table, so first = kWordTableSize - 2 with count 3 is refused.
  if (!count || *first + *count > static_cast<int>(kWordTableSize))
    return "error: count \"" + shown(countText) + "\": 1.." + std::to_string(kMaxTableQuery) + ", within the " +
           std::to_string(kWordTableSize) + " words of a table";

  std::lock_guard lock(chassis_.mutex());
  SlotModule* module = chassis_.slot(static_cast<std::uint8_t>(*slot));
  if (!module) return "error: no module in slot " + std::to_string(*slot);
  RemuxMainUnit* main = module->device ? module->device->mainUnit() : nullptr;
  if (!main) return "error: the module in slot " + std::to_string(*slot) + " has no word tables";
  std::string out = "ok";
  // Each word is appended in hex, for example "ok 0x0001 0x00FF".
  for (int i = 0; i < *count; ++i)
    out += " " + hexWord(main->registers().tableWord(static_cast<unsigned>(*table), static_cast<unsigned>(*first + i)));
  return out;
}

// Returns how many lines were answered. It stops on a wake event, a poll or read error, an invalid
// input descriptor, end of input, or a failed write.
int ControlChannel::serve(int in, int out, int wake) {
  int answered = 0;
  // A line is kept up to one byte past the limit: enough for execute() to refuse it, however long
  // it goes on.
  std::string line;
  // A line made only of spaces, tabs and CR gets no answer and is not counted.
  bool blank = true;
  char buffer[512];
  while (true) {
    // A timeout of -1 blocks until there is input or a wake event.
    pollfd fds[2] = {{in, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return answered;
    }
    if (fds[1].revents) return answered;
    if (fds[0].revents & POLLNVAL) return answered;  // no input at all: nothing to wait for
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    // EAGAIN covers an input descriptor set to non-blocking.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return answered;  // the other side is gone; the simulator goes on without commands
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      if (c != '\n') {
        // Bytes past kMaxLine+1 are dropped, but the line still ends at its newline, so the
        // following line is read correctly.
        if (line.size() <= kMaxLine) line += c;
        blank = blank && (c == ' ' || c == '\t' || c == '\r');
        continue;
      }
      if (!blank) {
        if (!writeAll(out, execute(line) + "\n")) return answered;
        ++answered;
      }
      line.clear();
      blank = true;
    }
  }
}

}  // namespace orv::sim
