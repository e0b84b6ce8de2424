// Immutable arrays of the four types this library materialises: Boolean,
// Int64, Float64 and Utf8 (32-bit offsets).
//
// An array is a window [offset, offset + length) over shared buffers, so a
// slice costs no copy. Buffers by type (all indexed by logical position
// offset + i):
//   Boolean:         values bitmap
//   Int64, Float64:  values
//   Utf8:            offsets (int32, length + 1 entries from `offset`), data
// The validity bitmap is optional; without one every value is valid.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "columnar/buffer.h"
#include "columnar/data_type.h"
#include "columnar/error.h"

namespace columnar {

// The offsets of a Utf8 window, read in place: entry i is where row i starts
// in the value data and entry i + 1 where it ends. The decoder hands offsets
// out 4-byte aligned, but an array may be built over any bytes, and an int32
// load through a cast pointer is undefined at an unaligned address; each
// entry is loaded through memcpy, which is defined everywhere and compiles to
// the same single load. A view is a pointer: copy it, and keep the array.
class Utf8Offsets {
 public:
  using Entry = int32_t;
  static constexpr int64_t kEntryBytes = sizeof(Entry);

  // `entry_zero` is the first byte of entry 0; it need not be aligned.
  explicit Utf8Offsets(const uint8_t* entry_zero) : entry_zero_(entry_zero) {}

  Entry operator[](int64_t i) const {
    Entry value;
    std::memcpy(&value, entry_zero_ + i * kEntryBytes, sizeof value);
    return value;
  }
  // The entries as bytes, kEntryBytes each from entry 0, for copying them whole.
  const uint8_t* bytes() const { return entry_zero_; }

 private:
  const uint8_t* entry_zero_;
};

class Array;
using ArrayRef = std::shared_ptr<const Array>;

class Array {
 public:
  // Builds an array without checking the buffers' contents; see validate().
  // `null_count` < 0 means "count it from the bitmap".
  static ArrayRef make(DataType type, int64_t length, int64_t offset, BufferRef validity,
                       std::vector<BufferRef> buffers, int64_t null_count = -1);

  // Checks that the buffers are large enough for the window and, for Utf8,
  // that the offsets are non-decreasing, within the data, and delimit valid
  // UTF-8. Decoders call it on every array they build from untrusted bytes.
  Status validate() const;

  const DataType& type() const { return type_; }
  int64_t length() const { return length_; }
  int64_t offset() const { return offset_; }
  int64_t null_count() const { return null_count_; }
  const BufferRef& validity() const { return validity_; }  // may be null
  const std::vector<BufferRef>& buffers() const { return buffers_; }

  bool is_valid(int64_t i) const {
    return null_count_ == 0 || !validity_ || get_bit(validity_->data(), offset_ + i);
  }
  bool is_null(int64_t i) const { return !is_valid(i); }

  // Zero-copy window of `length` rows from row `offset`; the null count is
  // recounted. The caller keeps offset + length within length().
  ArrayRef slice(int64_t offset, int64_t length) const;

  // Typed access; valid only for the matching type.
  bool bool_value(int64_t i) const { return get_bit(buffers_[0]->data(), offset_ + i); }
  const int64_t* int64_values() const { return reinterpret_cast<const int64_t*>(buffers_[0]->data()) + offset_; }
  const double* float64_values() const { return reinterpret_cast<const double*>(buffers_[0]->data()) + offset_; }
  // Offsets of this window: utf8_offsets()[i] and [i + 1] bound row i in
  // utf8_data().
  Utf8Offsets utf8_offsets() const { return Utf8Offsets(buffers_[0]->data() + offset_ * Utf8Offsets::kEntryBytes); }
  const uint8_t* utf8_data() const { return buffers_[1]->data(); }
  std::string_view utf8_value(int64_t i) const {
    const Utf8Offsets offsets = utf8_offsets();
    const Utf8Offsets::Entry start = offsets[i];
    return {reinterpret_cast<const char*>(utf8_data()) + start, static_cast<size_t>(offsets[i + 1] - start)};
  }

 private:
  Array(DataType type, int64_t length, int64_t offset, int64_t null_count, BufferRef validity,
        std::vector<BufferRef> buffers)
      : type_(std::move(type)), length_(length), offset_(offset), null_count_(null_count),
        validity_(std::move(validity)), buffers_(std::move(buffers)) {}

  DataType type_;
  int64_t length_;
  int64_t offset_;
  int64_t null_count_;
  BufferRef validity_;
  std::vector<BufferRef> buffers_;
};

}  // namespace columnar
