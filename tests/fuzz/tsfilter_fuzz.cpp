// libFuzzer target: the transport stream filter on arbitrary bytes.
// Input: one byte choosing the piece size and the decoders, then the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tsinfo.h"

namespace {

struct Collect : tavrin::ts::Out {
  std::size_t bytes = 0;
  bool put(const char*, std::size_t n) override {
    bytes += n;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  using namespace tavrin::ts;
  std::size_t piece = 1 + (data[0] & 0x7F) * 13;
  Codecs decodable = (data[0] & 0x80) ? ~Codecs{0} : bit(Codec::H264) | bit(Codec::Aac) | bit(Codec::Mp3);
  const char* in = reinterpret_cast<const char*>(data + 1);
  std::size_t n = size - 1;
  TsFilter f(decodable);
  Collect out;
  for (std::size_t i = 0; i < n; i += piece) f.feed(in + i, std::min(piece, n - i), out);
  // Nothing is made up beyond the rewritten tables: at most six packets for
  // every PMT packet given.
  if (out.bytes > n + 6 * kPacket * (n / kPacket + 1)) std::abort();
  return 0;
}
