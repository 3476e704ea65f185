/*
 * Implements two commands, each returning an exit code. runRate measures the module's
 * working-stream rate once per tick and prints a text or JSON line, ending on Ctrl+C, a failed
 * read or after --count ticks. runPrevious renders the tree built from the table block read at
 * login, as text or as nested JSON.
 */
#include "muxctl/rate_command.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "muxctl/tree_print.h"
#include "output/previous_scan.h"
#include "output/working_rate.h"

namespace orv::muxctl {

namespace {

// Only nodes with children get "expanded" and "children", so a leaf's JSON holds just its text.
nlohmann::json nodeJson(const psi::TreeNode& node) {
  nlohmann::json j;
  j["text"] = node.text;
  if (!node.children.empty()) {
    j["expanded"] = node.expanded;
    nlohmann::json children = nlohmann::json::array();
    for (const auto& child : node.children) children.push_back(nodeJson(*child));
    j["children"] = std::move(children);
  }
  return j;
}

// Sleeps in small steps so that Ctrl+C ends the wait at once.
void pause(int ms, const std::atomic<bool>& interrupted) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // Steps of at most 20 ms: with ms = 50 it sleeps about three times and sees an interrupt within
  // 20 ms; ms of zero or less returns at once.
  while (!interrupted && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 20)));
}

}  // namespace

int runRate(const Options& options, MuxdeskStation& station, Terminal& terminal, std::atomic<bool>& interrupted) {
  // A count of 0 runs until interrupted or until the rate register fails.
  for (int tick = 1; options.count == 0 || tick <= options.count; ++tick) {
    if (interrupted) {
      terminal.note("the measurement was interrupted");
      return kExitAborted;
    }
    const output::WorkingRate rate = output::measureWorkingStream(station.commands);
    if (!rate.ok()) {
      terminal.note("error: the module did not answer the rate register");
      return kExitConnection;
    }
    if (options.json) {
      nlohmann::json j{{"tick", tick},           {"rate", rate.text()},         {"rate_kbps", rate.rateKbps},
                       {"peak", rate.peakText()}, {"peak_kbps", rate.peakKbps}};
      std::printf("%s\n", j.dump().c_str());
    } else {
      std::printf("%s Mbit/s  (peak %s)\n", rate.text().c_str(), rate.peakText().c_str());
    }
    // The flush lets a pipe reader get each tick as it is measured.
    std::fflush(stdout);
    // No pause follows the last tick, so with --count 3 the run ends right after the third line.
    if (options.count == 0 || tick < options.count) pause(options.intervalMs, interrupted);
  }
  return kExitOk;
}

int runPrevious(const Options& options, MuxdeskStation& station, Terminal& terminal) {
  const Bytes& block = station.muxSession.tableBlock;
  if (block.empty()) {
    terminal.note("error: the module's table block could not be read at login");
    return kExitConnection;
  }
  const psi::TreeModel tree = output::buildPreviousScanTree(block, station.language());
  if (options.json) {
    // Only the first root of the tree is printed.
    std::printf("%s\n", nodeJson(*tree.roots().front()).dump(2).c_str());
  } else {
    std::fputs(treeText(tree).c_str(), stdout);
  }
  return kExitOk;
}

}  // namespace orv::muxctl
