// Setbench's core against chassis-sim in the test's process. The simulator's applied log (every
// commit, reset and update a module applies, with whether its CRC held) is the oracle: whatever
// is applied after any injected failure holds a valid CRC and either the old or the new
// settings, and the bus is released.
#include <gtest/gtest.h>

#include "frame/message_catalogue.h"

#include "setbench/core/commutation.h"
#include "setbench/core/crc16.h"
#include "frame/wait.h"
#include "setbench/core/mpeg2_settings.h"
#include "sim_fixture.h"

namespace orv::setbench::test {
namespace {

using sim::UnitOpFault;

// Returns the block's bytes by value, so a caller keeps the image as it was even after the
// session's reference block changes.
Bytes bytesOf(const ChannelBlock& b) { return b.bytes; }

// Every applied image holds its CRC and is one of the allowed images.
void expectOnlyWhole(const std::vector<sim::AppliedEvent>& events, const std::vector<Bytes>& allowed) {
  // Each event is one entry of the simulator's applied log for a slot; it is checked in log order.
  for (const auto& e : events) {
    // Only these three kinds put an image into effect. Other entries, such as "refused" or
    // "settings", carry no image to judge, so they are skipped.
    if (e.what != "commit" && e.what != "reset" && e.what != "update") continue;
    EXPECT_TRUE(e.crcOk) << e.what;
    // The image must equal one allowed block byte for byte. A block holding some old and some new
    // bytes matches none of them and fails here.
    EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), e.image) != allowed.end()) << e.what << " applied a mix";
  }
}

// Counts the commit entries. Callers use the count to prove that a transaction committed exactly
// once, or not at all.
int commits(const std::vector<sim::AppliedEvent>& events) {
  return static_cast<int>(std::count_if(events.begin(), events.end(), [](auto& e) { return e.what == "commit"; }));
}

// Builds a snapshot in which only the Track 2 entry carries the given value. The Radio 5 entry is
// the same in every snapshot, so two snapshots differ only in Track 2.
ControlSnapshot levelAt(int value) {
  ControlSnapshot s;
  s[{ControlKind::Track, 2}] = {ControlKind::Track, 2, true, value, false};
  s[{ControlKind::Radio, 5}] = {ControlKind::Radio, 5, true, 1, false};
  return s;
}

// Binds Track 2 to the single byte at offset 300. It then makes the reference snapshot match that
// byte as read, so the next setSelected sees only the change a caller makes to Track 2.
void bindLevel(Bench& b) {
  b.settings->setBindings({{.kind = ControlKind::Track, .number = 2, .offset = 300, .width = 1}});
  b.settings->setReferenceSnapshot(levelAt(b.settings->reference().bytes[300]));
}

// Pins the CRC variant by its result on the customary nine-digit check string.
TEST(SetbenchCrc, CheckValue) {
  const std::string s = "123456789";
  EXPECT_EQ(crc16(ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())), 0x4B37);
}

TEST(SetbenchChunks, ReadAndWritePieces) {
  // 1454 bytes are read as 11 pieces of 122 and a last piece of 112, since 11 × 122 = 1342 and
  // 1454 − 1342 = 112.
  auto r = readChunks(1454);
  EXPECT_EQ(r.size(), 12u);
  EXPECT_EQ(std::count(r.begin(), r.end(), 122u), 11);
  EXPECT_EQ(r.back(), 112u);
  // Writes use 121-byte pieces: 12 × 121 = 1452, which leaves a 2-byte thirteenth piece. Sizes up
  // to 121 go in one piece.
  auto w = writeChunks(1454);
  EXPECT_EQ(w.size(), 13u);
  EXPECT_EQ(std::count(w.begin(), w.end(), 121u), 12);
  EXPECT_EQ(w.back(), 2u);
  EXPECT_EQ(writeChunks(120), std::vector<std::size_t>{120});
  EXPECT_EQ(writeChunks(121), std::vector<std::size_t>{121});
}

// take clamps the copied length to kDataCapacity. A later, smaller reply sets the length to its
// own size rather than keeping the larger one.
TEST(SetbenchReplyBuffer, CopiesNoMoreThanItHolds) {
  ReplyBuffer rb;
  Bytes big(5000, 7);
  rb.take(0, big);
  EXPECT_EQ(rb.length, ReplyBuffer::kDataCapacity);
  rb.take(0, Bytes(3, 1));
  EXPECT_EQ(rb.length, 3u);
}

TEST(SetbenchUnitMap, UnknownKindsIgnoredAndNoneKnownIs104) {
  // The payload is read as (kind, address) pairs. Kind 99 and kind 0 fill nothing, kind 20 gives
  // the channel processor, kind 8 gives the main unit, and kinds 13 and 10 give the two
  // synthesizers.
  const Bytes pairs{99, 1, 20, 0x20, 0, 0, 8, 0x10, 10, 0x30, 13, 0x31};
  auto m = decodeUnitMap(1, pairs);
  EXPECT_EQ(m.status, 0);
  EXPECT_EQ(m.channelProcessor, 0x20);
  EXPECT_EQ(m.mainUnit, 0x10);
  EXPECT_EQ(m.synthesizer1, 0x31);  // kind 13 is the active synthesizer beside kind 10
  EXPECT_EQ(m.synthesizer2, 0x30);
  // A map in which no kind is known decodes to status 104.
  EXPECT_EQ(decodeUnitMap(1, Bytes{99, 1, 0, 0}).status, 104);
}

// The first argument alone decides the slot remaps and partners asserted here. For 22, the sixth
// argument switches the family between four-channel DVB-C and input quarter.
TEST(SetbenchModuleType, SlotAdjustments) {
  EXPECT_EQ(decodeModuleType(23, 9, false, false, false, 0, 1).slot, 8);
  EXPECT_EQ(decodeModuleType(13, 7, false, false, false, 0, 1).slot, 4);
  EXPECT_EQ(*decodeModuleType(6, 6, false, false, false, 0, 1).partner, 7);
  EXPECT_EQ(*decodeModuleType(7, 7, false, false, false, 0, 1).partner, 6);
  EXPECT_EQ(decodeModuleType(5, 1, false, false, false, 0, 1).normalized, 1);
  EXPECT_EQ(decodeModuleType(20, 1, false, false, false, 0, 1).normalized, 14);
  EXPECT_EQ(decodeModuleType(22, 12, false, false, true, 0, 4).family, Family::FourChannelDvbc);
  EXPECT_EQ(decodeModuleType(22, 12, false, false, true, 1, 4).family, Family::InputQuarter);
  EXPECT_EQ(decodeModuleType(30, 1, false, false, false, 0, 1).family, Family::Unsupported);
}

TEST(SetbenchDescription, BoundedWalk) {
  // An 11-byte header whose little-endian word at offset 1 points the walk at the first record.
  // Each record begins with its own length byte.
  Bytes p(11, 0);
  writeLe16(p, 1, 10);
  Bytes rec(100, 1);
  rec[0] = 100;
  p.insert(p.end(), rec.begin(), rec.end());
  // A second record announcing 200 bytes runs past the payload and past the slot.
  Bytes bad(30, 2);
  bad[0] = 200;
  p.insert(p.end(), bad.begin(), bad.end());
  // The first record is a whole 100 bytes. The second claims 200 bytes but only 30 remain, so it
  // is kept as a record yet marked not editable, and it adds a message.
  auto d = parseDescription(p, 3);
  ASSERT_TRUE(d.valid);
  ASSERT_EQ(d.records.size(), 2u);
  EXPECT_TRUE(d.records[0].editable);
  EXPECT_EQ(*recordForWrite(d.records[0]), rec);  // valid records go back unchanged
  EXPECT_FALSE(d.records[1].editable);
  EXPECT_FALSE(d.messages.empty());
  // A length of 0 stops the walk; a 45-byte reply has no header.
  Bytes z = p;
  // Puts a zero length byte where the first record starts, so the walk ends before reading any
  // record.
  z[11] = 0;
  EXPECT_TRUE(parseDescription(z, 3).records.empty());
  // A 45-byte payload is too short to hold the header, so the description is invalid as a whole.
  EXPECT_FALSE(parseDescription(Bytes(45, 1), 1).valid);
  // A list offset beyond the payload gives no record.
  Bytes far = p;
  // A list offset of 5000 lies past the end of the payload, so the walk yields no record while the
  // description itself still parses.
  writeLe16(far, 1, 5000);
  EXPECT_TRUE(parseDescription(far, 2).records.empty());
  // Too short and too long records are not editable.
  Bytes s(11, 0);
  // One record of length 20, with zero bytes after it. The zero ends the walk after this record,
  // and 20 bytes is too short to be editable.
  writeLe16(s, 1, 10);
  s.push_back(20);
  s.resize(11 + 20, 3);
  s.resize(60, 0);
  EXPECT_FALSE(parseDescription(s, 1).records.at(0).editable);
}

TEST(SetbenchSpan, CoversTheFieldCappedAtTheSection) {
  // The three cases show the span taking the larger of width and deviceLength, then cut to the
  // section end when that is nonzero. Offset 100 with section end 102 gives 2; no end gives 4;
  // deviceLength 10 gives 10.
  FieldBinding b{.kind = ControlKind::Track, .number = 2, .offset = 100, .width = 4, .deviceLength = 1, .sectionEnd = 102};
  EXPECT_EQ(spanFor(b, 1452).length, 2u);
  b.sectionEnd = 0;
  EXPECT_EQ(spanFor(b, 1452).length, 4u);
  b.deviceLength = 10;
  EXPECT_EQ(spanFor(b, 1452).length, 10u);
}

TEST(SetbenchIdentify, EveryFamilyOfTheSetbenchChassis) {
  // The default in-process chassis holds one module of each family at the slots listed below.
  InProcessSim sim;
  struct Case { int slot; Family family; std::uint8_t accessSlot; Layout layout; };
  const Case cases[] = {
      {1, Family::AsiModulator, 1, Layout::B},   {2, Family::DvbtModulator, 2, Layout::None},
      {3, Family::Mpeg2Encoder, 3, Layout::A},   {4, Family::AvcEncoder, 4, Layout::A},
      {5, Family::Converter, 5, Layout::A},      {6, Family::InputHalf, 6, Layout::B},
      {7, Family::InputHalf, 7, Layout::B},      {9, Family::InputQuarter, 8, Layout::B},
      {11, Family::InputQuarter, 8, Layout::B},  {12, Family::FourChannelDvbc, 12, Layout::B},
      {13, Family::Streamer, 13, Layout::None},  {14, Family::Transmodulator, 14, Layout::None},
      {15, Family::Mpeg2Encoder, 15, Layout::A}, {16, Family::Unsupported, 16, Layout::None},
  };
  // Each slot gets a fresh Bench, which runs identification against the simulator. Slots 9 and 11
  // are reached through slot 8, and slots 6 and 7 each address themselves.
  for (const Case& c : cases) {
    Bench b(sim.port(), c.slot);
    ASSERT_EQ(b.identifyResult, 0) << "slot " << c.slot;
    EXPECT_EQ(b.id.type.family, c.family) << "slot " << c.slot;
    EXPECT_EQ(b.access.slot(), c.accessSlot) << "slot " << c.slot;
    EXPECT_EQ(b.id.layout, c.layout) << "slot " << c.slot;
    // A reference block is expected to carry a valid CRC only for families that have a
    // channel-block layout. The four-channel DVB-C family is left out of that check.
    if (c.layout != Layout::None && c.family != Family::FourChannelDvbc) {
      EXPECT_TRUE(b.settings->reference().crcValid()) << "slot " << c.slot;
    }
    // Identification must give the bus back. An owner of 0 means no one holds it.
    EXPECT_EQ(sim.busOwner(static_cast<std::uint8_t>(c.slot)), 0) << "slot " << c.slot;
  }
  Bench half(sim.port(), 7);
  // The upper half names the lower half as its partner.
  EXPECT_EQ(*half.access.partner(), 6);
  Bench enc(sim.port(), 5);
  // The slot-5 converter reports a kind-16 unit and a description with two records.
  EXPECT_TRUE(enc.id.units.hasKind16);
  EXPECT_TRUE(enc.id.descriptionRead);
  EXPECT_EQ(enc.id.description.records.size(), 2u);
}

TEST(SetbenchIdentify, DefaultChassisRemuxHasNoChannelBlock) {
  // In the default chassis JSON, slot 1 carries a remux whose channel processor is the kind-20
  // unit, and no channel block is bound to it.
  InProcessSim sim(std::string(sim::defaultChassisJson()));
  Bench b(sim.port(), 1);
  ASSERT_EQ(b.identifyResult, 0);
  EXPECT_EQ(b.id.units.channelProcessor, 0x13);  // the delay unit, kind 20
  EXPECT_EQ(b.id.layout, Layout::None);
}

TEST(SetbenchIdentify, FirmwareBelow3And46ByteRecord) {
  // chassisWith overrides one slot's JSON. Software firmware 2 is refused as too old.
  InProcessSim sim(chassisWith(2, nullptr, {{"firmware", {{"software", 2}, {"hardware", 0}}}}));
  EXPECT_EQ(Bench(sim.port(), 2).identifyResult, result::kFirmwareTooOld);
  // For the info record, 46 bytes is accepted and 45 bytes is rejected with status 105.
  InProcessSim sim46(chassisWith(14, nullptr, {{"info_length", 46}}));
  EXPECT_EQ(Bench(sim46.port(), 14).identifyResult, 0);
  InProcessSim sim45(chassisWith(14, nullptr, {{"info_length", 45}}));
  EXPECT_EQ(Bench(sim45.port(), 14).identifyResult, 105);
}

TEST(SetbenchMemory, FactoryBitAndShortReadFails) {
  InProcessSim sim;
  Bench b(sim.port(), 1);
  ASSERT_EQ(b.identifyResult, 0);
  ChannelBlock factory;
  // The factory bank reads with a valid CRC. It differs from the current reference and matches the
  // simulator's committed bank 1.
  ASSERT_EQ(readBlock(b.access, b.id.units.channelProcessor, Bank::Factory, factory), 0);
  EXPECT_TRUE(factory.crcValid());
  EXPECT_NE(factory.bytes, b.settings->reference().bytes);
  EXPECT_EQ(factory.bytes, sim::ChannelProcessorUnit::block(sim.cp(1)->committed(1)));
  // One fault on the first op-1 request (the memory read, going by the refusal cases below)
  // answers short, so readMemory returns kShortReply.
  sim.addFault(1, {.op = 1, .nth = 1, .count = 1, .code = sim::kShortAnswerCode});
  Bytes got;
  EXPECT_EQ(b.access.readMemory(b.id.units.channelProcessor, 0, 100, got), result::kShortReply);
  b.access.releaseBus();
}

TEST(SetbenchSetSelected, OneChangedControlCommitsOnceAndVerifies) {
  InProcessSim sim;
  Bench b(sim.port(), 1);
  ASSERT_EQ(b.identifyResult, 0);
  bindLevel(b);
  const Bytes old = bytesOf(b.settings->reference());
  // Adds one and wraps to a byte, so a stored 255 becomes 0 and the value always differs from the
  // old one.
  const int value = (old[300] + 1) & 0xFF;
  ASSERT_EQ(b.settings->setSelected(levelAt(value)), 0);
  // The log must show one commit whose image carries a valid CRC and the new byte. The session's
  // reference must follow that image, and the bus must be free.
  auto ev = sim.events(1);
  ASSERT_EQ(commits(ev), 1);
  EXPECT_TRUE(ev.back().crcOk);
  EXPECT_EQ(ev.back().image[300], value);
  EXPECT_EQ(b.settings->reference().bytes[300], value);
  EXPECT_EQ(sim.busOwner(1), 0);
  // No change: a warning, nothing written.
  ASSERT_EQ(b.settings->setSelected(levelAt(value)), 0);
  EXPECT_EQ(std::get<2>(b.view.reports.back()), "Нет изменений в настройках");  // the session speaks Russian
  EXPECT_EQ(commits(sim.events(1)), 1);
  // Channel select alone is no change either.
  auto sel = levelAt(value);
  sel[{ControlKind::Radio, 6}] = {ControlKind::Radio, 6, true, 1, false};
  sel[{ControlKind::Radio, 5}].value = 0;
  b.settings->setSelected(sel);
  EXPECT_EQ(std::get<2>(b.view.reports.back()), "Нет изменений в настройках");  // the session speaks Russian
}

TEST(SetbenchSetSelected, NoLeavesTheModuleUntouched) {
  InProcessSim sim;
  Bench b(sim.port(), 1);
  bindLevel(b);
  // The view answers "No" to the confirmation.
  b.view.answer = false;
  const int shown = b.view.shown;
  // XOR with 1 always changes the bound byte. The refusal must leave no commit, must raise the
  // shown counter, and must leave the bus free.
  ASSERT_EQ(b.settings->setSelected(levelAt(b.settings->reference().bytes[300] ^ 1)), 0);
  EXPECT_EQ(commits(sim.events(1)), 0);
  EXPECT_GT(b.view.shown, shown);
  EXPECT_EQ(sim.busOwner(1), 0);
}

// Every operation of the transaction failing in turn: reported, bus released, the module
// applies the old or the new block whole, and the controls' reference stays the old state.
TEST(SetbenchSetSelected, AnyFailureIsReportedReleasedAndNeverHalfApplied) {
  // Each row is {op, nth request, failure code}. Ops 2 and 3 are write and commit, as in the
  // refusal cases below. Each row runs once in its own simulator.
  const struct { std::uint8_t op; int nth; std::uint8_t code; } faults[] = {
      {2, 1, 5}, {2, 2, 5}, {3, 1, 5}, {4, 1, 3}, {3, 1, 2}, {2, 2, 8}, {4, 1, 0x44},
  };
  for (const auto& f : faults) {
    InProcessSim sim;
    Bench b(sim.port(), 1);
    ASSERT_EQ(b.identifyResult, 0);
    bindLevel(b);
    const Bytes old = bytesOf(b.settings->reference());
    // nb is the whole new block with its CRC recomputed. It is the only image apart from the old
    // one that the oracle may see applied.
    Bytes fresh = old;
    fresh[300] ^= 1;
    ChannelBlock nb{Layout::B, fresh};
    nb.updateCrc();
    // count 1 makes the fault fire once, so a later retry meets no fault.
    sim.addFault(1, {.op = f.op, .nth = f.nth, .count = 1, .code = f.code});
    const int st = b.settings->setSelected(levelAt(fresh[300]));
    EXPECT_NE(st, 0) << "op " << int(f.op);
    EXPECT_FALSE(b.view.reports.empty()) << "op " << int(f.op) << ": failure not reported";
    EXPECT_EQ(sim.busOwner(1), 0) << "op " << int(f.op);
    expectOnlyWhole(sim.events(1), {old, nb.bytes});
    // The reference follows the module, and a second press tries again.
    EXPECT_EQ(b.settings->reference().bytes, sim::ChannelProcessorUnit::block(sim.cp(1)->working(0)));
    // The control snapshot must still hold the old value, so the controls show what was in effect
    // before the failed press.
    EXPECT_EQ(b.settings->referenceSnapshot().at({ControlKind::Track, 2}).value, old[300]) << "op " << int(f.op);
    // A retry is tried only when the reference is still the old, valid block. The fault is spent,
    // so this press must succeed and again apply only whole images.
    if (b.settings->reference().crcValid() && b.settings->reference().bytes == old) {
      EXPECT_EQ(b.settings->setSelected(levelAt(fresh[300])), 0) << "op " << int(f.op);
      expectOnlyWhole(sim.events(1), {old, nb.bytes});
    }
  }
}

TEST(SetbenchSetSelected, DamagedCurrentBlockRefusesWritesButFactoryRestoreWorks) {
  // The current bank starts damaged, so the reference read at identification fails its CRC check.
  InProcessSim sim(chassisWith(1, {{"current", "damaged"}}));
  Bench b(sim.port(), 1);
  ASSERT_EQ(b.identifyResult, 0);
  EXPECT_FALSE(b.settings->reference().crcValid());
  bindLevel(b);
  // Writes are refused with kCrcDamaged before any request reaches the module, so the log stays
  // empty and the bus is free.
  EXPECT_EQ(b.settings->setSelected(levelAt(b.settings->reference().bytes[300] ^ 1)), result::kCrcDamaged);
  EXPECT_EQ(std::get<2>(b.view.reports.back()), "Ошибка CRC,данные повреждены");
  EXPECT_TRUE(sim.events(1).empty());
  EXPECT_EQ(sim.busOwner(1), 0);
  // A factory restore still works. It applies the factory image by a reset, and the reference
  // becomes that image.
  ASSERT_EQ(b.settings->restoreFactory(), 0);
  const Bytes factory = sim::ChannelProcessorUnit::block(sim.cp(1)->committed(1));
  auto ev = sim.events(1);
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back().what, "reset");  // type 8, layout B, firmware 11
  EXPECT_TRUE(ev.back().crcOk);
  EXPECT_EQ(ev.back().image, factory);
  EXPECT_EQ(b.settings->reference().bytes, factory);
  EXPECT_EQ(sim.busOwner(1), 0);
}

TEST(SetbenchRestore, UnusableFactoryBankChangesNothing) {
  // Each unusable kind of factory bank makes the restore fail with kFactoryUnusable. The working
  // bank is left byte-identical, nothing is logged, a report is shown, and the bus is free.
  for (const char* kind : {"erased", "foreign", "damaged"}) {
    InProcessSim sim(chassisWith(1, {{"factory", kind}}));
    Bench b(sim.port(), 1);
    ASSERT_EQ(b.identifyResult, 0);
    const Bytes before = sim.cp(1)->working(0);
    EXPECT_EQ(b.settings->restoreFactory(), result::kFactoryUnusable) << kind;
    EXPECT_EQ(sim.cp(1)->working(0), before) << kind;
    EXPECT_TRUE(sim.events(1).empty()) << kind;
    EXPECT_FALSE(b.view.reports.empty()) << kind;
    EXPECT_EQ(sim.busOwner(1), 0) << kind;
  }
}

TEST(SetbenchRestore, HalfWrittenRestoreNeverApplies) {
  InProcessSim sim;
  Bench b(sim.port(), 1);
  ASSERT_EQ(b.identifyResult, 0);
  const Bytes old = bytesOf(b.settings->reference());
  // Every write from the sixth on fails, with 100 as the count, so the restore's copy stops
  // partway through the block.
  sim.addFault(1, {.op = 2, .nth = 6, .count = 100, .code = 5});
  EXPECT_NE(b.settings->restoreFactory(), 0);
  EXPECT_FALSE(b.view.reports.empty());
  EXPECT_EQ(sim.busOwner(1), 0);
  // Only the old block may appear as applied.
  expectOnlyWhole(sim.events(1), {old});
  // A reset now must not apply the half-written image.
  {
    // The simulator's module state is read and changed under the chassis mutex, as the record
    // reads further down also do.
    std::lock_guard lock(sim.chassis().mutex());
    // Forces a reset in the simulator. Whatever it applies must still be the whole old block.
    sim.cp(1)->applyWorking("reset");
  }
  expectOnlyWhole(sim.events(1), {old});
}

TEST(SetbenchRestore, EncoderUpdatesSystemDataAfterReleasingTheBus) {
  InProcessSim sim;
  // Slot 3 holds an MPEG-2 encoder. Its restore ends with an "update" event carrying the factory
  // image and a valid CRC, and with slot 3's bus free.
  Bench b(sim.port(), 3);
  ASSERT_EQ(b.identifyResult, 0);
  ASSERT_EQ(b.settings->restoreFactory(), 0);
  auto ev = sim.events(3);
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back().what, "update");
  EXPECT_TRUE(ev.back().crcOk);
  EXPECT_EQ(ev.back().image, sim::ChannelProcessorUnit::block(sim.cp(3)->committed(1)));
  EXPECT_EQ(sim.busOwner(3), 0);
}

TEST(SetbenchPaired, HalvesAreWrittenCommittedAndReleasedTogether) {
  InProcessSim sim;
  // Slot 6 is the lower input half, so a change must be committed on slot 6 and on its partner,
  // slot 7.
  Bench b(sim.port(), 6);
  ASSERT_EQ(b.identifyResult, 0);
  bindLevel(b);
  // XOR with 4 flips one bit, so the value always differs from the stored byte.
  const int value = b.settings->reference().bytes[300] ^ 4;
  ASSERT_EQ(b.settings->setSelected(levelAt(value)), 0);
  ASSERT_EQ(commits(sim.events(6)), 1);
  ASSERT_EQ(commits(sim.events(7)), 1);
  EXPECT_EQ(sim.events(7).back().image[300], value);
  EXPECT_EQ(sim.busOwner(6), 0);
  EXPECT_EQ(sim.busOwner(7), 0);
  // A failing partner write gives 107 and both buses are released.
  sim.addFault(7, {.op = 2, .nth = 1, .count = 1, .code = 5});
  EXPECT_EQ(b.settings->setSelected(levelAt(value ^ 1)), result::kWriteFailed);
  EXPECT_EQ(sim.busOwner(6), 0);
  EXPECT_EQ(sim.busOwner(7), 0);
  EXPECT_EQ(commits(sim.events(7)), 1);
}

TEST(SetbenchQuarter, QuartersWriteThroughTheFirst) {
  InProcessSim sim;
  // Slot 10 is a quarter module. Access goes through slot 8, where the commit lands and whose bus
  // is released.
  Bench b(sim.port(), 10);
  ASSERT_EQ(b.identifyResult, 0);
  EXPECT_EQ(b.access.slot(), 8);
  bindLevel(b);
  ASSERT_EQ(b.settings->setSelected(levelAt(b.settings->reference().bytes[300] ^ 2)), 0);
  EXPECT_EQ(commits(sim.events(8)), 1);
  EXPECT_EQ(sim.busOwner(8), 0);
}

TEST(SetbenchCommutation, DragRules) {
  // The mode decides which input may sit at which position. The four asserts pin one refused and
  // one accepted pair for each of the two modes.
  EXPECT_FALSE(slotAccepts(CommutationMode::TwoRemux, 0, 3));
  EXPECT_TRUE(slotAccepts(CommutationMode::TwoRemux, 0, 5));
  EXPECT_FALSE(slotAccepts(CommutationMode::FourRemux, 1, 2));
  EXPECT_TRUE(slotAccepts(CommutationMode::FourRemux, 2, 2));
  Commutation c(CommutationMode::TwoRemux);
  // Opening with a word loads its routing before any drag.
  c.open(0x01234567u);
  ASSERT_TRUE(c.drop(6, 2));   // input 2 on B3
  // Dropping an input that already sits elsewhere clears its old position, so position 6 becomes
  // empty and the routing is no longer complete.
  ASSERT_TRUE(c.drop(4, 2));   // then on B1: B3 is cleared
  EXPECT_FALSE(c.inputAt(6));
  EXPECT_FALSE(c.complete());
  c.setDefault();
  EXPECT_EQ(c.word(), kDefaultRouting);
}

TEST(SetbenchCommutation, DefaultThenSetWritesTheWordAndCommitsOnceAfterTheCrc) {
  InProcessSim sim;
  Bench b(sim.port(), 6);
  ASSERT_EQ(b.identifyResult, 0);
  std::uint32_t word = 0;
  // The simulator's slot-6 routing starts as 0x01234567.
  ASSERT_EQ(readRouting(b.access, b.id.units.channelProcessor, word), 0);
  EXPECT_EQ(word, 0x01234567u);
  Commutation c(commutationModeFor(b.id.type.normalized));
  c.open(word);
  c.setDefault();
  // Writes the default word. The explicit release that follows is what makes slot 6's owner 0 at
  // the end.
  ASSERT_EQ(writeRouting(*b.settings, c.word()), 0);
  b.access.releaseBus();
  // Both halves must each commit once. Their images carry the default routing in bytes 941 to 944
  // and hold a valid CRC.
  for (int slot : {6, 7}) {
    auto ev = sim.events(static_cast<std::uint8_t>(slot));
    ASSERT_EQ(commits(ev), 1) << slot;
    const Bytes& img = ev.back().image;
    EXPECT_EQ(Bytes(img.begin() + 941, img.begin() + 945), (Bytes{0x10, 0x32, 0x54, 0x76}));
    EXPECT_TRUE(ev.back().crcOk);
  }
  EXPECT_EQ(sim.busOwner(6), 0);
}

TEST(SetbenchCommutation, FailureBeforeTheCommitAppliesNothing) {
  // A write fault on the first, second or third write request, each in a fresh simulator, must end
  // with no commit.
  for (int nth : {1, 2, 3}) {
    InProcessSim sim;
    Bench b(sim.port(), 1);
    ASSERT_EQ(b.identifyResult, 0);
    const Bytes old = bytesOf(b.settings->reference());
    sim.addFault(1, {.op = 2, .nth = nth, .count = 1, .code = 5});
    EXPECT_NE(writeRouting(*b.settings, kDefaultRouting), 0);
    b.access.releaseBus();
    EXPECT_EQ(commits(sim.events(1)), 0) << nth;
    // The working image was written back: it agrees with the committed one again.
    EXPECT_EQ(sim.cp(1)->working(0), sim.cp(1)->committed(0)) << nth;
    // The session's reference stays the old block.
    EXPECT_EQ(b.settings->reference().bytes, old);
  }
}

TEST(SetbenchDescription, SettingsOnlyAfterThisModulesDescription) {
  // The "short" description override leaves slot 3 without a description the session can use.
  InProcessSim sim(chassisWith(3, {{"description", "short"}}));
  Bench b(sim.port(), 3);
  ASSERT_EQ(b.identifyResult, 0);
  EXPECT_FALSE(b.id.descriptionRead);
  // Without a description, the settings record is refused with kNoDescription, and no "settings"
  // event reaches the module.
  EXPECT_EQ(b.settings->sendSettingsRecord(Bytes(10, 1)), result::kNoDescription);
  for (const auto& e : sim.events(3)) EXPECT_NE(e.what, "settings");
  InProcessSim ok;
  Bench g(ok.port(), 3);
  ASSERT_TRUE(g.id.descriptionRead);
  // Builds the whole settings payload from the module's own records and channels. It is sent to
  // address 3 and logged as "settings".
  const Bytes whole = *settingsPayload(g.id.description, g.id.description.records, g.id.channels);
  EXPECT_EQ(g.settings->sendSettingsRecord(whole), 0);
  auto ev = ok.events(3);
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back().what, "settings");
  EXPECT_EQ(ev.back().address, 3);
}

TEST(SetbenchClose, ReleasesSlotAndPartner) {
  InProcessSim sim;
  Bench b(sim.port(), 7);
  // Taking the bus for slot 7 also takes it for its partner, slot 6. close must free both.
  ASSERT_EQ(b.access.takeBus(), 0);
  EXPECT_NE(sim.busOwner(7), 0);
  EXPECT_NE(sim.busOwner(6), 0);
  b.settings->close();
  EXPECT_EQ(sim.busOwner(6), 0);
  EXPECT_EQ(sim.busOwner(7), 0);
}

// ---- texts ----------------------------------------------------------------------------------

// The texts of the module's statuses exist in Russian only: both interface languages show them.
TEST(SetbenchTexts, WriteErrorsShowTheRussianTextsInBothLanguages) {
  // Each status maps to one fixed text. The English interface gets the same text as the Russian
  // one.
  const struct { int status; const char* text; } cases[] = {
      {3, "Устройство неисправно"},      {4, "Неверен формат команды"},
      {5, "Ошибка при передаче команды"}, {6, "Ошибка порта ввода-вывода"},
      {7, "Команда не выполнена"},       {8, "Конвертер не отвечает на команду"},
      {101, "Команда не выполнена"},     {102, "Устройство не подключено"},
      {103, "Тайм аут чтения данных"},   {-1, "Нарушение параметров INet.Socket error_NCMD_LOGIN_TRY"},
  };
  // Every case is checked in both languages.
  for (UiLanguage lang : {UiLanguage::English, UiLanguage::Russian})
    for (const auto& c : cases) EXPECT_EQ(writeErrorText(c.status, lang), c.text) << c.status;
  // The caption ends with a space, and the comparison keeps it.
  EXPECT_STREQ(kWriteErrorCaption, "Запись установок ");
}

TEST(SetbenchTexts, ModuleCommandStatusesMapToMessages40To48) {
  // Each row is {status, message number, English text}. Statuses 3 and 7 both map to message 40,
  // and the English strings are the catalogue's own, byte for byte.
  const struct { int status; int message; const char* english; } cases[] = {
      {3, 40, "Device broken"},  {4, 41, "Command format fault"}, {5, 43, "Command parametr fault"},
      {101, 42, "Command not make"}, {102, 45, "Device offline"}, {103, 44, "Time out read data"},
      {-1, 48, "Connect error\r\nNessesary reload software"}, {7, 40, "Device broken"},
  };
  MessageCatalogue english(Program::Setbench, UiLanguage::English);
  for (const auto& c : cases) {
    EXPECT_EQ(commandStatusMessage(c.status), c.message) << c.status;
    EXPECT_EQ(english.message(commandStatusMessage(c.status)), c.english) << c.status;
  }
}

TEST(SetbenchTexts, BlockReadFailureTexts) {
  // -1 gives a socket error. kGaveUp gives the terminate text only while terminating, and
  // otherwise a timeout. The other failing statuses shown also read as a timeout, while 102 and 0
  // give an empty text.
  const struct { int status; bool terminating; const char* text; } cases[] = {
      {-1, false, "Socket error"}, {result::kGaveUp, true, "Application terminate"},
      {result::kGaveUp, false, "Timeout error"}, {3, false, "Timeout error"}, {5, false, "Timeout error"},
      {result::kShortReply, false, "Timeout error"}, {102, false, ""}, {0, false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(blockReadText(c.status, c.terminating), c.text) << c.status;
}

// A view that keeps the questions asked.
struct AskingView : RecordingView {
  std::vector<std::pair<std::string, std::string>> asked;
  // Records each question before returning the preset answer, so callers can check the caption,
  // the text and the order of the questions.
  bool confirm(const std::string& caption, const std::string& text) override {
    asked.emplace_back(caption, text);
    return answer;
  }
};

// The questions, the "no change" warning and the restore status come from the catalogue in the
// interface language.
TEST(SetbenchTexts, TransactionsAskAndSayInTheInterfaceLanguage) {
  // One row per interface language: the caption, the two questions, the restore status and the "no
  // change" warning.
  const struct { UiLanguage lang; const char* caption; const char* set; const char* restore; const char* status;
                 const char* none; } cases[] = {
      {UiLanguage::English, "Change setting", "You want to set new value.Confirm?",
       "You want to restore settings by factory.Confirm?", "Restore factory settings", "No setting changes"},
      {UiLanguage::Russian, "Изменение настроек", "Вы хотите установить новые значения.Подтвердить?",
       "Вы хотите восстановить заводские настройки.Подтвердить?", "Восстановление заводских настроек",
       "Нет изменений в настройках"},
  };
  for (const auto& c : cases) {
    InProcessSim sim;
    Bench b(sim.port(), 1);
    ASSERT_EQ(b.identifyResult, 0);
    // The session is built directly on its own view, so every confirm call is captured. The timing
    // is shortened to 10 ms.
    AskingView view;
    view.answer = false;
    SettingsSession s(b.access, b.id, view, SettingsTiming{.afterWriteMs = 10, .verifyPauseMs = 10}, c.lang);
    // readSettings must come first, because the reference block and the snapshot below are taken
    // from it.
    ASSERT_EQ(s.readSettings(), 0);
    s.setBindings({{.kind = ControlKind::Track, .number = 2, .offset = 300, .width = 1}});
    s.setReferenceSnapshot(levelAt(s.reference().bytes[300]));
    // With no change, nothing is asked. The report's text is the warning in the session's
    // language.
    EXPECT_EQ(s.setSelected(levelAt(s.reference().bytes[300])), 0);
    ASSERT_FALSE(view.reports.empty());
    EXPECT_EQ(view.reports.back(), std::make_tuple(2, std::string(c.caption), std::string(c.none)));
    // A real change asks the set question. The answer "No" still returns 0 and writes nothing.
    EXPECT_EQ(s.setSelected(levelAt(s.reference().bytes[300] ^ 1)), 0);
    view.answer = true;
    EXPECT_EQ(s.restoreFactory(), 0);
    // Exactly two questions were asked: the set question, then the restore question.
    ASSERT_EQ(view.asked.size(), 2u);
    EXPECT_EQ(view.asked[0], std::make_pair(std::string(c.caption), std::string(c.set)));
    EXPECT_EQ(view.asked[1], std::make_pair(std::string(c.caption), std::string(c.restore)));
    EXPECT_TRUE(std::find(view.statuses.begin(), view.statuses.end(), c.status) != view.statuses.end());
    EXPECT_EQ(commits(sim.events(1)), 0);  // the restore copies without a commit; "No" wrote nothing
  }
}

// A failed block read says why in the status panel and leaves its status for the window.
TEST(SetbenchRead, FailedBlockReadSaysWhy) {
  InProcessSim sim;
  Bench b(sim.port(), 1);
  ASSERT_EQ(b.identifyResult, 0);
  // One read fault, code 5, makes readSettings fail. The status panel shows "Timeout error" and
  // the failing status is kept in lastReadStatus.
  sim.addFault(1, {.op = 1, .nth = 1, .count = 1, .code = 5});
  EXPECT_NE(b.settings->readSettings(), 0);
  EXPECT_NE(b.settings->lastReadStatus(), 0);
  ASSERT_FALSE(b.view.statuses.empty());
  EXPECT_EQ(b.view.statuses.back(), "Timeout error");
  // The fault is spent, so the next read succeeds and lastReadStatus returns to 0.
  EXPECT_EQ(b.settings->readSettings(), 0);
  EXPECT_EQ(b.settings->lastReadStatus(), 0);
}

// The pauses the polls ask for, with the protocol's own timing: the operation state (0x20) every
// 200 ms, the unit status after a commit every 300 ms.
TEST(SetbenchPolling, OperationStateEvery200UnitStatusEvery300) {
  sim::FaultPlan plan;
  std::string error;
  ASSERT_TRUE(plan.addResult("NCMD_STATUS_GET:1:3", error)) << error;  // result 1: Setbench's busy
  // update_ms 0 and busy_polls 2 configure slot 3's simulated timing and busy answers.
  InProcessSim sim(chassisWith(3, {{"update_ms", 0}, {"busy_polls", 2}}), plan);
  Bench b(sim.port(), 3);
  ASSERT_EQ(b.identifyResult, 0);
  // Resets the access timing to its defaults, so that the protocol's own poll pauses are what gets
  // measured.
  b.access.timing() = AccessTiming{};
  // delayedMilliseconds is read before and after each call, and the difference is the pause the
  // call asked for.
  std::int64_t asked = delayedMilliseconds();
  ASSERT_EQ(b.access.updateSystemData(0x3), 0);  // three busy answers to 0x20, then done
  // Three busy answers at 200 ms each give 600 ms.
  EXPECT_EQ(delayedMilliseconds() - asked, 3 * 200);
  asked = delayedMilliseconds();
  ASSERT_EQ(b.access.commitBank(b.id.units.channelProcessor, 0), 0);  // two busy status answers
  // Two busy status answers at 300 ms each also give 600 ms.
  EXPECT_EQ(delayedMilliseconds() - asked, 2 * 300);
  b.access.releaseBus();
}

// The simulated modules refuse what breaks their module's promises: the request is answered as a
// parameter fault (a module command, status 5) or a wrong command (0x23, 0x24: Setbench's status
// 4), nothing of it is applied, and the applied log names the breach.
TEST(SimulatorOracle, BreachesAreRefusedNamedAndNotApplied) {
  // Narrows each int to one byte, so payloads can be written as plain integer lists.
  auto bytes = [](std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    return b;
  };
  // A 123-byte buffer whose first byte is 122.
  Bytes write122(123, 0);
  write122[0] = 122;
  // Each row names the breach, the slot, the link command, its raw payload, the status expected
  // back, and a fragment the refusal reason must contain.
  const struct {
    const char* what;
    int slot;
    std::uint8_t command;
    Bytes payload;  // of the link command
    int status;
    const char* reason;
  } cases[] = {
      {"write of 122 bytes", 1, NCMD_MODULE_CMD, [&] { Bytes p = bytes({32, 2, 0, 1, 0}); p.insert(p.end(), write122.begin(), write122.end()); return p; }(), 5, "WriteMemory"},
      {"read of 123 bytes", 1, NCMD_MODULE_CMD, bytes({32, 1, 0, 0, 0, 123}), 5, "ReadMemory"},
      {"write into the factory bank", 1, NCMD_MODULE_CMD, bytes({32, 2, 0, 0, 0x80, 1, 7}), 5, "factory bank"},
      {"commit with bank value 1", 1, NCMD_MODULE_CMD, bytes({32, 3, 1, 0, 0}), 5, "CommitBank"},
      {"commit with bank value 2 on layout A", 3, NCMD_MODULE_CMD, bytes({32, 3, 2, 0, 0}), 5, "layout B"},
      {"modulation with another symbol rate", 17, NCMD_MODULE_CMD, bytes({0xFE, 1, 0, 0, 0, 0x1A, 0x1B, 0, 3, 0, 0, 0, 0}), 5, "symbol-rate word"},
      {"modulation with padding", 17, NCMD_MODULE_CMD, bytes({0xFE, 1, 0, 0, 0, 0xDB, 0x1A, 0, 3, 0, 0, 1, 0}), 5, "padding"},
      {"IF with a foreign clock profile", 17, NCMD_MODULE_CMD,
       bytes({0xFE, 4, 0, 0, 0, 0, 10, 0x67, 0xB5, 0x18, 0x38, 0x00, 0x63, 0x5B, 0x06, 0x00, 0x86, 0, 0, 0}), 5, "clock profile"},
      {"IF with padding", 17, NCMD_MODULE_CMD,
       bytes({0xFE, 4, 0, 0, 0, 0, 10, 0x67, 0xB5, 0x08, 0x38, 0x00, 0x63, 0xB4, 0xB5, 0x00, 0x88, 0, 9, 0}), 5, "padding"},
      {"output off with a level", 17, NCMD_MODULE_CMD, bytes({0xFE, 8, 0, 0x55, 0, 0, 0, 0}), 5, "switched off"},
      {"current modulation with data", 17, NCMD_MODULE_CMD, bytes({0xFE, 0, 0, 0, 0, 1}), 5, "none"},
      {"kind-13 query in three bytes", 18, NCMD_MODULE_CMD, bytes({48, 1, 0}), 5, "2 bytes"},
      {"kind-6 query in two bytes", 17, NCMD_MODULE_CMD, bytes({48, 5}), 5, "3 bytes"},
      {"0x24 with a mask of one channel on two", 3, NCMD_SYSDATA_UPDATE, bytes({6, 0, 1, 0, 0, 0}), 4, "channel mask"},
      {"AVC 0x23 with a header byte set", 4, NCMD_SETTINGS_SET, bytes({10, 0, 3, 2, 0, 1, 0, 0, 0, 0}), 4, "header byte 5"},
  };
  // Each case uses a fresh simulator. The log length and the working image (when the slot has a
  // channel processor) are taken first, so nothing from the refused request can hide among earlier
  // events.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InProcessSim sim;
    Bench b(sim.port(), c.slot);
    ASSERT_EQ(b.identifyResult, 0);
    const auto slot = static_cast<std::uint8_t>(c.slot);
    const std::size_t before = sim.events(slot).size();
    const Bytes image = sim.cp(slot) ? sim.cp(slot)->working(0) : Bytes{};
    ASSERT_EQ(b.access.takeBus(), 0);
    // The raw payload goes straight through the link while this side holds the bus.
    LinkResult r = b.link.exchange(c.command, slot, c.payload);
    EXPECT_EQ(r.status, c.status);
    const auto events = sim.events(slot);
    // Exactly one new entry is logged, a "refused" entry that names the breach.
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().what, "refused");
    EXPECT_NE(events.back().reason.find(c.reason), std::string::npos) << events.back().reason;
    // The working image must be unchanged. Slots without a channel processor have no image to
    // compare.
    if (sim.cp(slot)) EXPECT_EQ(sim.cp(slot)->working(0), image);
    b.access.releaseBus();
  }
}

// 0x23 of an MPEG-2 encoder with one field out of its range: refused, named, and the module keeps
// the records it had.
TEST(SimulatorOracle, Mpeg2RecordFieldOutOfRangeIsRefused) {
  const struct {
    std::size_t offset;
    int value;
    bool wide;
  } fields[] = {{132, 0, false}, {129, 3, false}, {155, 4, false}, {145, 8192, true}, {143, 30000, true}};
  for (const auto& f : fields) {
    SCOPED_TRACE(f.offset);
    InProcessSim sim;
    Bench b(sim.port(), 3);
    ASSERT_EQ(b.identifyResult, 0);
    Bytes description;
    // The description is read so that its bytes 3 and 4 can be copied into the settings header.
    ASSERT_EQ(b.access.readDescriptionPayload(description), 0);
    // Snapshots the records the simulated board holds, under the chassis mutex.
    const auto held = [&] {
      std::lock_guard lock(sim.chassis().mutex());
      return sim.board(3)->records()->records();
    };
    const auto before = held();
    // The module's own records sent back, with one field changed.
    Bytes payload(10, 0);
    payload[0] = 10;
    payload[2] = description[3];
    payload[3] = description[4];
    for (Bytes r : before) {
      // The payload is still exactly the header only before the first record is added. So only the
      // first record gets the bad field, and the others go back unchanged.
      if (payload.size() == 10) {
        if (f.wide) writeLe16(r, f.offset, static_cast<std::uint16_t>(f.value));
        else r[f.offset] = static_cast<std::uint8_t>(f.value);
      }
      payload.insert(payload.end(), r.begin(), r.end());
    }
    LinkResult r = b.link.exchange(NCMD_SETTINGS_SET, 3, payload);
    // The module must answer kWrongFormat. The reason must name "byte" and the offset, and the
    // held records must be unchanged.
    EXPECT_EQ(r.status, link_status::kWrongFormat);
    const auto events = sim.events(3);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().what, "refused");
    EXPECT_NE(events.back().reason.find("byte " + std::to_string(f.offset)), std::string::npos) << events.back().reason;
    EXPECT_EQ(held(), before);
  }
}

}  // namespace
}  // namespace orv::setbench::test
