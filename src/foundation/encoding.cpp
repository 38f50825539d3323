#include "foundation/encoding.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace tavirel::foundation {
namespace {

// One converter per thread and direction: iconv descriptors carry state and
// must not be shared between threads.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts `in` into `out`. At a sequence iconv rejects, `on_bad` is told
  // the remaining input and returns how many bytes to skip (at least 1)
  // after appending its own replacement to `out`.
  template <typename OnBad>
  void Run(std::string_view in, std::string& out, OnBad on_bad) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // reset shift state
    // Input goes in bounded windows: some iconv wrappers look at all the input
    // left on every call, which turns many bad bytes into quadratic time.
    constexpr std::size_t kWindow = 64 * 1024;
    char buffer[16384];
    std::size_t pos = 0;
    while (pos < in.size()) {
      const std::size_t window = std::min(kWindow, in.size() - pos);
      const bool last_window = pos + window == in.size();
      char* src = const_cast<char*>(in.data() + pos);
      std::size_t src_left = window;
      char* dst = buffer;
      std::size_t dst_left = sizeof buffer;
      const std::size_t rc = iconv(cd_, &src, &src_left, &dst, &dst_left);
      const int err = errno;
      out.append(buffer, static_cast<std::size_t>(dst - buffer));
      pos += window - src_left;
      if (rc != static_cast<std::size_t>(-1)) continue;
      if (err == E2BIG) continue;
      // A sequence cut by the window end is read again with the next window.
      if (err == EINVAL && !last_window) continue;
      // EILSEQ, or a sequence cut off at the very end: replace and go on.
      std::size_t skip = on_bad(in.substr(pos), out);
      if (skip == 0 || skip > in.size() - pos) skip = 1;
      pos += skip;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
  }

 private:
  iconv_t cd_;
};

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
// Rejects overlong forms, surrogates and code points above U+10FFFF.
std::size_t Utf8SequenceLength(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c < 0xC2) return 0;
  if (c < 0xE0) return cont(1) ? 2 : 0;
  if (c < 0xF0) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c < 0xF5) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
  std::string out;
  out.reserve(gbk.size() + gbk.size() / 2);
  // GB18030 is a superset of GBK, so both legacy pages and newer files decode.
  thread_local Converter converter("UTF-8", "GB18030");
  if (!converter.ok()) {
    // No converter installed: ASCII still gets through.
    return SanitizeUtf8(gbk);
  }
  converter.Run(gbk, out, [](std::string_view rest, std::string& o) -> std::size_t {
    // A single 0x80 is the euro sign in code page 936 but unassigned in GB18030.
    o += static_cast<unsigned char>(rest[0]) == 0x80 ? "\xE2\x82\xAC" : "?";
    return 1;
  });
  return out;
}

std::string Utf8ToGbk(std::string_view utf8) {
  // After this every sequence iconv rejects is a valid character without a GBK form.
  const std::string clean = SanitizeUtf8(utf8);
  std::string out;
  out.reserve(clean.size());
  thread_local Converter converter("GBK", "UTF-8");
  if (!converter.ok()) {
    for (std::size_t i = 0; i < clean.size();) {
      const std::size_t n = Utf8SequenceLength(std::string_view(clean).substr(i));
      out += n == 1 ? clean[i] : '?';
      i += n;
    }
    return out;
  }
  converter.Run(clean, out, [](std::string_view rest, std::string& o) -> std::size_t {
    o += '?';
    return Utf8SequenceLength(rest);
  });
  return out;
}

std::string SanitizeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Copy the ASCII runs in one go; they are the bulk of every reply.
    std::size_t run = i;
    while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
    out.append(bytes.substr(i, run - i));
    i = run;
    if (i >= bytes.size()) break;
    const std::size_t n = Utf8SequenceLength(bytes.substr(i));
    if (n == 0) {
      out += '?';
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string ReplyBytesToText(std::string_view bytes) {
  const std::size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  return SanitizeUtf8(bytes);
}

std::string Base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto at = [&](std::size_t k) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const unsigned v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace tavirel::foundation
