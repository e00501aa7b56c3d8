#include "storage/compression/Compression.h"

#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"
#include "storage/compression/PpmdModel.h"

namespace {

constexpr unsigned kVariantG = 'G' - 'A';
// The most model memory a parameter word can name (8 bits of MB - 1).
constexpr unsigned kMaxMemoryMB = 256;

// A failed step inside the routines; turned into false at their boundary.
class ECompressionFailure : public Exception {
public:
  using Exception::Exception;
};

std::uint32_t ParamWord(unsigned order, unsigned memoryMB) {
  return (order - 1) | ((memoryMB - 1) << 4) | (kVariantG << 12);
}

void* AllocZeroed(std::size_t size) {
  void* p = std::calloc(size ? size : 1, 1);
  if (!p) throw ECompressionFailure("out of memory");
  return p;
}

std::size_t RoundUp256(std::size_t n) { return (n + 255) / 256 * 256; }

// ---- zlib -------------------------------------------------------------------------------

void DeflateFastest(const std::uint8_t* in, int inSize, void*& outBuf, int& outSize) {
  std::size_t cap = RoundUp256(static_cast<std::size_t>(inSize) + inSize / 10 + 12);
  outBuf = std::malloc(cap);
  if (!outBuf) throw ECompressionFailure("out of memory");
  z_stream zs{};
  if (deflateInit(&zs, 1) != Z_OK) throw ECompressionFailure("error");
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = static_cast<uInt>(inSize);
  int rc;
  for (;;) {
    zs.next_out = static_cast<Bytef*>(outBuf) + zs.total_out;
    zs.avail_out = static_cast<uInt>(cap - zs.total_out);
    rc = deflate(&zs, Z_FINISH);
    if (rc == Z_STREAM_END || rc < 0) break;
    // deflate needs room: grow the block by 256 bytes.
    void* grown = std::realloc(outBuf, cap + 256);
    if (!grown) {
      rc = Z_MEM_ERROR;
      break;
    }
    outBuf = grown;
    cap += 256;
  }
  std::size_t produced = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw ECompressionFailure("error");
  if (produced > static_cast<std::size_t>(INT_MAX)) throw ECompressionFailure("result too large");
  if (void* cut = std::realloc(outBuf, produced ? produced : 1)) outBuf = cut;
  outSize = static_cast<int>(produced);
}

// Inflates into a block of exactly the expected size; a stream that needs more fails.
void InflateBounded(const std::uint8_t* in, int inSize, void*& outBuf, int& outSize) {
  std::size_t expected = static_cast<std::size_t>(outSize);
  outBuf = AllocZeroed(expected);
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw ECompressionFailure("error");
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = static_cast<uInt>(inSize);
  zs.next_out = static_cast<Bytef*>(outBuf);
  zs.avail_out = static_cast<uInt>(expected);
  // Once the block is full, inflate goes on into a one-byte probe: the stream may still have
  // its end to read, but any further output byte means the value is larger than expected.
  std::uint8_t probe = 0;
  bool probing = false;
  int rc;
  for (;;) {
    uInt inBefore = zs.avail_in, outBefore = zs.avail_out;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    if (probing && zs.avail_out == 0) {
      rc = Z_BUF_ERROR;  // would expand beyond the expected size
      break;
    }
    if (!probing && zs.avail_out == 0) {
      probing = true;
      zs.next_out = &probe;
      zs.avail_out = 1;
      continue;
    }
    if (zs.avail_in == inBefore && zs.avail_out == outBefore) {
      rc = Z_DATA_ERROR;  // input ends before the stream does
      break;
    }
  }
  std::size_t produced = zs.total_out;
  inflateEnd(&zs);
  if (rc != Z_STREAM_END || produced > expected) throw ECompressionFailure("error");
  outSize = static_cast<int>(produced);
}

// ---- PPM chunks ---------------------------------------------------------------------------

// Codes one slice after its parameter word; returns the bytes written, the word included.
std::size_t EncodeChunk(TPpmdModel& model, const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                        std::size_t capacity, const TPpmdLevelParams& params) {
  if (capacity < 4) throw EPpmdOutputFull();
  if (!model.Start(params.Order, params.MemoryMB << 20)) return 0;
  PutLE<std::uint32_t>(out, ParamWord(params.Order, params.MemoryMB));
  TPpmdRangeEncoder rc(out + 4, capacity - 4);
  model.EncodeBlock(rc, in, size);
  rc.Flush();
  return 4 + rc.Written();
}

// Decodes one chunk body (parameter word and coded bytes) into at most `capacity` bytes.
std::size_t DecodeChunk(std::unique_ptr<TPpmdModel>& model, const std::uint8_t* in, std::size_t size,
                        std::uint8_t* out, std::size_t capacity) {
  if (size < 4) throw ECompressionFailure("chunk too short");
  std::uint32_t word = GetLE<std::uint32_t>(in);
  if ((word >> 12) != kVariantG) throw ECompressionFailure("not variant G");
  unsigned order = (word & 0x0F) + 1;
  unsigned memoryMB = ((word >> 4) & 0xFF) + 1;
  static_assert(kMaxMemoryMB == 256, "the parameter word cannot name more");
  if (!model) model = std::make_unique<TPpmdModel>();
  if (!model->Start(order, memoryMB << 20)) throw ECompressionFailure("model cannot start");
  TPpmdRangeDecoder rc(in + 4, size - 4);
  bool ended = false;
  std::size_t produced = model->DecodeBlock(rc, out, capacity, ended);
  // Past its own end the input reads as all-ones bytes; a damaged chunk that keeps
  // producing symbols from those is cut off when it runs out of room.
  if (!ended) throw ECompressionFailure("chunk expands beyond the expected size");
  return produced;
}

void PpmdCompress(const std::uint8_t* in, int inSize, void*& outBuf, TCompressionLevel level, int& outSize) {
  const TPpmdLevelParams params = PpmdLevelParams(level);
  const std::size_t cap = static_cast<std::size_t>(inSize) / 20 + static_cast<std::size_t>(inSize) + 50;
  outBuf = AllocZeroed(cap);
  auto* out = static_cast<std::uint8_t*>(outBuf);
  TPpmdModel model;
  std::size_t pos = 0;
  for (std::size_t done = 0; done < static_cast<std::size_t>(inSize);) {
    std::size_t slice = static_cast<std::size_t>(inSize) - done;
    if (slice > params.ChunkSize) slice = params.ChunkSize;
    if (cap - pos < 4) throw EPpmdOutputFull();
    std::size_t n = EncodeChunk(model, in + done, slice, out + pos + 4, cap - pos - 4, params);
    if (n == 0) throw ECompressionFailure("model cannot start");
    PutLE<std::int32_t>(out + pos, static_cast<std::int32_t>(n));
    pos += 4 + n;
    done += slice;
  }
  // OutSize is an Integer: a result that does not fit fails rather than wrapping.
  if (pos > static_cast<std::size_t>(INT_MAX)) throw ECompressionFailure("result too large");
  outSize = static_cast<int>(pos);
}

void PpmdDecompress(const std::uint8_t* in, int inSize, void*& outBuf, int& outSize) {
  const std::size_t expected = static_cast<std::size_t>(outSize);
  outBuf = AllocZeroed(expected);
  auto* out = static_cast<std::uint8_t*>(outBuf);
  std::unique_ptr<TPpmdModel> model;
  std::size_t produced = 0;
  std::size_t pos = 0;
  const std::size_t size = static_cast<std::size_t>(inSize);
  while (pos < size) {
    if (size - pos < 4) throw ECompressionFailure("truncated chunk length");
    std::int32_t len = GetLE<std::int32_t>(in + pos);
    pos += 4;
    // The chunk must hold its parameter word and lie inside the input.
    if (len < 4 || static_cast<std::size_t>(len) > size - pos) throw ECompressionFailure("bad chunk length");
    produced += DecodeChunk(model, in + pos, static_cast<std::size_t>(len), out + produced, expected - produced);
    pos += static_cast<std::size_t>(len);
  }
  outSize = static_cast<int>(produced);
}

}  // namespace

TPpmdLevelParams PpmdLevelParams(TCompressionLevel Level) {
  if (Level == clMax) return {1638400, 16, 50};
  return {819200, 5, 20};
}

bool aaCompressBuffer(const void* InBuf, int InSize, void*& OutBuf, TCompressionLevel Level, int& OutSize) {
  if (InBuf == nullptr) throw Exception("aaCompressBuffer - inBuf = nil");
  OutSize = 0;
  OutBuf = nullptr;
  if (InSize < 0) return false;
  const auto* in = static_cast<const std::uint8_t*>(InBuf);
  try {
    switch (Level) {
      case clNone:
        // No caller asks for this; hand back a copy of the input.
        OutBuf = AllocZeroed(static_cast<std::size_t>(InSize));
        std::memcpy(OutBuf, in, static_cast<std::size_t>(InSize));
        OutSize = InSize;
        return true;
      case clFastest:
        DeflateFastest(in, InSize, OutBuf, OutSize);
        break;
      case clDefault:
      case clMax:
        PpmdCompress(in, InSize, OutBuf, Level, OutSize);
        break;
      default:
        return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  return OutSize > 0;
}

bool aaDecompressBuffer(const void* InBuf, int InSize, void*& OutBuf, TCompressionLevel Level, int& OutSize) {
  OutBuf = nullptr;
  if (OutSize <= 0 || InBuf == nullptr || InSize < 0) {
    OutSize = 0;
    return false;
  }
  const auto* in = static_cast<const std::uint8_t*>(InBuf);
  try {
    switch (Level) {
      case clFastest:
        InflateBounded(in, InSize, OutBuf, OutSize);
        break;
      case clDefault:
      case clMax:
        PpmdDecompress(in, InSize, OutBuf, OutSize);
        break;
      default:
        OutSize = 0;
        return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  return OutSize > 0;
}

void aaFreeBuffer(void* Buf) { std::free(Buf); }
