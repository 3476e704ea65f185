/*
 * Turns the scanned inputs tree into text for a terminal or into JSON for scripts. treeText walks
 * every root depth-first through printNode, indenting two blanks per level and tagging program
 * lines by their state icon. treeJson pairs each root with the pin of the active input at the same
 * position, then builds one object per program with programJson. programJson sorts the program's
 * child lines by kind into number, rate, PIDs, streams and warnings, and also keeps every child's
 * text, in order, under "lines". Caption values are cut from the line text with valueOf, so they
 * depend on the "- " separator in the tree's lines.
 */
#include "muxctl/tree_print.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "psi/dvb_text.h"

namespace orv::muxctl {
namespace {

using psi::NodeKind;
using psi::TreeNode;

// Appends the node and then its children recursively, in pre-order; depth 2 gives four leading
// blanks. Only Program nodes with a state icon other than kNone get a tag, and any icon other than
// kScrambled is shown as FTA.
void printNode(const TreeNode& node, int depth, std::string& out) {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out += node.text;
  if (node.kind == NodeKind::Program && node.stateIcon != psi::icon::kNone)
    out += node.stateIcon == psi::icon::kScrambled ? "  [CA]" : "  [FTA]";
  out += '\n';
  for (const auto& child : node.children) printNode(*child, depth + 1, out);
}

// The text after a line's caption ("PID PCR- 0x0101" gives "0x0101").
std::string valueOf(const std::string& text) {
  // rfind takes the last "- ", so only the trailing value is kept even if the caption itself
  // contains "- "; a text without it is returned whole.
  const auto dash = text.rfind("- ");
  return dash == std::string::npos ? text : text.substr(dash + 2);
}

// Maps the three stream kinds to their JSON names; any other kind gives "other".
const char* streamKind(NodeKind kind) {
  switch (kind) {
    case NodeKind::AudioStream: return "audio";
    case NodeKind::PesStream: return "pes";
    case NodeKind::UserStream: return "user";
    default: return "other";
  }
}

// The keys streams, warnings, lines and pids always exist, even when empty. Number, name,
// provider, type, rate and each pid appear only when a matching child line is found, and a later
// line of the same kind overwrites an earlier one.
nlohmann::json programJson(const TreeNode& program, const psi::ASI_PIN& pin) {
  nlohmann::json p;
  p["text"] = program.text;
  p["scrambled"] = program.stateIcon == psi::icon::kScrambled;
  p["ota"] = program.icon == psi::icon::kOtaService;
  p["streams"] = nlohmann::json::array();
  p["warnings"] = nlohmann::json::array();
  p["lines"] = nlohmann::json::array();
  nlohmann::json pids = nlohmann::json::object();
  for (const auto& child : program.children) {
    const TreeNode& c = *child;
    switch (c.kind) {
      case NodeKind::NumberLine:
        // The number is the line's owned text when present, else its caption value. Only an owned
        // text is looked up in the pin's channel model, and type is null when the record has none.
        p["number"] = c.ownedText.value_or(valueOf(c.text));
        if (c.ownedText) {
          const psi::ProgramRecord r = pin.channelModel.readProgram(*c.ownedText);
          p["name"] = psi::windows1251ToUtf8(r.name);
          p["provider"] = psi::windows1251ToUtf8(r.provider);
          p["type"] = r.typeOrv ? nlohmann::json(psi::windows1251ToUtf8(*r.typeOrv)) : nlohmann::json();
        }
        break;
      case NodeKind::RateLine: {
        // The rate in Mbit/s is the line's last word.
        const auto blank = c.text.rfind(' ');
        // A line without a blank is taken whole.
        p["rate"] = blank == std::string::npos ? c.text : c.text.substr(blank + 1);
        break;
      }
      case NodeKind::PcrLine: pids["pcr"] = valueOf(c.text); break;
      case NodeKind::VideoLine: pids["video"] = valueOf(c.text); break;
      case NodeKind::OtaLine: pids["ota"] = valueOf(c.text); break;
      case NodeKind::AudioStream:
      case NodeKind::PesStream:
      case NodeKind::UserStream: {
        nlohmann::json s;
        s["kind"] = streamKind(c.kind);
        s["text"] = c.text;
        // A stream without a flag counts as not included; any non-zero flag counts as included.
        s["included"] = c.flag ? *c.flag != 0 : false;
        s["details"] = nlohmann::json::array();
        for (const auto& d : c.children) s["details"].push_back(d->text);
        p["streams"].push_back(std::move(s));
        break;
      }
      case NodeKind::Warning: {
        nlohmann::json w;
        w["text"] = c.text;
        w["icon"] = c.icon;
        if (c.ownedText) w["detail"] = *c.ownedText;
        p["warnings"].push_back(std::move(w));
        break;
      }
      default: break;
    }
    // Every child, whatever its kind, is also listed under lines in tree order.
    p["lines"].push_back(c.text);
  }
  p["pids"] = std::move(pids);
  return p;
}

}  // namespace

std::string treeText(const psi::TreeModel& tree) {
  std::string out;
  for (const auto& root : tree.roots()) printNode(*root, 0, out);
  return out;
}

std::string treeJson(const psi::TreeModel& tree, const psi::PsiState& state) {
  // The tree has one node per scanned input, in input order: the inputs chosen for the scan.
  std::vector<int> scanned;
  // Only active pins count: with pins 0 and 2 active, roots 0 and 1 pair with pins 0 and 2 and are
  // reported as inputs 1 and 3.
  for (int n = 0; n < psi::kMaxInputs; ++n)
    if (state.pins[static_cast<std::size_t>(n)].active) scanned.push_back(n);
  nlohmann::json inputs = nlohmann::json::array();
  // The loop stops at the shorter list, so roots without a matching active pin, and active pins
  // without a root, are left out.
  for (std::size_t i = 0; i < tree.roots().size() && i < scanned.size(); ++i) {
    const TreeNode& root = *tree.roots()[i];
    const psi::ASI_PIN& pin = state.pins[static_cast<std::size_t>(scanned[i])];
    nlohmann::json in;
    in["input"] = scanned[i] + 1;
    in["text"] = root.text;
    in["programs"] = nlohmann::json::array();
    for (const auto& program : root.children) in["programs"].push_back(programJson(*program, pin));
    inputs.push_back(std::move(in));
  }
  nlohmann::json doc;
  doc["inputs"] = std::move(inputs);
  // Pretty-printed with a two-space indent and ended with a newline.
  return doc.dump(2) + "\n";
}

}  // namespace orv::muxctl
