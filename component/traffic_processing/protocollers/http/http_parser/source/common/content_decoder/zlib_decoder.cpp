#include "component/traffic_processing/protocollers/http/http_parser/common/content_decoder/zlib_decoder.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace traffic_processing::protocollers::http::http_parser {
namespace {

constexpr const char kFile[] =
    "component/traffic_processing/protocollers/http/http_parser/source/common/content_decoder/zlib_decoder";
constexpr std::int32_t kLineBadMagic = 103;
constexpr std::int32_t kLineRetriesFailed = 222;
constexpr std::int32_t kLineOpen = 281;
constexpr std::int32_t kLineInflate = 300;
constexpr std::int32_t kLineFactor = 322;
constexpr std::int32_t kLineReset = 340;

// RFC 1952 section 2.3: ID1, ID2 and CM (deflate).
constexpr std::uint8_t kGZipMagic[3] = {0x1F, 0x8B, 0x08};
constexpr std::uint8_t kFlagHeaderCrc = 0x02;
constexpr std::uint8_t kFlagExtra = 0x04;
constexpr std::uint8_t kFlagName = 0x08;
constexpr std::uint8_t kFlagComment = 0x10;
// FLG, MTIME (4), XFL, OS.
constexpr std::uint32_t kFixedHeaderBytes = 7;
// CRC32 and ISIZE.
constexpr std::uint32_t kTrailerBytes = 8;

constexpr int kZLibWindowBits = 15;
constexpr int kRawWindowBits = -15;
constexpr int kAutoWindowBits = 47;  // zlib or gzip wrapper, detected by zlib
// Tried in this order when the announced wrapper turns out wrong.
constexpr int kRetryWindowBits[] = {kRawWindowBits, kZLibWindowBits, kAutoWindowBits};

// Each call starts with room for this many times its input.
constexpr std::size_t kOutputFactor = 8;
// Wrong wrapper guesses fail within the first bytes (a zlib header is 2 bytes); input given
// before a call is kept for a replay up to this size, and only until the first output.
constexpr std::size_t kMaxProbeBytes = 16 * 1024;

std::size_t Times8(std::size_t n) noexcept { return n > SIZE_MAX / kOutputFactor ? SIZE_MAX : n * kOutputFactor; }

}  // namespace

ZLibDecoder::ZLibError::ZLibError(const char* file, std::int32_t line, int code) : ExceptionBase(file, line) {
  *this << ", error code = " << static_cast<std::int32_t>(code);
}

ZLibDecoder::ZLibDecoder(DecoderLimits limits, Mode mode)
    : limits_(limits),
      mode_(mode),
      window_bits_(mode == Mode::kGZip ? kRawWindowBits : kZLibWindowBits),
      step_(mode == Mode::kGZip ? Step::kMagic : Step::kInflate) {
  Open(window_bits_);
}

ZLibDecoder::~ZLibDecoder() { Close(); }

void ZLibDecoder::Open(int window_bits) {
  Close();
  stream_ = z_stream{};
  const int r = inflateInit2_(&stream_, window_bits, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
  if (r != Z_OK) throw ZLibError(kFile, kLineOpen, r);
  open_ = true;
  window_bits_ = window_bits;
}

void ZLibDecoder::Close() noexcept {
  if (open_) inflateEnd(&stream_);
  open_ = false;
}

void ZLibDecoder::Decode(std::string_view& range) {
  // Every call drains what its input gives, so an empty one has nothing to do.
  if (range.empty()) return;
  produced_ = 0;
  factor_input_ = range.size();
  room_set_ = false;
  const auto* p = reinterpret_cast<const std::uint8_t*>(range.data());
  const auto* end = p + range.size();
  while (p != end) {
    if (step_ == Step::kPass) {
      if (produced_ == 0) {
        range = std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
        return;
      }
      AppendOutput(p, static_cast<std::size_t>(end - p));
      break;
    }
    p = RunStep(p, end);
  }
  range = produced_ == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(out_.data()), produced_);
}

const std::uint8_t* ZLibDecoder::Skip(const std::uint8_t* p, const std::uint8_t* end, std::uint32_t total, Step next) {
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(end - p), total - count_);
  count_ += static_cast<std::uint32_t>(n);
  if (count_ == total) {
    count_ = 0;
    step_ = next;
  }
  return p + n;
}

const std::uint8_t* ZLibDecoder::RunStep(const std::uint8_t* p, const std::uint8_t* end) {
  switch (step_) {
    case Step::kMagic:
      for (; p != end && count_ < sizeof(kGZipMagic); ++p, ++count_) {
        if (*p != kGZipMagic[count_]) throw ZLibError(kFile, kLineBadMagic, Z_DATA_ERROR);
      }
      if (count_ == sizeof(kGZipMagic)) {
        count_ = 0;
        step_ = Step::kFlags;
      }
      return p;
    case Step::kFlags:
      if (count_ == 0) flags_ = *p & (kFlagHeaderCrc | kFlagExtra | kFlagName | kFlagComment);
      return Skip(p, end, kFixedHeaderBytes, Step::kExtraLength);
    case Step::kExtraLength:
      if (!(flags_ & kFlagExtra)) {
        step_ = Step::kName;
        return p;
      }
      for (; p != end && count_ < 2; ++p, ++count_) {
        extra_length_ = static_cast<std::uint16_t>(extra_length_ | (*p << (8 * count_)));
      }
      if (count_ == 2) {
        count_ = 0;
        step_ = Step::kExtra;
      }
      return p;
    case Step::kExtra: return Skip(p, end, extra_length_, Step::kName);
    case Step::kName:
    case Step::kComment: {
      const Step next = step_ == Step::kName ? Step::kComment : Step::kHeaderCrc;
      if (!(flags_ & (step_ == Step::kName ? kFlagName : kFlagComment))) {
        step_ = next;
        return p;
      }
      const void* nul = std::memchr(p, 0, static_cast<std::size_t>(end - p));
      if (!nul) return end;
      step_ = next;
      return static_cast<const std::uint8_t*>(nul) + 1;
    }
    case Step::kHeaderCrc:
      if (!(flags_ & kFlagHeaderCrc)) {
        step_ = Step::kInflate;
        return p;
      }
      return Skip(p, end, 2, Step::kInflate);
    case Step::kInflate: return Inflate(p, end);
    case Step::kTrailer: return Skip(p, end, kTrailerBytes, Step::kNextMember);
    case Step::kNextMember: return NextMember(p, end);
    case Step::kPass: break;
  }
  return end;
}

const std::uint8_t* ZLibDecoder::NextMember(const std::uint8_t* p, const std::uint8_t* end) {
  // RFC 1952 section 2.2: a gzip file is a series of members. Bytes that do not begin one
  // pass on as they came, with the part of the magic that was held back.
  for (; p != end && count_ < sizeof(kGZipMagic); ++p, ++count_) {
    if (*p != kGZipMagic[count_]) {
      const std::size_t held = count_;
      count_ = 0;
      step_ = Step::kPass;
      if (held) AppendOutput(kGZipMagic, held);
      return p;
    }
  }
  if (count_ < sizeof(kGZipMagic)) return p;
  count_ = 0;
  const int r = inflateReset(&stream_);
  if (r != Z_OK) throw ZLibError(kFile, kLineReset, r);
  if (mode_ == Mode::kGZip) {
    step_ = Step::kFlags;
  } else {
    // zlib reads this member's header itself.
    step_ = Step::kInflate;
    bool ended = false;
    InflateRun(kGZipMagic, kGZipMagic + sizeof(kGZipMagic), ended);
  }
  return p;
}

const std::uint8_t* ZLibDecoder::Inflate(const std::uint8_t* p, const std::uint8_t* end) {
  if (first_byte_ < 0) first_byte_ = *p;
  const std::size_t before = produced_;
  bool ended = false;
  std::size_t used = 0;
  try {
    used = InflateRun(p, end, ended);
  } catch (const ZLibError&) {
    if (!probing_) throw;
    used = Retry(p, end, before, ended);
  }
  if (probing_) {
    if (produced_ != before || ended || probe_.size() + used > kMaxProbeBytes) {
      EndProbe();
    } else {
      probe_.Append(p, p + used);
    }
  }
  if (ended) {
    if (mode_ == Mode::kGZip) {
      step_ = Step::kTrailer;
    } else {
      // zlib read a gzip wrapper itself: members may follow.
      const bool gzip = window_bits_ == kAutoWindowBits && first_byte_ == kGZipMagic[0];
      step_ = gzip ? Step::kNextMember : Step::kPass;
    }
  }
  return p + used;
}

std::size_t ZLibDecoder::Retry(const std::uint8_t* p, const std::uint8_t* end, std::size_t before, bool& ended) {
  // The stream's input so far: that of earlier calls (which gave no output) and this call's.
  const std::size_t earlier = probe_.size();
  const std::uint8_t* first = p;
  const std::uint8_t* last = end;
  if (earlier) {
    probe_.Append(p, end);
    first = probe_.data();
    last = probe_.end();
  }
  // This call's output now includes that of the earlier input.
  factor_input_ += earlier;
  const int failed_bits = window_bits_;
  for (const int bits : kRetryWindowBits) {
    if (bits == failed_bits) continue;
    Open(bits);
    produced_ = before;
    ended = false;
    try {
      const std::size_t used = InflateRun(first, last, ended);
      // A stream that ends inside input already taken is no better guess than data.
      if (used < earlier) continue;
      probe_.Resize(earlier);
      return used - earlier;
    } catch (const ZLibError&) {
    }
  }
  throw ZLibError(kFile, kLineRetriesFailed, Z_ERRNO);
}

void ZLibDecoder::EndProbe() noexcept {
  probing_ = false;
  helpers::Buffer().swap(probe_);
}

std::size_t ZLibDecoder::InflateRun(const std::uint8_t* p, const std::uint8_t* end, bool& ended) {
  if (!room_set_) {
    // Resize keeps the block, so its whole capacity is room.
    out_.Resize(std::max(Times8(factor_input_), out_.capacity()));
    room_set_ = true;
  }
  const std::size_t total = static_cast<std::size_t>(end - p);
  std::size_t left = total;
  stream_.next_in = const_cast<Bytef*>(p);
  while (true) {
    if (produced_ == out_.size()) Grow();
    const auto in_now = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX));
    const auto out_now = static_cast<uInt>(std::min<std::size_t>(out_.size() - produced_, UINT_MAX));
    stream_.avail_in = in_now;
    stream_.next_out = out_.data() + produced_;
    stream_.avail_out = out_now;
    const int r = inflate(&stream_, Z_SYNC_FLUSH);
    left -= in_now - stream_.avail_in;
    produced_ += out_now - stream_.avail_out;
    if (r == Z_NEED_DICT || (r < 0 && r != Z_BUF_ERROR)) throw ZLibError(kFile, kLineInflate, r);
    CheckFactor();
    if (r == Z_STREAM_END) {
      ended = true;
      break;
    }
    // Input used up with room to spare: zlib holds nothing more. A full buffer may hide
    // output of input that zlib already took, even of the very last chunk.
    if (left == 0 && stream_.avail_out != 0) break;
  }
  return total - left;
}

void ZLibDecoder::CheckFactor() const {
  if (produced_ > limits_.size_threshold && produced_ / factor_input_ > limits_.factor_limit) {
    throw CompressionFactorLimitError(kFile, kLineFactor);
  }
}

void ZLibDecoder::Grow() { out_.Resize(out_.size() > SIZE_MAX / 2 ? SIZE_MAX : out_.size() * 2); }

void ZLibDecoder::AppendOutput(const std::uint8_t* p, std::size_t n) {
  if (out_.size() - produced_ < n) out_.Resize(std::max(produced_ + n, out_.capacity()));
  std::memcpy(out_.data() + produced_, p, n);
  produced_ += n;
}

}  // namespace traffic_processing::protocollers::http::http_parser
