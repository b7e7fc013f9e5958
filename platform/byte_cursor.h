#ifndef SECTORMAP_PLATFORM_BYTE_CURSOR_H_
#define SECTORMAP_PLATFORM_BYTE_CURSOR_H_

// Fields of a file format read from and written to bytes in a fixed byte
// order, whatever the processor's own. A cursor moves on past each field;
// it checks nothing, so the caller first makes sure the bytes are there.

#include <cstddef>
#include <cstdint>
#include <cstring>

/// Reads fields from `p` onwards.
class ByteReader {
 public:
  explicit ByteReader(const uint8_t* p) : p_(p) {}

  /// A little-endian 16-bit field.
  uint16_t le16() {
    const auto v = static_cast<uint16_t>(p_[0] | (p_[1] << 8));
    p_ += 2;
    return v;
  }
  /// A little-endian 32-bit field.
  uint32_t le32() {
    const uint32_t v = uint32_t{p_[0]} | (uint32_t{p_[1]} << 8) | (uint32_t{p_[2]} << 16) | (uint32_t{p_[3]} << 24);
    p_ += 4;
    return v;
  }
  /// `n` bytes as they stand (a float whose NaN payload must survive, a table).
  void bytes(void* out, size_t n) {
    if (n > 0) std::memcpy(out, p_, n);
    p_ += n;
  }
  /// Passes over `n` bytes.
  ByteReader& skip(size_t n) {
    p_ += n;
    return *this;
  }
  /// Where the next field starts.
  const uint8_t* at() const { return p_; }

 private:
  const uint8_t* p_;
};

/// Writes fields from `p` onwards.
class ByteWriter {
 public:
  explicit ByteWriter(uint8_t* p) : p_(p) {}

  /// One byte.
  ByteWriter& u8(uint8_t v) {
    *p_++ = v;
    return *this;
  }
  /// A little-endian 16-bit field.
  ByteWriter& le16(uint16_t v) {
    p_[0] = static_cast<uint8_t>(v);
    p_[1] = static_cast<uint8_t>(v >> 8);
    p_ += 2;
    return *this;
  }
  /// A little-endian 32-bit field.
  ByteWriter& le32(uint32_t v) {
    for (int i = 0; i < 4; ++i) p_[i] = static_cast<uint8_t>(v >> (8 * i));
    p_ += 4;
    return *this;
  }
  /// `n` bytes as they stand.
  ByteWriter& bytes(const void* in, size_t n) {
    if (n > 0) std::memcpy(p_, in, n);
    p_ += n;
    return *this;
  }
  /// Passes over `n` bytes, leaving them as they are.
  ByteWriter& skip(size_t n) {
    p_ += n;
    return *this;
  }
  /// Where the next field goes.
  uint8_t* at() const { return p_; }

 private:
  uint8_t* p_;
};

#endif  // SECTORMAP_PLATFORM_BYTE_CURSOR_H_
