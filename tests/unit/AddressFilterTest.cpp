// The x86-64 address filter: what it converts, and that the reader, undoing
// it piece by piece, gets every byte back whatever the pieces.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "folder/AddressFilter.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using folder::AddressFilter;

Bytes Encoded(Bytes data) {
  AddressFilter f(AddressFilter::Direction::kEncode);
  EXPECT_EQ(f.Run(data.data(), data.size(), true), data.size());
  return data;
}

// Undone as the reader does: pieces of the given sizes, the bytes not yet
// done carried to the front of the next.
Bytes DecodedInPieces(const Bytes& encoded, const std::vector<std::size_t>& pieces) {
  AddressFilter f(AddressFilter::Direction::kDecode);
  Bytes out, buffer;
  std::size_t at = 0;
  for (std::size_t k = 0;; ++k) {
    const std::size_t take =
        std::min(pieces.empty() ? encoded.size() : pieces[k % pieces.size()], encoded.size() - at);
    buffer.insert(buffer.end(), encoded.begin() + static_cast<std::ptrdiff_t>(at),
                  encoded.begin() + static_cast<std::ptrdiff_t>(at + take));
    at += take;
    const bool last = at == encoded.size();
    const std::size_t done = f.Run(buffer.data(), buffer.size(), last);
    EXPECT_LE(buffer.size() - done, last ? 0 : folder::kAddressFilterCarry);
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(done));
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(done));
    if (last) return out;
  }
}

TEST(AddressFilter, ConvertsNearCallsAndRipOperandsOnly) {
  struct Row {
    const char* what;
    Bytes in, out;
  };
  const Row rows[] = {
      {"a call: target + end of the instruction",
       {0x90, 0xE8, 0x10, 0x00, 0x00, 0x00},
       {0x90, 0xE8, 0x16, 0x00, 0x00, 0x00}},
      {"a call backwards",
       {0x90, 0xE8, 0xF0, 0xFF, 0xFF, 0xFF},
       {0x90, 0xE8, 0xF6, 0xFF, 0xFF, 0xFF}},
      {"a call far away: left as it is (data, most likely)",
       {0xE8, 0x00, 0x00, 0x00, 0x12},
       {0xE8, 0x00, 0x00, 0x00, 0x12}},
      {"mov rax, [rip+0x100]",
       {0x48, 0x8B, 0x05, 0x00, 0x01, 0x00, 0x00},
       {0x48, 0x8B, 0x05, 0x07, 0x01, 0x00, 0x00}},
      {"movups xmm0, [rip+0x20]",
       {0x0F, 0x10, 0x05, 0x20, 0x00, 0x00, 0x00},
       {0x0F, 0x10, 0x05, 0x27, 0x00, 0x00, 0x00}},
      {"mov rax, [rbp+8]: no RIP operand",
       {0x48, 0x8B, 0x45, 0x08, 0x00, 0x00, 0x00},
       {0x48, 0x8B, 0x45, 0x08, 0x00, 0x00, 0x00}},
      {"jne rel32: local branches stay relative",
       {0x0F, 0x85, 0x10, 0x00, 0x00, 0x00, 0x90},
       {0x0F, 0x85, 0x10, 0x00, 0x00, 0x00, 0x90}},
      {"jmp rel32 stays relative too",
       {0xE9, 0x10, 0x00, 0x00, 0x00},
       {0xE9, 0x10, 0x00, 0x00, 0x00}},
      // 0F at 0 looks at bytes 1 and 2: the call at 1 may not change byte
      // 2, or the reader would decide on other bytes than the writer did.
      {"a call whose field an earlier decision looked at",
       {0x0F, 0xE8, 0xC0, 0x00, 0x00, 0x00, 0x90},
       {0x0F, 0xE8, 0xC0, 0x00, 0x00, 0x00, 0x90}},
      {"a call cut by the block's end",
       {0x90, 0xE8, 0x10, 0x00, 0x00},
       {0x90, 0xE8, 0x10, 0x00, 0x00}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Encoded(r.in), r.out) << r.what;
    EXPECT_EQ(DecodedInPieces(r.out, {}), r.in) << r.what;
  }
}

// Buffers of the bytes that make the forms, in every mix: whatever the
// writer converted, the reader gets back, in whole or in pieces of any size.
TEST(AddressFilter, EveryMixOfTheFormsComesBackWhateverThePieces) {
  const std::uint8_t alphabet[] = {0x0F, 0xE8, 0x05, 0x8B, 0x48, 0x00, 0xFF, 0x15, 0x10, 0x85};
  std::mt19937 random(12345);
  for (int round = 0; round < 20000; ++round) {
    Bytes data(random() % 80);
    for (auto& b : data) b = alphabet[random() % sizeof alphabet];
    const Bytes encoded = Encoded(data);
    const std::size_t piece = 1 + random() % 20;
    ASSERT_EQ(DecodedInPieces(encoded, {piece}), data) << "round " << round;
    ASSERT_EQ(DecodedInPieces(encoded, {}), data) << "round " << round;
  }
}

// Offsets past 16 MiB wrap within 25 bits: still undone exactly.
TEST(AddressFilter, LargeBlocksComeBack) {
  Bytes data(40u << 20);
  std::mt19937 random(7);
  for (std::size_t i = 0; i + 16 < data.size(); i += 1 + random() % 64) {
    const std::uint8_t call[] = {0xE8, static_cast<std::uint8_t>(random()), 0x10, 0x00, 0x00};
    std::copy(std::begin(call), std::end(call), data.begin() + static_cast<std::ptrdiff_t>(i));
  }
  const Bytes encoded = Encoded(data);
  EXPECT_NE(encoded, data);
  EXPECT_EQ(DecodedInPieces(encoded, {65536, 65528, 7}), data);
}

}  // namespace
