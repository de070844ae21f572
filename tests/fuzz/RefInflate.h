// A reference for the inflate driver, kept plain: all the input in one
// piece, zlib driven as the format asks (Z_FINISH once the input is used
// up, 64 KiB of output per call, a failed call hands out nothing), and the
// sink's limits applied to the chunks afterwards.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace fuzzcheck {

struct RefInflate {
  enum Outcome { End, DataError, NeedDict, InputEnded };
  Outcome outcome = InputEnded;
  std::vector<std::uint8_t> out;    // what the successful calls handed out
  std::vector<std::size_t> chunks;  // their sizes, in order (no empty ones)
};

inline RefInflate Inflate(const std::uint8_t* in, std::size_t n) {
  RefInflate r;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) std::abort();
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(n);
  std::vector<std::uint8_t> chunk(65536);
  for (;;) {
    z.next_out = chunk.data();
    z.avail_out = 65536;
    const int rc = inflate(&z, z.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH);
    const std::size_t produced = 65536 - z.avail_out;
    if (rc == Z_OK || rc == Z_STREAM_END) {
      if (produced) {
        r.out.insert(r.out.end(), chunk.begin(),
                     chunk.begin() + static_cast<std::ptrdiff_t>(produced));
        r.chunks.push_back(produced);
      }
      if (rc == Z_OK) continue;
      r.outcome = RefInflate::End;
    } else if (rc == Z_DATA_ERROR) {
      r.outcome = RefInflate::DataError;
    } else if (rc == Z_NEED_DICT) {
      r.outcome = RefInflate::NeedDict;
    } else if (rc == Z_BUF_ERROR) {
      r.outcome = RefInflate::InputEnded;
    } else {
      std::abort();  // memory or a stream error: not the data's doing
    }
    break;
  }
  inflateEnd(&z);
  return r;
}

// What the driver must end in once the sink's limits apply to the chunks.
struct RefDelivery {
  enum Kind { True, False, Data, Internal, Io } kind = True;
  int code = 0;
  std::size_t written = 0;  // bytes of out that reach the sink
};

// sinkSize -1: no limit. disk: a file sink whose writes fail (system code
// 112) past this many bytes.
inline RefDelivery Deliver(const RefInflate& r, std::int64_t sinkSize,
                           std::optional<std::uint64_t> disk = std::nullopt) {
  RefDelivery d;
  std::int64_t left = sinkSize;
  for (std::size_t c : r.chunks) {
    const std::size_t n =
        left == -1 || static_cast<std::int64_t>(c) <= left ? c : static_cast<std::size_t>(left);
    if (n > 0) {
      if (disk && d.written + n > *disk) {
        d.kind = RefDelivery::Io;
        d.code = 112;
        return d;
      }
      d.written += n;
      if (left != -1) left -= static_cast<std::int64_t>(n);
    }
    if (n < c) {
      d.kind = RefDelivery::False;
      return d;
    }
  }
  switch (r.outcome) {
    case RefInflate::End: d.kind = RefDelivery::True; break;
    case RefInflate::DataError: d.kind = RefDelivery::Data; break;
    case RefInflate::NeedDict:
      d.kind = RefDelivery::Internal;
      d.code = Z_NEED_DICT;
      break;
    case RefInflate::InputEnded:
      d.kind = RefDelivery::Internal;
      d.code = Z_BUF_ERROR;
      break;
  }
  return d;
}

}  // namespace fuzzcheck
