/*
 * Walks raw deflate streams without inflating them, and splices a finished stream so that another
 * can follow it. WalkDeflate reads each block header through BitReader, builds Decoder tables for
 * the fixed codes or for the dynamic ones (ReadDynamicCodes), and passes over every symbol with
 * SkipSymbols until the final block ends. It records that block's header bit and its end bit.
 * AppendNonFinal uses those two positions to clear the final flag and to add an empty stored
 * block, so the spliced output ends on a byte boundary. Every malformed case goes through
 * Malformed, which throws std::runtime_error.
 */
#include "DeflateJoin.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace authoring {

namespace {

[[noreturn]] void Malformed(const char* what) {
  throw std::runtime_error(std::string("malformed deflate stream: ") + what);
}

// Bits in deflate order (least significant first), with every read checked
// against the end of the data.
class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // The next n bits (n <= 24) without taking them; bits past the end read
  // as zero, and Skip refuses to take them.
  std::uint32_t Peek(int n) const {
    // The bit position is split into a byte and a shift: at pos_ 13 the four bytes from byte 1
    // form a little-endian word, which is then shifted right by 5. Within the last three bytes,
    // only the bytes that exist are ORed in, so the missing high bits stay zero.
    const std::size_t byte = static_cast<std::size_t>(pos_ >> 3);
    std::uint32_t word = 0;
    if (byte + 4 <= size_) {
      std::memcpy(&word, data_ + byte, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      word = __builtin_bswap32(word);
#endif
    } else {
      for (std::size_t i = 0; byte + i < size_; ++i)
        word |= static_cast<std::uint32_t>(data_[byte + i]) << (8 * i);
    }
    // The word is shifted by at most 7, so at most 7 + 24 = 31 of its bits are used.
    return (word >> (pos_ & 7)) & ((1u << n) - 1);
  }

  void Skip(int n) {
    pos_ += static_cast<std::uint64_t>(n);
    // Moving onto the bits that Peek reads as zero past the end is what makes a truncated stream
    // fail. Position may reach exactly size * 8, the end of the data.
    if (pos_ > static_cast<std::uint64_t>(size_) * 8) Malformed("it ends too early");
  }

  std::uint32_t Take(int n) {
    const std::uint32_t v = Peek(n);
    Skip(n);
    return v;
  }

  // Skips 0 bits when already aligned, and otherwise the 1 to 7 bits that remain in the current
  // byte.
  void ToByteBoundary() { Skip(static_cast<int>((8 - (pos_ & 7)) & 7)); }
  std::uint64_t Position() const { return pos_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::uint64_t pos_ = 0;
};

constexpr int kMaxCodeLength = 15;

// A canonical Huffman code as one table indexed by the next maxLength bits:
// each entry is symbol << 4 | code length, 0 where no code leads.
class Decoder {
 public:
  // Lengths must be 0 to kMaxCodeLength, since they index perLength. Unused symbols (length 0) are
  // counted and then dropped.
  void Build(const std::uint8_t* lengths, int count) {
    int perLength[kMaxCodeLength + 1] = {};
    for (int s = 0; s < count; ++s) ++perLength[lengths[s]];
    perLength[0] = 0;
    maxLength_ = 0;
    // left doubles at each length and loses the codes used there. Below zero, the code is
    // over-subscribed. Left over at the end, the code is incomplete, which is accepted: those
    // table entries stay 0 and fail in Decode.
    int left = 1;  // codes still free at the current length
    for (int len = 1; len <= kMaxCodeLength; ++len) {
      left = 2 * left - perLength[len];
      if (left < 0) Malformed("an over-subscribed code");
      if (perLength[len]) maxLength_ = len;
    }
    // next[len] is the first canonical code of each length. For lengths {1, 2, 2}, next[2] = (0 +
    // 1) << 1 = 2, so the symbols get codes 0, 10 and 11.
    int next[kMaxCodeLength + 2] = {};
    for (int len = 1; len <= kMaxCodeLength; ++len)
      next[len + 1] = (next[len] + perLength[len]) << 1;
    table_.assign(std::size_t{1} << maxLength_, 0);
    for (int s = 0; s < count; ++s) {
      const int len = lengths[s];
      if (len == 0) continue;
      const unsigned code = static_cast<unsigned>(next[len]++);
      unsigned reversed = 0;
      // Deflate sends Huffman codes most significant bit first, but the reader takes bits least
      // significant first, so each code is reversed to index the table. In the example, 10 becomes
      // index 1.
      for (int i = 0; i < len; ++i) reversed |= ((code >> i) & 1u) << (len - 1 - i);
      const auto entry = static_cast<std::uint16_t>(s << 4 | len);
      // Bits above the code's length belong to the symbols that follow, so the entry fills every
      // index that shares the low len bits. A 1-bit code 0 with maxLength_ 2 fills indices 0 and
      // 2.
      for (std::size_t i = reversed; i < table_.size(); i += std::size_t{1} << len)
        table_[i] = entry;
    }
  }

  int Decode(BitReader& in) const {
    const std::uint16_t entry = table_[in.Peek(maxLength_)];
    // An entry is never 0 for a real symbol, because its length is at least 1. With no codes at
    // all, maxLength_ is 0 and the single entry 0 rejects any decode.
    if (entry == 0) Malformed("a code that no symbol has");
    in.Skip(entry & 15);
    return entry >> 4;
  }

 private:
  std::vector<std::uint16_t> table_;
  int maxLength_ = 0;
};

constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Only the code and the extra bits are consumed. Lengths and distances are not checked against any
// window, since nothing is produced.
void SkipSymbols(BitReader& in, const Decoder& literals, const Decoder& distances) {
  for (;;) {
    const int symbol = literals.Decode(in);
    if (symbol < 256) continue;
    if (symbol == 256) return;
    // Symbols 286 and 287 exist in the fixed code but are not valid lengths. The same holds for
    // distance symbols 30 and 31.
    if (symbol > 285) Malformed("a length symbol out of range");
    in.Skip(kLengthExtra[symbol - 257]);
    const int distance = distances.Decode(in);
    if (distance > 29) Malformed("a distance symbol out of range");
    in.Skip(kDistanceExtra[distance]);
  }
}

void ReadDynamicCodes(BitReader& in, Decoder& literals, Decoder& distances) {
  const int literalCount = static_cast<int>(in.Take(5)) + 257;
  const int distanceCount = static_cast<int>(in.Take(5)) + 1;
  const int lengthCodeCount = static_cast<int>(in.Take(4)) + 4;
  // Checked before any Build, so lengths of 286 + 30 entries always suffices.
  if (literalCount > 286 || distanceCount > 30) Malformed("too many codes");
  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                              11, 4,  12, 3, 13, 2, 14, 1, 15};
  std::uint8_t lengthCodes[19] = {};
  for (int i = 0; i < lengthCodeCount; ++i)
    lengthCodes[kOrder[i]] = static_cast<std::uint8_t>(in.Take(3));
  Decoder lengthDecoder;
  lengthDecoder.Build(lengthCodes, 19);

  // One array for both codes, because a repeat may run from the literal lengths into the distance
  // lengths.
  std::uint8_t lengths[286 + 30];
  const int total = literalCount + distanceCount;
  for (int n = 0; n < total;) {
    const int symbol = lengthDecoder.Decode(in);
    if (symbol < 16) {
      lengths[n++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t value = 0;
    int repeat;
    if (symbol == 16) {
      // Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros, and 18 writes
      // 11 to 138 zeros.
      if (n == 0) Malformed("a repeat with nothing before it");
      value = lengths[n - 1];
      repeat = 3 + static_cast<int>(in.Take(2));
    } else if (symbol == 17) {
      repeat = 3 + static_cast<int>(in.Take(3));
    } else {
      repeat = 11 + static_cast<int>(in.Take(7));
    }
    if (n + repeat > total) Malformed("code lengths run past their count");
    std::fill(lengths + n, lengths + n + repeat, value);
    n += repeat;
  }
  // Without a code for symbol 256, no block could ever end.
  if (lengths[256] == 0) Malformed("no end-of-block code");
  literals.Build(lengths, literalCount);
  distances.Build(lengths + literalCount, distanceCount);
}

}  // namespace

DeflateEnd WalkDeflate(const std::uint8_t* data, std::size_t size) {
  BitReader in(data, size);
  Decoder literals, distances;
  // The fixed tables are built on the first fixed block and kept for later ones. The dynamic
  // decoders are rebuilt for each dynamic block.
  Decoder fixedLiterals, fixedDistances;
  bool fixedBuilt = false;
  for (;;) {
    const std::uint64_t header = in.Position();
    const bool final = in.Take(1) != 0;
    switch (in.Take(2)) {
      case 0: {  // stored
        in.ToByteBoundary();
        const std::uint32_t len = in.Take(16);
        const std::uint32_t nlen = in.Take(16);
        if ((len ^ nlen) != 0xFFFF) Malformed("a stored length that its complement denies");
        // Each step goes through Skip, so a stored length that runs past the data fails at the
        // step that crosses the end.
        for (std::uint32_t left = len; left > 0;) {
          const int step = static_cast<int>(std::min<std::uint32_t>(left, 2048));
          in.Skip(step * 8);
          left -= static_cast<std::uint32_t>(step);
        }
        break;
      }
      case 1: {  // fixed codes
        if (!fixedBuilt) {
          std::uint8_t lengths[288];
          std::fill(lengths, lengths + 144, 8);
          std::fill(lengths + 144, lengths + 256, 9);
          std::fill(lengths + 256, lengths + 280, 7);
          std::fill(lengths + 280, lengths + 288, 8);
          fixedLiterals.Build(lengths, 288);
          std::fill(lengths, lengths + 30, 5);
          fixedDistances.Build(lengths, 30);
          fixedBuilt = true;
        }
        SkipSymbols(in, fixedLiterals, fixedDistances);
        break;
      }
      case 2:
        ReadDynamicCodes(in, literals, distances);
        SkipSymbols(in, literals, distances);
        break;
      default: Malformed("a block of the reserved type");
    }
    // header is the position of the final block's first bit, which is the flag that AppendNonFinal
    // clears.
    if (final) return DeflateEnd{header, in.Position()};
  }
}

void AppendNonFinal(std::vector<std::uint8_t>& out, const std::uint8_t* part, std::size_t size) {
  const DeflateEnd end = WalkDeflate(part, size);
  // The final block, then the three header bits of an empty stored block
  // (not final, type 0: all zero) and zero bits up to the next byte.
  const std::size_t keep = static_cast<std::size_t>((end.endBit + 3 + 7) / 8);
  const std::size_t start = out.size();
  // keep covers the final block plus the 3 header bits, rounded up to a byte. With endBit 21, keep
  // is 3 and bits 21 to 23 hold the header. With endBit 16, keep is 3 and byte 2 becomes header
  // plus padding. When keep exceeds the part's size, the resize pads with zeros.
  out.insert(out.end(), part, part + std::min(keep, size));
  out.resize(start + keep, 0);
  std::uint8_t* bytes = out.data() + start;
  // Clearing the final flag lets a stream that follows be read as a continuation.
  bytes[end.finalHeaderBit >> 3] &= static_cast<std::uint8_t>(~(1u << (end.finalHeaderBit & 7)));
  const std::size_t endByte = static_cast<std::size_t>(end.endBit >> 3);
  if (endByte < keep) {
    // Keeps the bits below endBit and zeroes the rest, which become the stored block's all-zero
    // header and padding.
    bytes[endByte] &= static_cast<std::uint8_t>((1u << (end.endBit & 7)) - 1);
    std::fill(bytes + endByte + 1, bytes + keep, 0);
  }
  // The stored block's LEN 0 and NLEN 0xFFFF.
  out.insert(out.end(), {0x00, 0x00, 0xFF, 0xFF});
}

}  // namespace authoring
