/*
 * Tests the channel model's StreamInfo.ini handling and deleteTableFiles in a temporary directory.
 * The channel model tests cover creation, a save and reopen round trip with case-insensitive
 * lookup, and readProgram's rules for missing, out-of-range, damaged and clamped values. The
 * deletion tests check which files each kind removes and that a delete that cannot succeed ends
 * with false rather than looping.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "psi/channel_model.h"
#include "psi_test_support.h"

using namespace orv::psi;
using namespace psi_test;
namespace fs = std::filesystem;

TEST(ChannelModel, OpenCreatesTheFileAndKeepsWhatIsThere) {
  TempDir dir;
  ChannelModel fresh = openChannelModel(dir.path());
  EXPECT_TRUE(fs::exists(dir.path() / "StreamInfo.ini"));
  EXPECT_FALSE(fresh.saveFailed());
  EXPECT_TRUE(fresh.programSections().empty());

  fresh.ini().writeString("NETWORK_NAME", "DEFAULT_PROVIDER", "OrvTV");
  fresh.ini().writeString("0x0001", "PAT_PROGNUM", "0x0001");
  ASSERT_TRUE(fresh.save());
  ChannelModel again = openChannelModel(dir.path());
  EXPECT_EQ(again.programSections(), std::vector<std::string>{"0x0001"});
  // Lower-case section and key find what was written in upper case.
  EXPECT_EQ(again.ini().readString("network_name", "default_provider", ""), "OrvTV");

  // A directory that does not exist still yields a model, but it is marked as failing to save
  // straight away.
  ChannelModel nowhere = openChannelModel(dir.path() / "missing");
  EXPECT_TRUE(nowhere.saveFailed());
}

TEST(ChannelModel, ReadProgramByTheReadersRules) {
  ChannelModel m;
  orv::IniFile& ini = m.ini();
  const char* S = "0x00A1";
  ini.writeString(S, "PAT_PROGNUM", "0x00A1");
  ini.writeString(S, "PMT_PROGNUM", "0x00A2");
  ini.writeString(S, "CORRECTNUM", "0");
  ini.writeString(S, "PCR_PID", "0x0100");
  ini.writeString(S, "VIDEO_PID", "0x2000");  // beyond 13 bits: missing
  ini.writeString(S, "COUNT_AUDI", "3");
  ini.writeString(S, "AUDIO_PID_1", "0x0101;rus");
  ini.writeString(S, "AUDIO_PID_S_1", "1");
  ini.writeString(S, "AUDIO_PID_CA_1", "7");
  // Not a number: the pid falls back to 0x1FFF and the language to "no".
  ini.writeString(S, "AUDIO_PID_2", "junk");
  ini.writeString(S, "COUNT_PES", "1");
  ini.writeString(S, "PES_PID_1", "0x0103");
  ini.writeString(S, "COUNT_SBTL", "2");
  // Both subtitles are selected, but only the second gets a code.
  ini.writeString(S, "SBTIT_ID_S_1", "1");
  ini.writeString(S, "SBTIT_ID_S_2", "1");
  ini.writeString(S, "SbCODE_PAGE_2", "deu");
  // A negative count reads as no entries; the huge teletext count below is clamped to 256.
  ini.writeString(S, "COUNT_USER", "-5");
  ini.writeString(S, "COUNT_TXT", "2000000000");
  ProgramRecord r = m.readProgram(S);
  EXPECT_EQ(r.patProgramNumber, 0xA1);
  EXPECT_EQ(r.pmtProgramNumber, 0xA2);
  EXPECT_FALSE(r.correctNumber);
  EXPECT_EQ(r.pcrPid, 0x100);
  EXPECT_EQ(r.videoPid, 0x1FFF);
  EXPECT_EQ(r.otaPid, 0x1FFF);
  EXPECT_FALSE(r.typeOrv.has_value());
  ASSERT_EQ(r.audio.size(), 3u);
  EXPECT_EQ(r.audio[0].pid, 0x101);
  EXPECT_EQ(r.audio[0].language, "rus");
  EXPECT_TRUE(r.audio[0].selected);
  EXPECT_TRUE(r.audio[0].scrambled);
  EXPECT_EQ(r.audio[1].pid, 0x1FFF);  // "junk"
  EXPECT_EQ(r.audio[1].language, "no");
  EXPECT_EQ(r.audio[2].value, "0x1FFF;no");  // missing key: the readers' default
  ASSERT_EQ(r.pes.size(), 1u);
  EXPECT_EQ(r.pes[0].pid, 0x103);
  EXPECT_FALSE(r.pes[0].selected);
  ASSERT_EQ(r.subtitles.size(), 2u);
  EXPECT_FALSE(r.subtitles[0].code.has_value());
  EXPECT_EQ(r.subtitles[1].code.value_or(""), "deu");
  EXPECT_TRUE(r.user.empty());
  EXPECT_EQ(r.teletext.size(), 256u);  // a damaged count is clamped
}

TEST(DeleteTableFiles, DeletesOneKindAndOnlyStreamInfoForIni) {
  TempDir dir;
  // One file of each case: table files, StreamInfo.ini, another .ini and an unrelated text file.
  for (const char* name : {"PAT.tpsi", "SDT.tpsi", "PMT_0001.tpsi", "StreamInfo.ini", "Other.ini", "NIT.txt"})
    std::ofstream(dir.path() / name) << "x";
  int pumps = 0;
  orv::SeachFile finder([&] { ++pumps; }, std::chrono::milliseconds(0));
  EXPECT_TRUE(deleteTableFiles(dir.path(), "tpsi", finder));
  EXPECT_TRUE(deleteTableFiles(dir.path(), "ini", finder));
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"Other.ini", "NIT.txt"}));
  // Four files are deleted across the two calls, and the finder's callback is expected to run at
  // least once for each.
  EXPECT_GE(pumps, 4);
  // A missing directory counts as nothing to delete.
  EXPECT_TRUE(deleteTableFiles(dir.path() / "missing", "tpsi", finder));
}

namespace {

// A file nobody may delete: a read-only folder, or for root an immutable file.
bool setImmutable(const fs::path& file, bool on) {
  int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  // Sets or clears only the immutable bit and keeps the other inode flags read just before.
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

TEST(DeleteTableFiles, StopsWhenAFileCannotBeDeleted) {
  TempDir dir;
  const fs::path file = dir.path() / "PAT.tpsi";
  std::ofstream(file) << "x";
  const bool root = ::geteuid() == 0;
  // Root ignores directory permissions, so for root only the immutable flag can block the delete.
  if (root) {
    if (!setImmutable(file, true)) GTEST_SKIP() << "this file system keeps no immutable flag";
  } else {
    ::chmod(dir.path().c_str(), 0555);
  }
  orv::SeachFile finder({}, std::chrono::milliseconds(0));
  // Getting false back, rather than a hang, shows the loop gives up on a file it cannot remove.
  EXPECT_FALSE(deleteTableFiles(dir.path(), "tpsi", finder));  // returns instead of looping
  EXPECT_TRUE(fs::exists(file));
  // Undoing the flag or the mode lets the directory be removed again afterwards.
  if (root)
    setImmutable(file, false);
  else
    ::chmod(dir.path().c_str(), 0755);
}
