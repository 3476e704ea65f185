// The previous-scan tree from a table block made here from the record layout; then a block stored
// in chassis-sim's state folder, read at login by `muxctl previous`.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "frame/tests/sim_process.h"
#include "muxctl/tests/run_program.h"
#include "output/previous_scan.h"

namespace orv::output {
namespace {

namespace fs = std::filesystem;
const std::string kMuxctl = ORV_BIN_DIR "/muxctl";

struct Stream {
  std::uint16_t pid;
  std::uint8_t kind;
};

// Record r: PMT PID at 2, name at 5 (20 bytes), group at 462, position at 463, stream entries of
// three bytes from 464.
void putRecord(Bytes& block, std::size_t r, std::uint16_t pmtPid, const std::string& name, int group, int position,
               const std::vector<Stream>& streams) {
  // Each record is 512 bytes after a 128-byte head, so record 3 starts at 1664 and record 31 at
  // 16000; 16 entries in record 31 end at 16000 + 466 + 45 = 16511, the block's last byte.
  const std::size_t at = 128 + 512 * r;
  // The PID is stored low byte first: 0x401 is written as 0x01, then 0x04.
  block[at + 2] = static_cast<std::uint8_t>(pmtPid & 0xFF);
  block[at + 3] = static_cast<std::uint8_t>(pmtPid >> 8);
  // At most 20 bytes are copied and no terminator is added, so a 20-character name fills its
  // field.
  std::memcpy(&block[at + 5], name.data(), std::min<std::size_t>(name.size(), 20));
  // The expectations below show group 0, 1 and 2 read back as CA1, CA2 and CA3, and group 8 as
  // FTA; the position is shown one higher than stored.
  block[at + 462] = static_cast<std::uint8_t>(group);
  block[at + 463] = static_cast<std::uint8_t>(position);
  // Entries are not bounded by the record here; only the callers keep them inside the 16512-byte
  // block.
  for (std::size_t k = 0; k < streams.size(); ++k) {
    block[at + 464 + 3 * k] = static_cast<std::uint8_t>(streams[k].pid & 0xFF);
    block[at + 465 + 3 * k] = static_cast<std::uint8_t>(streams[k].pid >> 8);
    block[at + 466 + 3 * k] = streams[k].kind;
  }
}

// Collects the texts of the node's direct children only, in order, for comparison with a whole
// expected list.
std::vector<std::string> texts(const psi::TreeNode& node) {
  std::vector<std::string> out;
  for (const auto& c : node.children) out.push_back(c->text);
  return out;
}

// With no record filled, the root has no program and stays collapsed with icon 0.
TEST(PreviousScan, NeverProgrammedModuleShowsOnlyTheRootCollapsed) {
  const psi::TreeModel tree = buildPreviousScanTree(Bytes(16512, 0), UiLanguage::English);
  ASSERT_EQ(tree.roots().size(), 1u);
  EXPECT_EQ(tree.roots()[0]->text, "Content of previos out stream");
  EXPECT_EQ(tree.roots()[0]->icon, 0);
  EXPECT_TRUE(tree.roots()[0]->children.empty());
  EXPECT_FALSE(tree.roots()[0]->expanded);
}

TEST(PreviousScan, ProgramsShowPagePositionAndPids) {
  Bytes block(16512, 0);
  // The Video entry with PID 0 is absent from the expected lines below, so a zero PID is left out.
  putRecord(block, 0, 0x400, "Radio", 8, 0, {{0x0100, 0}, {0x0000, 1}, {0x0102, 3}});
  // Records 1 and 2 stay empty and yield no node, so the root has two children.
  putRecord(block, 3, 0x401, "TwentyCharactersName", 2, 4,
            {{0x0200, 0}, {0x0201, 1}, {0x0202, 3}, {0x0203, 6}, {0x0204, 128}, {0x015C, 209}});
  const psi::TreeModel tree = buildPreviousScanTree(block, UiLanguage::English);
  const psi::TreeNode& root = *tree.roots()[0];
  EXPECT_TRUE(root.expanded);
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0]->text, "Radio");
  EXPECT_EQ(root.children[0]->icon, 1);
  EXPECT_EQ(texts(*root.children[0]), (std::vector<std::string>{"Crypt page -FTA", "Program position in crypt page -1",
                                                                "PID PCR -0x0100", "PID Audio -0x0102"}));
  EXPECT_EQ(root.children[1]->text, "TwentyCharactersNam") << "20 characters are shown with 19";
  EXPECT_EQ(root.children[1]->icon, 2);
  // Kinds 6, 128 and 209 read back as the PES line, the user stream line and a bare hex PID.
  EXPECT_EQ(texts(*root.children[1]),
            (std::vector<std::string>{"Crypt page -CA3", "Program position in crypt page -5", "PID PCR -0x0200",
                                      "PID Video -0x0201", "PID Audio -0x0202", "PES Packet PID -0x0203",
                                      "User stream PID -0x0204", "015C"}));
}

TEST(PreviousScan, OnlyTheFirstFifteenStreamEntriesAreShown) {
  Bytes block(16512, 0);
  std::vector<Stream> streams;
  // Sixteen Audio entries, 0x300 to 0x30F: only fifteen appear, the last being 0x30E, the
  // fifteenth.
  for (int k = 0; k < 16; ++k) streams.push_back({static_cast<std::uint16_t>(0x300 + k), 3});
  putRecord(block, 31, 0x41F, "Last", 0, 7, streams);
  const psi::TreeModel tree = buildPreviousScanTree(block, UiLanguage::English);
  const auto& program = *tree.roots()[0]->children.at(0);
  // Crypt page and position come first, then the stream lines.
  ASSERT_EQ(program.children.size(), 2u + 15u);
  EXPECT_EQ(program.children.back()->text, "PID Audio -0x030E");
  EXPECT_EQ(program.children[0]->text, "Crypt page -CA1");
}

TEST(PreviousScan, RussianTexts) {
  Bytes block(16512, 0);
  putRecord(block, 0, 0x400, "A", 1, 1, {{0x0100, 0}});
  const psi::TreeModel tree = buildPreviousScanTree(block, UiLanguage::Russian);
  EXPECT_EQ(tree.roots()[0]->text, "Содержание предыдущего выходного потока");
  EXPECT_EQ(texts(*tree.roots()[0]->children[0]),
            (std::vector<std::string>{"Вкладка шифрации -CA2", "Позиция программы во вкладке -2", "PID PCR -0x0100"}));
  EXPECT_EQ(previousScanCaption(UiLanguage::Russian), "Программы предыдущего сканирования ");
  EXPECT_EQ(previousScanCaption(UiLanguage::English), "Programs of previos scanning");
}

// The block lies in the simulator's state folder; muxctl reads it at login, as Muxdesk does.
TEST(PreviousScan, MuxctlPrintsTheBlockTheModuleKeeps) {
  // The process id in the folder name keeps concurrent runs of this test apart.
  const fs::path dir = fs::temp_directory_path() / ("orv-previous-" + std::to_string(::getpid()));
  fs::create_directories(dir / "state");
  Bytes block(16512, 0);
  putRecord(block, 0, 0x400, "News", 0, 0, {{0x0100, 0}, {0x0101, 1}, {0x0102, 3}});
  putRecord(block, 1, 0x401, "Music", 8, 2, {{0x0200, 0}, {0x0202, 3}});
  {
    std::ofstream out(dir / "state" / "table-slot-1.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
  }
  testing::SimProcess sim({"--state", (dir / "state").string()});
  ASSERT_TRUE(sim.running());
  // Host, port, slot 1, user and a private data folder, shared by both runs of muxctl.
  const std::vector<std::string> common{"127.0.0.1", sim.portText(), "1", "operator", "--data", (dir / "data").string()};
  // The password comes from the environment, and the config folder is kept inside the scratch
  // folder.
  const std::vector<std::pair<std::string, std::string>> env{{"MUXCTL_PASSWORD", "orv"},
                                                             {"XDG_CONFIG_HOME", (dir / "config").string()}};
  std::vector<std::string> args{"previous"};
  args.insert(args.end(), common.begin(), common.end());
  const auto text = testing::runProgram(kMuxctl, args, env);
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // Each tree level is indented two more spaces; the groups 0 and 8 stored above print as CA1 and
  // FTA.
  EXPECT_EQ(text.out,
            "Content of previos out stream\n"
            "  News\n"
            "    Crypt page -CA1\n"
            "    Program position in crypt page -1\n"
            "    PID PCR -0x0100\n"
            "    PID Video -0x0101\n"
            "    PID Audio -0x0102\n"
            "  Music\n"
            "    Crypt page -FTA\n"
            "    Program position in crypt page -3\n"
            "    PID PCR -0x0200\n"
            "    PID Audio -0x0202\n");

  // The same command with --json gives the tree as nested objects with text, expanded and
  // children.
  args.push_back("--json");
  const auto json = testing::runProgram(kMuxctl, args, env);
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const auto j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["text"], "Content of previos out stream");
  EXPECT_EQ(j["expanded"], true);
  ASSERT_EQ(j["children"].size(), 2u);
  EXPECT_EQ(j["children"][1]["text"], "Music");
  EXPECT_EQ(j["children"][1]["children"][0]["text"], "Crypt page -FTA");
  // The error_code overload keeps a failed removal from throwing.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace orv::output
