// Writing the built tables: confirmations, the archive folder and its files, the output model
// file, and the independent readers of the written tables (libdvbpsi and ffprobe) against the
// composition.
#include "output/archive.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <ctime>
#include <map>
#include <regex>
#include <set>
#include <nlohmann/json.hpp>

#include "output/stored_tables.h"
#include "platform/tests/file_size_limit.h"
#include "output/tests/input_fixture.h"
#include "psi/tests/dvbpsi_oracle.h"
#include "psi/tests/dvbpsi_si_oracle.h"

namespace orv::output {
namespace {

using testing::entry;
using testing::RecordingTablesPort;
using testing::Scratch;
using testing::TProgram;
using testing::TStream;

// A programming port that counts its calls and records whether the archive folder already held the
// output model file and the output PAT when it was called; it always answers false, and the tests
// below still expect Written, so the write's status does not follow this answer.
class CountingProgramming : public ProgrammingPort {
 public:
  int calls = 0;
  bool archiveComplete = false;
  // The existence checks run at the moment of the call, so archiveComplete proves that the archive
  // was finished on disk before programming was asked, not merely by the end of the write.
  bool programModule(const BuiltOutput&, const std::filesystem::path& folder) override {
    ++calls;
    archiveComplete = std::filesystem::exists(folder / "OutputModel.json") &&
                      std::filesystem::exists(folder / "Data_Out" / "PAT.tpsi");
    return false;
  }
};

// Reads the whole file as bytes; a missing or unreadable file gives an empty Bytes, so the
// comparisons below fail on content instead of throwing.
Bytes readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Builds a local time point for the archive name; tm_isdst of -1 lets mktime decide daylight
// saving. The seconds are fixed at 30 and do not appear in any expected folder name (9:05 on 7
// March gives "_3_7_9_5").
std::chrono::system_clock::time_point at(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = 30;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// A composition of two inputs: scrambled programs with AAC and MPEG audio, PCR on the video, a
// radio program, an OTA service, and an FTA program sharing an audio stream.
struct Composition {
  // Members are built in declaration order; scratch comes first because the constructor body
  // writes the input folders under it.
  Scratch scratch;
  psi::PsiState state;
  OutputProgramList list;
  RecordingTablesPort port;
  MessageCatalogue messages{Program::Muxdesk, UiLanguage::English};
  BuiltOutput built;

  // Writes two input folders (pins 0 and 2), activates only those pins, lists five output programs
  // and builds the tables once, so each test starts from the same built output.
  explicit Composition(const std::string& name, int slot = 3) : scratch(name) {
    TProgram a;
    a.number = 0x21;
    a.pmtPid = 0x121;
    a.pcr = 0x201;
    a.name = "News";
    a.provider = "First";
    // PCR 0x201 is the video's PID, which the libdvbpsi test later expects as the output PCR PID;
    // the two trailing flags on 0x202 are set only on this stream.
    a.streams = {{0x02, 0x201}, {0x03, 0x202, "rus", true, true}, {0x0F, 0x203, "eng"}};
    TProgram b;
    b.number = 0x22;
    b.pmtPid = 0x122;
    b.pcr = 0x211;
    b.name = "Sport HD";
    b.provider = "Second";
    b.typeOrv = "~ video(AVC h.264)";
    // The private stream (type 0x06) carries descriptor tag 0x56, the DVB teletext descriptor.
    b.streams = {{0x1B, 0x210}, {0x04, 0x212, "ukr"}, {0x06, 0x213, "", true, false, testing::descriptor(0x56, {'r', 'u', 's', 0x09, 0x00})}};
    TProgram radio;
    radio.number = 0x23;
    radio.pmtPid = 0x123;
    // A PCR PID of 0x1FFF is the MPEG-TS null PID, here for a program without its own clock.
    radio.pcr = 0x1FFF;
    radio.name = "Radio";
    radio.serviceType = 2;
    radio.typeOrv = "~ radio";
    // Same PID as News's Russian audio; the libdvbpsi test expects both rows to end up with one
    // output audio PID.
    radio.streams = {{0x03, 0x202, "rus"}};  // shares News's audio
    testing::writeInputFolder(scratch.pin(0), {a, b, radio});
    TProgram ota;
    ota.number = 0x0100;
    ota.pmtPid = 0x0500;
    ota.pcr = 0x1FFF;
    ota.name = "OTA_Stream";
    ota.serviceType = 0x0C;
    ota.typeOrv = "~ota stream";
    ota.streams = {{0x05, 0x015B}};
    TProgram c;
    c.number = 0x31;
    c.pmtPid = 0x131;
    c.pcr = 0x300;
    c.name = "Films";
    c.provider = "";
    // Neither in the SDT nor with a provider; the libdvbpsi test expects the provider name
    // "Unknow" for this row.
    c.inSdt = false;
    // The false fourth field on 0x303 is what makes the libdvbpsi test expect two streams for this
    // row, not three.
    c.streams = {{0x02, 0x300}, {0x03, 0x302, "rus"}, {0x03, 0x303, "eng", false}};
    testing::writeInputFolder(scratch.pin(2), {ota, c});
    // Pin 1 stays inactive; the archive test relies on that to expect Pin_1 and Pin_3 under
    // Data_In but no Pin_2.
    for (int i : {0, 2}) {
      state.pins[static_cast<std::size_t>(i)].active = true;
      state.pins[static_cast<std::size_t>(i)].folder = scratch.pin(i);
    }
    // The last argument is the bitrate text; Sport HD's "6.300" is the highest, which makes it the
    // default exclusion announced in the first write test.
    list.append(entry(0, 0x21, kCa1, 0, "4.100"));
    list.append(entry(2, 0x31, kFta, 0, "3.200"));
    list.append(entry(0, 0x22, 1, 0, "6.300"));
    list.append(entry(0, 0x23, kFta, 1, "0.190"));
    list.append(entry(2, 0x0100, kFta, 2, "0.500"));
    // The request holds pointers into this same Composition, so it stays valid only as long as the
    // Composition lives.
    BuildRequest r;
    r.list = &list;
    r.state = &state;
    r.slot = slot;
    // The build reads the inputs written above; its result is what each test hands to writeTables.
    built = buildTables(r, port, messages);
  }
  // Only the time differs between calls; it sets the archive folder name, so two calls at the same
  // minute compete for one name.
  WriteRequest writeRequest(std::chrono::system_clock::time_point when) const {
    WriteRequest w;
    w.tablePsi = scratch.root / "Table_PSI";
    w.state = &state;
    w.now = when;
    return w;
  }
};

// The port's answer to the confirmation question decides: false leaves the disk untouched and
// programming uncalled, true writes the archive and then programs once.
TEST(WriteTables, CancelWritesNothingAndConfirmWritesTheArchive) {
  Composition c("write");
  ASSERT_EQ(c.built.status, BuildStatus::Built);
  ASSERT_TRUE(auditPids(c.built.model).empty());
  CountingProgramming programming;
  c.port.answer = false;
  WriteResult cancelled = writeTables(c.built, c.writeRequest(at(2024, 3, 7, 9, 5)), c.port, c.messages, programming);
  EXPECT_EQ(cancelled.status, WriteStatus::Cancelled);
  EXPECT_FALSE(std::filesystem::exists(c.scratch.root / "Table_PSI" / "ArchivePSI"));
  EXPECT_EQ(programming.calls, 0);
  // The default exclusion (highest bitrate: Sport HD) was announced first.
  ASSERT_EQ(c.port.informed.size(), 1u);
  EXPECT_EQ(c.port.informed[0].rfind("Renewal of settings completed |CAUTION!!!", 0), 0u);
  // The program name runs straight into "with" in the message as it stands.
  EXPECT_NE(c.port.informed[0].find("Sport HDwith the bitrate 6.300 kB/s"), std::string::npos);
  EXPECT_EQ(c.port.questions.back().rfind("Renewal of settings completed |CAUTION!!!The work settings", 0), 0u);

  c.port.answer = true;
  WriteResult w = writeTables(c.built, c.writeRequest(at(2024, 3, 7, 9, 5)), c.port, c.messages, programming);
  ASSERT_EQ(w.status, WriteStatus::Written);
  // The name carries the slot (3) and month, day, hour and minute of the write time, without the
  // year; the year appears only when that name is taken.
  EXPECT_EQ(w.archive, c.scratch.root / "Table_PSI" / "ArchivePSI" / "ASI" / "NtA_3_Stream#_3_7_9_5");
  EXPECT_EQ(programming.calls, 1);
  EXPECT_TRUE(programming.archiveComplete);
  const auto out = w.archive / "Data_Out";
  // Each output table is written as its own file under Data_Out, with the SDT also written as its
  // first raw section.
  for (const char* f : {"PAT.tpsi", "SDT.tpsi", "NIT.tpsi", "SDT.bin"}) EXPECT_TRUE(std::filesystem::exists(out / f)) << f;
  for (const auto& p : c.built.model.rows)
    EXPECT_EQ(readAll(out / ("PMT" + psi::hex4Digits(p.programNumber) + ".tpsi")), p.pmtPackets);
  EXPECT_EQ(readAll(out / "PAT.tpsi"), c.built.model.tables.patPackets);
  EXPECT_EQ(readAll(out / "SDT.bin"), c.built.model.tables.sdtSections.at(0));
  // The stored tables read back as our own input tables would be.
  EXPECT_EQ(readStoredTable(out / "NIT.tpsi").table.section, c.built.model.tables.nitSection);
  // The active input folders are copied byte for byte; pin index 0 becomes Pin_1.
  for (const char* f : {"PAT.tpsi", "SDT.tpsi", "StreamInfo.ini", "PMT_0021.tpsi"})
    EXPECT_EQ(readAll(w.archive / "Data_In" / "Pin_1" / f), readAll(c.scratch.pin(0) / f)) << f;
  // Pin index 2 becomes Pin_3, and the inactive pin 1 leaves no Pin_2.
  EXPECT_TRUE(std::filesystem::exists(w.archive / "Data_In" / "Pin_3" / "PMT_0100.tpsi"));
  EXPECT_FALSE(std::filesystem::exists(w.archive / "Data_In" / "Pin_2"));
}

// All four writes fall on 31 December 23:59. The first takes the plain name; the later ones (2025)
// find it taken, so the year is appended, and then _2 and _3 when that too exists.
TEST(WriteTables, AnArchiveFolderIsNeverWrittenTwice) {
  Composition c("twice");
  CountingProgramming programming;
  std::vector<std::filesystem::path> folders;
  for (int year : {2024, 2025, 2025, 2025}) {
    WriteResult w = writeTables(c.built, c.writeRequest(at(year, 12, 31, 23, 59)), c.port, c.messages, programming);
    ASSERT_EQ(w.status, WriteStatus::Written);
    folders.push_back(w.archive.filename());
  }
  EXPECT_EQ(folders, (std::vector<std::filesystem::path>{"NtA_3_Stream#_12_31_23_59", "NtA_3_Stream#_12_31_23_59_2025",
                                                         "NtA_3_Stream#_12_31_23_59_2025_2",
                                                         "NtA_3_Stream#_12_31_23_59_2025_3"}));
}

// A regular file named "blocker" stands where a folder would have to be created, so creating
// Table_PSI below it must fail; the failure is logged and programming never runs.
TEST(WriteTables, AFolderThatCannotBeCreatedIsReportedAndNothingIsProgrammed) {
  Composition c("nofolder");
  testing::writeBytes(c.scratch.root / "blocker", Bytes{1});
  CountingProgramming programming;
  WriteRequest r = c.writeRequest(at(2024, 1, 1, 1, 1));
  r.tablePsi = c.scratch.root / "blocker" / "Table_PSI";
  WriteResult w = writeTables(c.built, r, c.port, c.messages, programming);
  EXPECT_EQ(w.status, WriteStatus::FolderFailed);
  EXPECT_EQ(programming.calls, 0);
  EXPECT_NE(c.port.allLogs().find("cannot be created"), std::string::npos);
}

// Saves the built output with an exclusion key and loads it back, checking every field that module
// programming uses, the table block byte for byte included.
TEST(OutputModelFile, RoundTripKeepsWhatProgrammingNeeds) {
  Composition c("model");
  ASSERT_EQ(c.built.status, BuildStatus::Built);
  const auto file = c.scratch.root / "OutputModel.json";
  ASSERT_TRUE(saveOutputModel(file, c.built, "0x0201"));
  std::string error;
  auto loaded = loadOutputModel(file, &error);
  ASSERT_TRUE(loaded.has_value()) << error;
  EXPECT_EQ(loaded->exclusionKey, "0x0201");
  const OutputModel& a = c.built.model;
  const OutputModel& b = loaded->built.model;
  ASSERT_EQ(a.rows.size(), b.rows.size());
  for (std::size_t r = 0; r < a.rows.size(); ++r) {
    EXPECT_EQ(a.rows[r].programNumber, b.rows[r].programNumber);
    EXPECT_EQ(a.rows[r].pmtPid, b.rows[r].pmtPid);
    EXPECT_EQ(a.rows[r].pcrPidOut, b.rows[r].pcrPidOut);
    EXPECT_EQ(a.rows[r].serviceNameBytes, b.rows[r].serviceNameBytes);
    EXPECT_EQ(a.rows[r].pmtPackets, b.rows[r].pmtPackets);
    ASSERT_EQ(a.rows[r].streams.size(), b.rows[r].streams.size());
    for (std::size_t s = 0; s < a.rows[r].streams.size(); ++s) {
      EXPECT_EQ(a.rows[r].streams[s].pidIn, b.rows[r].streams[s].pidIn);
      EXPECT_EQ(a.rows[r].streams[s].pidOut, b.rows[r].streams[s].pidOut);
      EXPECT_EQ(a.rows[r].streams[s].kind, b.rows[r].streams[s].kind);
    }
  }
  EXPECT_EQ(a.tables.patPackets, b.tables.patPackets);
  EXPECT_EQ(a.tables.sdtPackets, b.tables.sdtPackets);
  EXPECT_EQ(a.tables.nitPackets, b.tables.nitPackets);
  EXPECT_TRUE(std::equal(c.built.block.bytes().begin(), c.built.block.bytes().end(), loaded->built.block.bytes().begin()));

  // An empty JSON object and a missing file are both refused; the second call shows the error
  // argument can be left out.
  testing::writeBytes(file, Bytes{'{', '}'});
  EXPECT_FALSE(loadOutputModel(file, &error).has_value());
  EXPECT_FALSE(loadOutputModel(c.scratch.root / "none.json").has_value());
}

// A damaged file may carry any JSON number where the model has a small field: a number the field
// cannot hold is refused, never cut to fit (a float beyond the field's type would not even convert).
TEST(OutputModelFile, NumbersOutsideTheirFieldsAreRefused) {
  // Each case replaces the first integer value of one key with a text and reloads; only the last
  // case, a value inside its field, must load, which shows the rewriting itself leaves the file
  // loadable.
  Composition c("model-numbers");
  ASSERT_EQ(c.built.status, BuildStatus::Built);
  const auto file = c.scratch.root / "OutputModel.json";
  ASSERT_TRUE(saveOutputModel(file, c.built, "0x0201"));
  const Bytes saved = readAll(file);
  const std::string text(saved.begin(), saved.end());
  struct Case {
    const char* key;
    const char* value;
    bool loads;
  };
  const Case cases[] = {
      {"slot", "1e300", false},          {"slot", "2.5", false},         {"fecOuter", "258", false},
      {"modulation", "-1", false},       {"frequencyHz", "4294967296", false}, {"serviceType", "1e3", false},
      {"group", "9999999999", false},    {"streamType", "-200", false},  {"fecOuter", "1", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.key) + " = " + k.value);
    // The key must already hold an integer in the saved file; the assertion makes a renamed key
    // fail loudly instead of leaving the case untested.
    const std::regex field("(\"" + std::string(k.key) + "\"\\s*:\\s*)-?[0-9]+");
    ASSERT_TRUE(std::regex_search(text, field));
    // "$01" names group 1 with two digits so that a value starting with a digit is not read into
    // the group number: "$1" followed by "1e300" would read as group 11.
    const std::string damaged = std::regex_replace(text, field, std::string("$01") + k.value,
                                                   std::regex_constants::format_first_only);
    // The checksum is made again, so that the field itself is what the reader judges.
    nlohmann::json resummed = nlohmann::json::parse(damaged);
    resummed["checksum"] = outputModelChecksum(resummed);
    const std::string written = resummed.dump(1);
    testing::writeBytes(file, Bytes(written.begin(), written.end()));
    std::string error;
    const auto loaded = loadOutputModel(file, &error);
    // A refused case must also name its key in the error.
    EXPECT_EQ(loaded.has_value(), k.loads) << error;
    if (!k.loads) {
      EXPECT_NE(error.find(k.key), std::string::npos) << error;
    }
  }
}

// A write that fails half way (here the file size limit stops the copy of a large input file,
// after the output files and the output model are written) leaves no folder under the archive's
// name and nothing of its staging behind: nothing that a later programming could take.
TEST(WriteTables, AnArchiveThatFailsHalfWayLeavesNothingBehind) {
  // A 300 KiB input file under a 200 KiB file size limit makes the copy into the archive fail
  // after the output files are already written.
  Composition c("halfway");
  ASSERT_EQ(c.built.status, BuildStatus::Built);
  testing::writeBytes(c.scratch.pin(2) / "Big.tpsi", Bytes(300 * 1024, 0x47));
  CountingProgramming programming;
  WriteResult w;
  {
    // The limit lives only in this scope, so the second write below runs without it.
    orv_test::FileSizeLimit limit(200 * 1024);
    w = writeTables(c.built, c.writeRequest(at(2024, 5, 6, 7, 8)), c.port, c.messages, programming);
  }
  EXPECT_EQ(w.status, WriteStatus::FileFailed);
  EXPECT_TRUE(w.archive.empty());
  EXPECT_EQ(programming.calls, 0);
  const auto asi = c.scratch.root / "Table_PSI" / "ArchivePSI" / "ASI";
  std::vector<std::string> left;
  std::error_code ec;
  // With the error code overload, a missing ASI folder yields no entries instead of throwing, and
  // counts as empty.
  for (const auto& e : std::filesystem::directory_iterator(asi, ec)) left.push_back(e.path().filename().string());
  // The message after << is streamed only when the expectation fails, that is when left is not
  // empty, so front() has an element.
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_NE(c.port.allLogs().find("incomplete; not written"), std::string::npos);
  // The same write without the limit succeeds, under the name the failed one would have had.
  WriteResult again = writeTables(c.built, c.writeRequest(at(2024, 5, 6, 7, 8)), c.port, c.messages, programming);
  ASSERT_EQ(again.status, WriteStatus::Written);
  EXPECT_EQ(again.archive.filename(), "NtA_3_Stream#_5_6_7_8");
  EXPECT_EQ(readAll(again.archive / "Data_In" / "Pin_3" / "Big.tpsi").size(), 300u * 1024);
}

// A folder or a device under an input file's name is named, and the archive is not written.
TEST(WriteTables, AnInputFileThatIsNoFileIsNamed) {
  // A folder under an input pin with a table's file name must make the copy fail, with the failure
  // naming the file and its kind.
  Composition c("nofile");
  std::filesystem::create_directory(c.scratch.pin(0) / "PMT_0099.tpsi");
  CountingProgramming programming;
  WriteResult w = writeTables(c.built, c.writeRequest(at(2024, 5, 6, 7, 9)), c.port, c.messages, programming);
  EXPECT_EQ(w.status, WriteStatus::FileFailed);
  EXPECT_EQ(programming.calls, 0);
  ASSERT_FALSE(w.failures.empty());
  EXPECT_NE(w.failures[0].find("PMT_0099.tpsi: is a folder"), std::string::npos) << w.failures[0];
}

// --- Damaged output model files ------------------------------------------------------------

// Damage done to a sound output model file: a change of its JSON, after which the checksum is
// either left as it was or made again (as by someone who edits the file on purpose, or a writer
// with a fault): the first is refused for the checksum, the second for the field.
struct Damage {
  // Short label used in the trace of each case.
  const char* name;
  // Changes a parsed copy of a sound model file.
  std::function<void(nlohmann::json&)> change;
  const char* field;  // the error begins with it
};

// Each damage is written twice: first with the old checksum, refused with an error starting
// "checksum:"; then with a fresh checksum, refused with an error starting with the field's path
// and a colon.
TEST(OutputModelFile, DamagedFilesAreRefusedNamingTheField) {
  Composition c("damaged");
  ASSERT_EQ(c.built.status, BuildStatus::Built);
  ASSERT_GE(c.built.model.rows.size(), 2u);
  const auto file = c.scratch.root / "OutputModel.json";
  ASSERT_TRUE(saveOutputModel(file, c.built, "0x0201"));
  const nlohmann::json sound = nlohmann::json::parse(readAll(file));
  // Confirms that outputModelChecksum agrees with the writer on a sound file; without that, a
  // fresh checksum would not isolate the field as the cause.
  ASSERT_EQ(sound.at("checksum"), outputModelChecksum(sound));
  // One hex digit of the PMT's section inside its packet (byte 12 of the packet), and of the
  // section itself (byte 6).
  const auto flipDigit = [](nlohmann::json& text, std::size_t byte) {
    std::string s = text.get<std::string>();
    char& d = s.at(2 * byte + 1);
    d = d == '0' ? '1' : '0';
    text = s;
  };
  // "33 rows" is one more than the 32 records a table block holds.
  const Damage cases[] = {
      {"input 99", [](nlohmann::json& j) { j["rows"][0]["input"] = 99; }, "rows[0].input"},
      {"input -1", [](nlohmann::json& j) { j["rows"][0]["input"] = -1; }, "rows[0].input"},
      {"pidIn 0x2000", [](nlohmann::json& j) { j["rows"][0]["streams"][0]["pidIn"] = "0x2000"; }, "rows[0].streams[0].pidIn"},
      {"pidOut 0xFFFF", [](nlohmann::json& j) { j["rows"][1]["streams"][0]["pidOut"] = "0xFFFF"; }, "rows[1].streams[0].pidOut"},
      {"pidOut not hex", [](nlohmann::json& j) { j["rows"][1]["streams"][0]["pidOut"] = "0x01G0"; }, "rows[1].streams[0].pidOut"},
      {"unknown stream kind", [](nlohmann::json& j) { j["rows"][0]["streams"][0]["kind"] = 7; }, "rows[0].streams[0].kind"},
      {"PMT packet digit", [&](nlohmann::json& j) { flipDigit(j["rows"][0]["pmtPackets"], 12); }, "rows[0].pmtPackets"},
      {"PMT section digit", [&](nlohmann::json& j) { flipDigit(j["rows"][1]["pmtSection"], 6); }, "rows[1].pmtSection"},
      {"PAT digit", [&](nlohmann::json& j) { flipDigit(j["pat"], 9); }, "pat"},
      {"slot 10^12", [](nlohmann::json& j) { j["slot"] = 1000000000000LL; }, "slot"},
      {"slot 0", [](nlohmann::json& j) { j["slot"] = 0; }, "slot"},
      {"negative bitrate", [](nlohmann::json& j) { j["rows"][0]["bitrate"] = "-4.100"; }, "rows[0].bitrate"},
      {"bitrate as a number", [](nlohmann::json& j) { j["rows"][0]["bitrate"] = 4.1; }, "rows[0].bitrate"},
      {"service type 300", [](nlohmann::json& j) { j["rows"][0]["serviceType"] = 300; }, "rows[0].serviceType"},
      {"position 31", [](nlohmann::json& j) { j["rows"][1]["position"] = 31; }, "rows[1].position"},
      {"PMT PID twice", [](nlohmann::json& j) { j["rows"][1]["pmtPid"] = j["rows"][0]["pmtPid"]; }, "rows[1].pmtPid"},
      {"33 rows", [](nlohmann::json& j) { while (j["rows"].size() < 33) j["rows"].push_back(j["rows"][0]); }, "rows"},
      {"FEC outer 16", [](nlohmann::json& j) { j["delivery"]["fecOuter"] = 16; }, "delivery.fecOuter"},
      {"missing field", [](nlohmann::json& j) { j["rows"][0].erase("pcrPidOut"); }, "rows[0].pcrPidOut"},
  };
  // One error string serves every call, so each refusal must overwrite it; the checks look only at
  // its start.
  std::string error;
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    nlohmann::json damaged = sound;
    d.change(damaged);
    const std::string stale = damaged.dump(1);
    testing::writeBytes(file, Bytes(stale.begin(), stale.end()));
    EXPECT_FALSE(loadOutputModel(file, &error).has_value());
    EXPECT_EQ(error.rfind("checksum:", 0), 0u) << error;
    damaged["checksum"] = outputModelChecksum(damaged);
    const std::string resummed = damaged.dump(1);
    testing::writeBytes(file, Bytes(resummed.begin(), resummed.end()));
    EXPECT_FALSE(loadOutputModel(file, &error).has_value());
    EXPECT_EQ(error.rfind(std::string(d.field) + ":", 0), 0u) << error;
  }
  // The sound file still loads.
  const std::string text = sound.dump(1);
  testing::writeBytes(file, Bytes(text.begin(), text.end()));
  EXPECT_TRUE(loadOutputModel(file, &error).has_value()) << error;
}

// Refusals that come before the checksum: a member named twice, a file of the first version
// (without a checksum), a file that is no file.
TEST(OutputModelFile, DuplicateKeysOldVersionsAndNonFilesAreRefused) {
  Composition c("duplicate");
  const auto file = c.scratch.root / "OutputModel.json";
  ASSERT_TRUE(saveOutputModel(file, c.built, "0x0201"));
  // Keeps the saved text so that the duplicate can be inserted as raw text; a JSON object in
  // memory cannot hold a key twice.
  const std::string sound = [&] {
    const Bytes b = readAll(file);
    return std::string(b.begin(), b.end());
  }();
  std::string error;
  std::string twice = sound;
  // Puts a second "slot" right after the opening brace.
  twice.insert(twice.find('{') + 1, "\"slot\": 2,");
  testing::writeBytes(file, Bytes(twice.begin(), twice.end()));
  EXPECT_FALSE(loadOutputModel(file, &error).has_value());
  EXPECT_EQ(error, "duplicate key \"slot\"");

  // A first-version file has version 1 and no checksum; it is refused on the version before any
  // checksum check.
  nlohmann::json first = nlohmann::json::parse(sound);
  first["version"] = 1;
  first.erase("checksum");
  const std::string old = first.dump(1);
  testing::writeBytes(file, Bytes(old.begin(), old.end()));
  EXPECT_FALSE(loadOutputModel(file, &error).has_value());
  EXPECT_EQ(error.rfind("version:", 0), 0u) << error;

  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_FALSE(loadOutputModel(file, &error).has_value());
  EXPECT_EQ(error, file.string() + ": is a folder, not a file");
  std::filesystem::remove(file);
  // A link to a character device is refused as not a regular file.
  std::filesystem::create_symlink("/dev/zero", file);
  EXPECT_FALSE(loadOutputModel(file, &error).has_value());
  EXPECT_EQ(error, file.string() + ": is not a regular file");
}

// The model against the module it is about to be programmed into.
TEST(OutputModelFile, TheModelMustFitTheModule) {
  // Slot 2, five rows, programs from pins 0 and 2 (inputs 1 and 3 when counted from 1).
  Composition c("target", 2);
  ASSERT_EQ(c.built.status, BuildStatus::Built);
  const OutputModel& m = c.built.model;  // slot 2, registers, inputs 1 and 3, five rows
  // The fields, as the cases bear out, are slot, measurement registers present, number of inputs
  // and the most rows the module takes.
  ModelTarget fits{2, true, 4, 29};
  EXPECT_EQ(checkOutputModelFor(m, fits), std::nullopt);
  const struct {
    ModelTarget target;
    const char* says;
  } cases[] = {
      {{1, true, 4, 29}, "slot: the archive was written for slot 2, the module is in slot 1"},
      {{2, false, 4, 29}, "measurementRegisters:"},
      {{2, true, 4, 4}, "rows: 5 programs, the module takes at most 4"},
      {{2, true, 2, 29}, ".input: input 3, the module has 2 inputs"},
  };
  // Each target differs from the fitting one in one field, and the reason must name that field.
  for (const auto& k : cases) {
    const auto why = checkOutputModelFor(m, k.target);
    ASSERT_TRUE(why.has_value()) << k.says;
    EXPECT_NE(why->find(k.says), std::string::npos) << *why;
  }
}

// --- Independent readers -------------------------------------------------------------------

Bytes archiveStream(const std::filesystem::path& dataOut, const OutputModel& m, int repeats) {
  // Concatenates the written PAT, SDT, NIT and every row's PMT file, then repeats the whole set; a
  // trailing piece shorter than one 188-byte packet is dropped.
  Bytes once;
  for (const char* f : {"PAT.tpsi", "SDT.tpsi", "NIT.tpsi"}) {
    Bytes b = readAll(dataOut / f);
    once.insert(once.end(), b.begin(), b.end());
  }
  for (const auto& p : m.rows) {
    Bytes b = readAll(dataOut / ("PMT" + psi::hex4Digits(p.programNumber) + ".tpsi"));
    once.insert(once.end(), b.begin(), b.end());
  }
  // Repeated as a multiplexer would: the continuity counter of every PID counts on.
  Bytes out;
  std::map<int, int> cc;
  for (int i = 0; i < repeats; ++i)
    for (std::size_t at = 0; at + 188 <= once.size(); at += 188) {
      // The 13-bit PID from bytes 1 and 2 of the packet.
      const int pid = (once[at + 1] & 0x1F) << 8 | once[at + 2];
      out.insert(out.end(), once.begin() + static_cast<std::ptrdiff_t>(at), once.begin() + static_cast<std::ptrdiff_t>(at + 188));
      // Byte 3 of the packet just appended keeps its upper nibble and gets the PID's running
      // counter in the lower one: a PID met once per copy gets 0 to 15 and then 0 again over 20
      // repeats, where plain copies would repeat the first counters each time.
      out[out.size() - 188 + 3] = static_cast<std::uint8_t>((once[at + 3] & 0xF0) | (cc[pid]++ & 0x0F));
    }
  return out;
}

// Decodes each written table with libdvbpsi and checks it field by field against the model, then
// checks by input program what the composition asked for.
TEST(Oracle, LibdvbpsiDecodesEveryWrittenTableAsComposed) {
  Composition c("dvbpsi");
  CountingProgramming programming;
  WriteResult w = writeTables(c.built, c.writeRequest(at(2024, 5, 1, 10, 0)), c.port, c.messages, programming);
  ASSERT_EQ(w.status, WriteStatus::Written);
  const auto out = w.archive / "Data_Out";
  const OutputModel& m = c.built.model;

  auto pat = psi_test::oraclePat(readAll(out / "PAT.tpsi"));
  ASSERT_TRUE(pat.has_value());
  EXPECT_EQ(pat->tsid, 0x1FFF);
  ASSERT_EQ(pat->programs.size(), m.rows.size() + 1);
  // Program 0 in the PAT points to the network PID 0x10; the rows follow in model order.
  EXPECT_EQ(pat->programs[0], (std::pair<std::uint16_t, std::uint16_t>{0, 0x10}));
  for (std::size_t r = 0; r < m.rows.size(); ++r)
    EXPECT_EQ(pat->programs[r + 1], (std::pair<std::uint16_t, std::uint16_t>{m.rows[r].programNumber, m.rows[r].pmtPid}));

  auto sdt = psi_test::oracleSdtTable(readAll(out / "SDT.tpsi"));
  ASSERT_TRUE(sdt.has_value());
  // The same network and transport stream identities that fillTableBlockHeader puts into the
  // module's header.
  EXPECT_EQ(sdt->tsid, 0x0070);
  EXPECT_EQ(sdt->onid, 0x00D2);
  ASSERT_EQ(sdt->services.size(), m.rows.size());
  for (std::size_t r = 0; r < m.rows.size(); ++r) {
    const auto& s = sdt->services[r];
    EXPECT_EQ(s.id, m.rows[r].programNumber);
    EXPECT_FALSE(s.freeCa);
    EXPECT_FALSE(s.eitPresent);
    ASSERT_FALSE(s.descriptors.empty());
    // The first descriptor of each service is the DVB service descriptor (0x48); no private data
    // specifier (0x5F) may follow.
    ASSERT_EQ(s.descriptors[0].tag, 0x48);
    psi_test::DvbpsiDescriptor d(s.descriptors[0]);
    auto* sd = dvbpsi_DecodeServiceDr(d.get());
    ASSERT_NE(sd, nullptr);
    EXPECT_EQ(sd->i_service_type, m.rows[r].serviceType);
    EXPECT_EQ(Bytes(sd->i_service_name, sd->i_service_name + sd->i_service_name_length), m.rows[r].serviceNameBytes);
    EXPECT_EQ(Bytes(sd->i_service_provider_name, sd->i_service_provider_name + sd->i_service_provider_name_length),
              m.rows[r].providerNameBytes);
    for (const auto& other : s.descriptors) EXPECT_NE(other.tag, 0x5F);
  }

  auto nit = psi_test::oracleNit(readAll(out / "NIT.tpsi"));
  ASSERT_TRUE(nit.has_value());
  EXPECT_EQ(nit->networkId, 0x00D2);
  ASSERT_EQ(nit->streams.size(), 1u);
  bool sawList = false;
  for (const auto& d : nit->streams[0].descriptors) {
    // Only the service list descriptor (0x41) is checked; it must list every row with its service
    // type in model order.
    if (d.tag != 0x41) continue;
    sawList = true;
    psi_test::DvbpsiDescriptor dd(d);
    auto* list = dvbpsi_DecodeServiceListDr(dd.get());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->i_service_count, m.rows.size());
    for (std::size_t r = 0; r < m.rows.size(); ++r) {
      EXPECT_EQ(list->i_service[r].i_service_id, m.rows[r].programNumber);
      EXPECT_EQ(list->i_service[r].i_service_type, m.rows[r].serviceType);
    }
  }
  EXPECT_TRUE(sawList);

  for (const auto& p : m.rows) {
    auto pmt = psi_test::oraclePmt(readAll(out / ("PMT" + psi::hex4Digits(p.programNumber) + ".tpsi")), p.programNumber);
    ASSERT_TRUE(pmt.has_value()) << p.serviceName;
    EXPECT_EQ(pmt->pcrPid, p.pcrPidOut);
    ASSERT_EQ(pmt->streams.size(), p.streams.size());
    for (std::size_t s = 0; s < p.streams.size(); ++s) {
      EXPECT_EQ(pmt->streams[s].type, p.streams[s].streamType);
      EXPECT_EQ(pmt->streams[s].pid, p.streams[s].pidOut);
      // No CA descriptor (0x09) may be left on any output stream, scrambled programs included.
      for (const auto& d : pmt->streams[s].descriptors) EXPECT_NE(d.tag, 0x09);
    }
  }
  // What the composition asked for, by input program.
  auto row = [&](int input, std::uint16_t number) -> const OutputProgram& {
    for (const auto& p : m.rows)
      if (p.input == input && p.inputProgramNumber == number) return p;
    throw std::runtime_error("no row");
  };
  EXPECT_EQ(row(0, 0x21).programNumber, 0x0810);  // CA1 position 0 of slot 3
  EXPECT_EQ(row(0, 0x22).programNumber, 0x1080);  // CA2 position 0 of slot 3
  // News's PCR follows its video to the video's output PID.
  EXPECT_EQ(row(0, 0x21).pcrPidOut, row(0, 0x21).video()->pidOut);
  // The radio program and News share one output audio PID, as they shared 0x202 on input.
  EXPECT_EQ(row(0, 0x23).firstAudio()->pidOut, row(0, 0x21).firstAudio()->pidOut);
  EXPECT_EQ(row(0, 0x22).serviceType, 1);
  EXPECT_EQ(row(2, 0x31).streams.size(), 2u);  // the unselected audio left out
  EXPECT_EQ(row(2, 0x31).providerName, "Unknow");
  // The OTA service keeps its input program number and PMT PID.
  EXPECT_EQ(row(2, 0x100).programNumber, 0x0100);
  EXPECT_EQ(row(2, 0x100).pmtPid, 0x0500);
  EXPECT_EQ(row(2, 0x100).ota()->pidOut, 0x015B);
}

// Runs ffprobe through the shell and returns its JSON output; stderr is dropped, and a failed
// popen gives an empty string, which the caller's parse reports as discarded.
std::string runFfprobe(const std::filesystem::path& file) {
  const std::string cmd = "ffprobe -v error -show_programs -show_streams -of json '" + file.string() + "' 2>/dev/null";
  std::string out;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// Writes the archive, plays it out as 20 repeats of the tables, and checks that ffprobe lists each
// row's program, PIDs, names and stream set.
TEST(Oracle, FfprobeListsTheComposedProgramsNamesAndStreams) {
  Composition c("ffprobe");
  CountingProgramming programming;
  WriteResult w = writeTables(c.built, c.writeRequest(at(2024, 5, 1, 11, 0)), c.port, c.messages, programming);
  ASSERT_EQ(w.status, WriteStatus::Written);
  const OutputModel& m = c.built.model;
  const auto ts = c.scratch.root / "output.ts";
  testing::writeBytes(ts, archiveStream(w.archive / "Data_Out", m, 20));
  const std::string text = runFfprobe(ts);
  auto j = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << text;
  const auto& programs = j["programs"];
  ASSERT_EQ(programs.size(), m.rows.size()) << text;
  for (const auto& p : m.rows) {
    const nlohmann::json* found = nullptr;
    for (const auto& fp : programs)
      if (fp.value("program_id", -1) == p.programNumber) found = &fp;
    ASSERT_NE(found, nullptr) << p.serviceName;
    EXPECT_EQ((*found)["pmt_pid"].get<int>(), p.pmtPid);
    EXPECT_EQ((*found)["pcr_pid"].get<int>(), p.pcrPidOut);
    EXPECT_EQ((*found)["tags"].value("service_name", ""), p.serviceName);
    EXPECT_EQ((*found)["tags"].value("service_provider", ""), p.providerName);
    std::set<int> pids, want;
    // ffprobe gives stream ids as hexadecimal text, so they are parsed in base 16 before comparing
    // with the output PIDs.
    for (const auto& s : (*found)["streams"]) pids.insert(std::stoi(s["id"].get<std::string>(), nullptr, 16));
    for (const auto& s : p.streams) want.insert(s.pidOut);
    EXPECT_EQ(pids, want) << p.serviceName;
    for (const auto& s : (*found)["streams"]) {
      const int pid = std::stoi(s["id"].get<std::string>(), nullptr, 16);
      for (const auto& ms : p.streams) {
        if (ms.pidOut != pid) continue;
        const std::string type = s.value("codec_type", "");
        // Video-kind streams of type 0x0B are exempt from the video check; the codec names are
        // checked only for H.264 (0x1B) and AAC (0x0F).
        if (ms.kind == StreamKind::Video && ms.streamType != 0x0B) EXPECT_EQ(type, "video") << pid;
        if (ms.kind == StreamKind::Audio) EXPECT_EQ(type, "audio") << pid;
        if (ms.streamType == 0x1B) EXPECT_EQ(s.value("codec_name", ""), "h264");
        if (ms.streamType == 0x0F) EXPECT_EQ(s.value("codec_name", ""), "aac");
      }
    }
  }
}

}  // namespace
}  // namespace orv::output
