// libFuzzer entry: a .tpsi file of an input folder is read back when the output tables are built,
// possibly days after the scan and after anything has touched the folder. The bytes go through
// the file reader and the packet-to-section step, and every section that checks goes on through
// the PAT, SDT and PMT readers and their reductions; the readers also get the raw bytes as a
// section, since they must hold on their own.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/harness.h"
#include "output/stored_tables.h"
#include "psi/crc32_mpeg.h"

namespace {

using namespace orv::output;

using orv::fuzz::check;

void readSection(orv::ByteView s) {
  const std::vector<std::uint16_t> channelPrograms{0x0001, 0x0101, 0x1234};
  if (auto pat = parsePatEntries(s)) {
    check(pat->size() <= s.size() / 4);
    const auto kept = reducePat(*pat, channelPrograms);
    check(kept.size() <= pat->size() + 1);
  }
  if (auto services = parseSdtServices(s)) {
    std::size_t descriptorBytes = 0;
    for (const RawService& service : *services) {
      descriptorBytes += service.descriptors.size();
      if (auto names = findServiceDescriptor(service.descriptors))
        check(names->provider.size() + names->name.size() <= service.descriptors.size());
      check(withoutDescriptors(service.descriptors, {0x48, 0x53}).size() <= service.descriptors.size());
    }
    check(descriptorBytes + 5 * services->size() <= s.size());
    const auto kept = reduceSdt(*services, channelPrograms, orv::Bytes{'O', 'R', 'V'});
    check(kept.size() <= services->size());
  }
  if (auto pmt = parsePmtRaw(s)) {
    check(pmt->pcr_pid <= 0x1FFF && pmt->programDescriptors.size() <= s.size());
    for (const RawStream& stream : pmt->streams) {
      check(stream.pid <= 0x1FFF && stream.descriptors.size() <= s.size());
      check(languageOf(stream.descriptors).size() <= 3);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const orv::ByteView bytes(data, size);
  const auto section = sectionOfStoredPackets(bytes);
  if (section) {
    check(section->size() >= 3 && section->size() <= size);
    check(section->size() == (((static_cast<std::size_t>((*section)[1]) & 0x0F) << 8) | (*section)[2]) + 3);
    check(orv::psi::crc32Mpeg(*section) == 0);
    readSection(*section);
  }
  readSection(bytes);

  // The same bytes as a file of the input folder, under the name the kind byte picks.
  static const char* const names[] = {"PAT.tpsi", "Sdt_1.tpsi", "PMT_0101.tpsi", "nit.tpsi"};
  const std::filesystem::path file = orv::fuzz::scratchFolder("fuzz_stored_table") / names[size > 0 ? data[0] % 4 : 0];
  orv::fuzz::writeFile(file, data, size);
  const StoredRead read = readStoredTable(file);
  // The reader may refuse more than the bytes alone would, never less.
  if (read.status == StoredStatus::Ok) check(section && read.table.section == *section);
  std::filesystem::remove(file);
  return 0;
}
