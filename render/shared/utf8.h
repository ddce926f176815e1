// UTF-8 in one place: the characters bytes hold (the plot's text), whether they are UTF-8 (the
// names Windows can take), where a name may be cut, and on Windows the conversions to and from
// the UTF-16 of its wide API, which carries every character of a path (the narrow API would
// not).
#pragma once

#include <cstdint>
#include <string>

constexpr uint32_t kUtf8Replacement = 0xFFFD;

// The character that starts at byte `i` of `s`, and in `length` its bytes: U+FFFD (one byte)
// where no valid, shortest-form sequence of a scalar value starts.
inline uint32_t decode_utf8(const std::string& s, size_t i, size_t& length) {
  const auto byte = [&](size_t k) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s[k]));
  };
  uint32_t c = byte(i);
  length = 1;
  if (c < 0x80) {
    return c;
  }
  size_t need = 0;
  uint32_t min = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, min = 0x80, c &= 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, min = 0x800, c &= 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, min = 0x10000, c &= 0x07;
  } else {
    return kUtf8Replacement;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size() || (byte(i + k) & 0xC0) != 0x80) {
      return kUtf8Replacement;
    }
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return kUtf8Replacement;
  }
  length = need + 1;
  return c;
}

// Appends the UTF-8 bytes of the scalar value `c`.
inline void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Whether every byte of `s` belongs to a valid, shortest-form sequence.
inline bool is_valid_utf8(const std::string& s) {
  for (size_t i = 0, length = 0; i < s.size(); i += length) {
    if (decode_utf8(s, i, length) == kUtf8Replacement && length == 1) {
      return false;  // a byte that starts no valid sequence (U+FFFD itself is three)
    }
  }
  return true;
}

// The last position at or before `at` that is not inside a UTF-8 sequence, to cut a name at.
inline size_t utf8_boundary_at_or_before(const std::string& s, size_t at) {
  while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) {
    --at;
  }
  return at;
}

#ifdef _WIN32
#include <windows.h>
inline std::wstring widen_utf8(const std::string& s) {
  if (s.empty())
    return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

inline std::string narrow_utf8(const std::wstring& w) {
  if (w.empty())
    return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}
#endif
