/*
 * Checks the wire form of a LinkFrame byte by byte, that parseHeader needs the twelve bytes before
 * the body and reads the body length from them, and the one-line hex trace text for each
 * direction.
 */
#include <gtest/gtest.h>

#include "frame/debug_output.h"
#include "frame/link_frame.h"

namespace {

TEST(LinkFrameLayout, HeaderFieldsOnTheWire) {
  const std::uint8_t body[] = {0xAA, 0xBB};
  orv::Bytes wire = orv::LinkFrame(orv::NCMD_MODULE_CMD, 3, body, orv::kMuxdeskTag).encode();
  const orv::Bytes expected{0xE4, 0xA5, 0x5A, 0xE2, 0x83, 0x03, 0x02, 0x00, 0x66, 0x66, 0x66, 0x66, 0xAA, 0xBB};
  EXPECT_EQ(wire, expected);
  auto header = orv::parseHeader(wire);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->length, 2);
  EXPECT_FALSE(orv::parseHeader(orv::ByteView(wire).first(11)).has_value());
}

TEST(TraceFrame, HexTextPerDirection) {
  const std::uint8_t bytes[] = {0x00, 0x0F, 0xA5};
  EXPECT_EQ(orv::traceText(bytes, orv::TraceDirection::Send), "Send    data : 00 0F A5");
  EXPECT_EQ(orv::traceText(bytes, orv::TraceDirection::Receive), "Receive data : 00 0F A5");
  // An empty span leaves no trailing blank after the colon.
  EXPECT_EQ(orv::traceText({}, orv::TraceDirection::Receive), "Receive data :");
}

}  // namespace
