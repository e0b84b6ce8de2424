// Buffers, arrays and record batches: the in-memory half of the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "columnar/array.h"
#include "columnar/buffer.h"
#include "columnar/record_batch.h"

namespace columnar {
namespace {

template <typename T>
BufferRef buffer_of(const std::vector<T>& values) {
  return Buffer::copy_of(reinterpret_cast<const uint8_t*>(values.data()), int64_t(values.size() * sizeof(T)));
}

BufferRef bytes_of(std::string_view s) { return Buffer::copy_of(reinterpret_cast<const uint8_t*>(s.data()), int64_t(s.size())); }

ArrayRef utf8_array(std::vector<int32_t> offsets, std::string_view data, BufferRef validity = nullptr) {
  const int64_t length = int64_t(offsets.size()) - 1;
  return Array::make(DataType::utf8(), length, 0, std::move(validity), {buffer_of(offsets), bytes_of(data)});
}

// Each case appends two pieces to a fresh buffer and checks the capacity after each. Capacity
// becomes the larger of twice the old capacity and the needed size rounded up to 64. For example,
// 64 then 1000 needs 1064; twice 64 is only 128, so 1064 rounds up to 1088. Likewise 1 MiB plus 1
// MiB needs exactly twice, 2,097,152.
TEST(MutableBuffer, GrowsToTwiceOrNeededRoundedTo64AndStaysAligned) {
  struct Case { int64_t first, second; int64_t capacity_after_first, capacity_after_second; };
  const Case cases[] = {
      {100, 0, 128, 128},
      {1'048'576, 1'048'576, 1'048'576, 2'097'152},
      {64, 1000, 64, 1088},
  };
  for (const auto& c : cases) {
    MutableBuffer buffer;
    // The source is sized to the larger piece so that both appends read inside it.
    std::vector<uint8_t> bytes(size_t(std::max(c.first, c.second)), 7);
    buffer.append(bytes.data(), c.first);
    EXPECT_EQ(buffer.capacity(), c.capacity_after_first) << c.first;
    buffer.append(bytes.data(), c.second);
    EXPECT_EQ(buffer.capacity(), c.capacity_after_second) << c.first << "+" << c.second;
    // The start address is checked against 128 even though capacity only rounds to 64.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % 128, 0u);
    const int64_t size = buffer.size();
    // freeze takes the buffer as an rvalue, and the frozen result must keep both the size and the
    // grown capacity.
    BufferRef frozen = std::move(buffer).freeze();
    EXPECT_EQ(frozen->size(), size);
    EXPECT_EQ(frozen->capacity(), c.capacity_after_second);
  }
}

// Large storage is kept when freed and grows in place: contents, alignment
// and the capacity rule must come through every path.
TEST(MutableBuffer, LargeStorageIsReusedAndGrowsKeepingItsBytes) {
  // This is 13,631,489 bytes, one past a whole number of MiB, so the size is never a round figure.
  constexpr int64_t kLarge = (13 << 20) + 1;
  std::vector<uint8_t> bytes(size_t{24} << 20);
  // The pattern shifts by one every 4099 bytes, so it does not repeat every 256 bytes, and bytes
  // landing at a wrong position fail the equal checks.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 4099);

  // The address of the first storage is kept so that the next buffer of the same size can be
  // compared with it once this one is gone.
  const uint8_t* first = nullptr;
  {
    MutableBuffer buffer(kLarge);
    first = buffer.data();
    buffer.append(bytes.data(), kLarge);
    // The frozen buffer owns the storage until the end of this scope, where it is released.
    BufferRef frozen = std::move(buffer).freeze();
    EXPECT_TRUE(std::equal(frozen->data(), frozen->data() + kLarge, bytes.data()));
  }
  {
    // The next buffer of the size takes the same storage.
    MutableBuffer again(kLarge);
    // Equal addresses show the released storage was handed out again rather than a fresh block.
    EXPECT_EQ(again.data(), first);
  }
  // Growth from a small heap block into large storage and on, by appends
  // of uneven pieces, as a body from a pipe grows; and a growing buffer.
  for (const bool growing : {false, true}) {
    // The same append sequence runs once on a default buffer and once on MutableBuffer::growing(1
    // << 20).
    MutableBuffer buffer = growing ? MutableBuffer::growing(1 << 20) : MutableBuffer();
    size_t at = 0;
    // The pieces total 20,826,793 bytes, within the 24 MiB source. The 3,000,001-byte piece leaves
    // the size off any multiple of 64, so later growth starts from an uneven size.
    for (const size_t piece : {size_t{1000}, size_t{1} << 20, size_t{3'000'001}, size_t{9} << 20, size_t{7} << 20}) {
      buffer.append(bytes.data() + at, static_cast<int64_t>(piece));
      at += piece;
      // These three rules are checked after every append, not only at the end, so every growth
      // step is covered.
      EXPECT_GE(buffer.capacity(), buffer.size());
      EXPECT_EQ(buffer.capacity() % 64, 0);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % 128, 0u);
    }
    // Every appended byte is compared, so any growth that moved the storage must have carried the
    // earlier bytes with it.
    EXPECT_TRUE(std::equal(buffer.data(), buffer.data() + at, bytes.data())) << growing;
  }
}

TEST(Bits, CountSetBitsAtAnyOffset) {
  // Thirty-two bytes give 256 bits; every bit whose index is a multiple of 3 is set.
  std::vector<uint8_t> bits(32, 0);
  for (int64_t i = 0; i < 256; i += 3) set_bit(bits.data(), i);
  for (int64_t offset : {0, 1, 5, 8, 13, 64, 100}) {
    for (int64_t length : {0, 1, 7, 64, 100, 150}) {
      if (offset + length > 256) continue;
      int64_t expected = 0;
      // The expected count is worked out bit by bit. For example, offset 1 with length 7 covers
      // bits 1 to 7, of which 3 and 6 are set, giving 2.
      for (int64_t i = offset; i < offset + length; ++i) expected += (i % 3 == 0);
      // Offsets that are not multiples of 8 make the count start and end partway through a byte.
      EXPECT_EQ(count_set_bits(bits.data(), offset, length), expected) << offset << "," << length;
    }
  }
}

// Each case builds an array from raw offsets and data and compares the full error text, kind
// prefix included. For "decreasing", offsets {0, 2, 1} fail at index 2 because 2 > 1. For "split
// character", offsets {0, 1, 2} cut the two-byte data after its first byte, so value 0 is an
// incomplete sequence.
TEST(Array, Utf8ValidateRejectsBadOffsetsAndBytes) {
  struct Case { const char* name; std::vector<int32_t> offsets; std::string data; const char* error; };
  const Case cases[] = {
      {"valid", {0, 1, 3}, "abc", nullptr},
      {"negative first", {-1, 1}, "ab", "Invalid argument error: Utf8 offset -1 is negative"},
      {"decreasing", {0, 2, 1}, "ab", "Invalid argument error: Utf8 offsets decrease at index 2: 2 > 1"},
      {"beyond data", {0, 4}, "ab", "Invalid argument error: Utf8 offset 4 is beyond the 2 bytes of value data"},
      {"invalid bytes", {0, 1}, "\xFF", "Invalid argument error: invalid UTF-8 in Utf8 value at index 0"},
      {"split character", {0, 1, 2}, "\xC3\xA9", "Invalid argument error: invalid UTF-8 in Utf8 value at index 0"},
  };
  for (const auto& c : cases) {
    // validate reports only the first problem found, as a Status whose error text starts with the
    // error kind.
    const Status status = utf8_array(c.offsets, c.data)->validate();
    if (c.error == nullptr) {
      EXPECT_TRUE(status.ok()) << c.name << ": " << status.error().to_string();
    } else {
      ASSERT_FALSE(status.ok()) << c.name;
      EXPECT_EQ(status.error().to_string(), c.error) << c.name;
    }
  }
}

TEST(Array, InvalidBytesUnderANullAreNotLookedAt) {
  // Bits are read least significant first: rows 0 and 2 are valid and row 1 is null.
  const uint8_t validity = 0b101;
  // The literal is split so that the hex escape ends at \xFF and does not take in the c. Row 1
  // holds only the byte 0xFF, which is invalid UTF-8 but sits under the null.
  ArrayRef array = utf8_array({0, 1, 2, 3}, "a\xFF" "c", Buffer::copy_of(&validity, 1));
  EXPECT_EQ(array->null_count(), 1);
  EXPECT_TRUE(array->validate().ok());
}

TEST(Array, ShortBuffersAreRejected) {
  // Three int64 rows need 3 × 8 = 24 bytes, but the buffer holds only two values, 16 bytes.
  ArrayRef ints = Array::make(DataType::int64(), 3, 0, nullptr, {buffer_of(std::vector<int64_t>{1, 2})});
  ASSERT_FALSE(ints->validate().ok());
  EXPECT_EQ(ints->validate().error().to_string(), "Invalid argument error: values buffer has 16 bytes, needs at least 24");
  const uint8_t one = 0xFF;
  // Nine boolean rows need 2 bytes of bits; one byte is given.
  ArrayRef bools = Array::make(DataType::boolean(), 9, 0, nullptr, {Buffer::copy_of(&one, 1)});
  EXPECT_FALSE(bools->validate().ok());
  // The values buffer here is long enough, so only the 1-byte validity bitmap for 9 rows can be at
  // fault.
  ArrayRef short_validity = Array::make(DataType::int64(), 9, 0, Buffer::copy_of(&one, 1),
                                        {buffer_of(std::vector<int64_t>(9, 0))}, 0);
  EXPECT_FALSE(short_validity->validate().ok());
}

TEST(Array, SliceSharesBuffersAndRecountsNulls) {
  // Read least significant bit first, the first byte clears bits 2 and 5, and the second byte
  // makes row 8 valid: nine rows with two nulls.
  const uint8_t validity[] = {0b11011011, 0b1};
  ArrayRef array = utf8_array({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "abcdefghi", Buffer::copy_of(validity, 2));
  EXPECT_EQ(array->null_count(), 2);
  // The slice covers parent rows 3 to 7. Of the two nulls, only row 5 falls inside, at slice index
  // 2.
  ArrayRef slice = array->slice(3, 5);
  EXPECT_EQ(slice->length(), 5);
  EXPECT_EQ(slice->offset(), 3);
  EXPECT_EQ(slice->null_count(), 1);  // row 5 of the parent
  // The shared data buffer is the same object, not a copy; the slice differs from its parent only
  // in offset and length.
  EXPECT_EQ(slice->buffers()[1], array->buffers()[1]);
  EXPECT_EQ(slice->utf8_value(0), "d");
  EXPECT_TRUE(slice->is_null(2));
  EXPECT_TRUE(slice->validate().ok());
}

// Offsets read in place may sit at any address. A load through a cast int32
// pointer would pass here on x86 but fail the sanitizer build's alignment check.
TEST(Array, Utf8OffsetsAreReadAtAnyAddress) {
  // These offsets give four values: "a", "bc", "" and "def".
  const std::vector<int32_t> offsets = {0, 1, 3, 3, 6};
  for (const int64_t misalign : {1, 2, 3}) {
    SCOPED_TRACE(misalign);
    // Filler bytes in front shift the offsets to an address that is 1, 2 or 3 past a 4-byte
    // boundary.
    std::vector<uint8_t> bytes(static_cast<size_t>(misalign), 0xEE);
    const auto* entries = reinterpret_cast<const uint8_t*>(offsets.data());
    bytes.insert(bytes.end(), entries, entries + offsets.size() * sizeof(int32_t));
    const BufferRef padded = Buffer::copy_of(bytes.data(), int64_t(bytes.size()));
    // The view starts misalign bytes into the padded copy, so its data pointer is off the 4-byte
    // grid; the assert below confirms this.
    const BufferRef unaligned = Buffer::slice(padded, misalign, padded->size() - misalign);
    ASSERT_NE(reinterpret_cast<uintptr_t>(unaligned->data()) % 4, 0u);

    const ArrayRef array = Array::make(DataType::utf8(), 4, 0, nullptr, {unaligned, bytes_of("abcdef")});
    EXPECT_TRUE(array->validate().ok());
    for (int64_t i = 0; i <= 4; ++i) EXPECT_EQ(array->utf8_offsets()[i], offsets[size_t(i)]) << "entry " << i;
    EXPECT_EQ(array->utf8_value(1), "bc");
    // A slice starting at row 3 must read offsets 3 and 6 from the unaligned buffer, giving "def".
    EXPECT_EQ(array->slice(3, 1)->utf8_value(0), "def");

    // The same unaligned offsets over 3 bytes of data must fail on the last offset, 6.
    const ArrayRef short_data = Array::make(DataType::utf8(), 4, 0, nullptr, {unaligned, bytes_of("abc")});
    ASSERT_FALSE(short_data->validate().ok());
    EXPECT_EQ(short_data->validate().error().to_string(),
              "Invalid argument error: Utf8 offset 6 is beyond the 3 bytes of value data");
  }
}

TEST(RecordBatch, ValidatingConstructor) {
  // Every valid column here has two rows, which is the row count the passing case expects.
  ArrayRef text = utf8_array({0, 1, 2}, "ab");
  ArrayRef ints = Array::make(DataType::int64(), 2, 0, nullptr, {buffer_of(std::vector<int64_t>{1, 2})});
  const uint8_t one_null = 0b01;
  // With validity 0b01, row 1 is null; this is what the non-nullable case needs.
  ArrayRef with_null = utf8_array({0, 1, 2}, "ab", Buffer::copy_of(&one_null, 1));
  struct Case { const char* name; SchemaRef schema; std::vector<ArrayRef> columns; const char* error; };
  const Case cases[] = {
      {"ok", make_schema({Field("a", DataType::utf8())}), {text}, nullptr},
      {"column count", make_schema({Field("a", DataType::utf8())}), {text, text},
       "Invalid argument error: number of columns(2) must match number of fields(1) in schema"},
      {"type", make_schema({Field("a", DataType::utf8())}), {ints},
       "Invalid argument error: column types must match schema types, expected Utf8 but found Int64 at column index 0"},
      {"lengths", make_schema({Field("a", DataType::utf8()), Field("b", DataType::utf8())}), {text, text->slice(0, 1)},
       "Invalid argument error: all columns in a record batch must have the same length"},
      {"non-nullable", make_schema({Field("a", DataType::utf8(), false)}), {with_null},
       "Invalid argument error: Column 'a' is declared as non-nullable but contains null values"},
  };
  for (const auto& c : cases) {
    auto batch = RecordBatch::make(c.schema, c.columns);
    if (c.error == nullptr) {
      ASSERT_TRUE(batch.ok()) << c.name;
      EXPECT_EQ(batch.value().num_rows(), 2);
    } else {
      ASSERT_FALSE(batch.ok()) << c.name;
      EXPECT_EQ(batch.error().to_string(), c.error) << c.name;
    }
  }
  // Passing 3 as a third argument, while the only column holds 2 rows, is refused.
  auto mismatch = RecordBatch::make(make_schema({Field("a", DataType::utf8())}), {text}, 3);
  ASSERT_FALSE(mismatch.ok());
  // Without columns there is no first column to take the length from.
  auto no_columns = RecordBatch::make(make_schema({}), {});
  ASSERT_TRUE(no_columns.ok());
  EXPECT_EQ(no_columns.value().num_rows(), 0);
}

TEST(RecordBatch, SliceIsAWindowOfEveryColumn) {
  // Three rows, "a", "b" and "c"; slice(1, 2) keeps "b" and "c".
  ArrayRef text = utf8_array({0, 1, 2, 3}, "abc");
  auto batch = RecordBatch::make(make_schema({Field("a", DataType::utf8())}), {text}).value();
  RecordBatch slice = batch.slice(1, 2);
  EXPECT_EQ(slice.num_rows(), 2);
  EXPECT_EQ(slice.column(0)->utf8_value(0), "b");
  // A slice carries its parent's schema unchanged.
  EXPECT_EQ(slice.schema(), batch.schema());
}

TEST(DataType, DisplayTexts) {
  struct Case { DataType type; const char* text; };
  const Case cases[] = {
      {DataType::boolean(), "Boolean"}, {DataType::float64(), "Float64"}, {DataType::int64(), "Int64"},
      {DataType::utf8(), "Utf8"}, {DataType::plain(TypeId::LargeUtf8), "LargeUtf8"},
      {DataType::plain(TypeId::Utf8View), "Utf8View"}, {DataType::int_type(32, true), "Int32"},
      {DataType::int_type(8, false), "UInt8"}, {DataType::plain(TypeId::Null), "Null"},
      {DataType::timestamp(TimeUnit::Millisecond, "UTC"), "Timestamp(Millisecond, Some(\"UTC\"))"},
      {DataType::timestamp(TimeUnit::Second, std::nullopt), "Timestamp(Second, None)"},
      {DataType::decimal(TypeId::Decimal128, 10, 2), "Decimal128(10, 2)"},
      {DataType::list(TypeId::List, Field("item", DataType::int64())), "List(Int64)"},
      {DataType::dictionary(DataType::int_type(32, true), DataType::utf8(), false), "Dictionary(Int32, Utf8)"},
      {DataType::fixed_size_binary(16), "FixedSizeBinary(16)"},
  };
  // Each type's full display text is checked first, before the bounded texts below.
  for (const auto& c : cases) EXPECT_EQ(c.type.to_string(), c.text);
  // A bounded text is exactly the head of the whole one, for every bound.
  for (const auto& c : cases) {
    const std::string text = c.text;
    // keep runs one past the text's size, so a bound at or beyond the end must give the whole text
    // and nothing more.
    for (size_t keep = 0; keep <= text.size() + 1; ++keep) {
      EXPECT_EQ(c.type.to_string(keep), text.substr(0, keep)) << text << " kept to " << keep;
    }
  }
  // A 5000-character timezone and a 3000-character field name make the whole text more than 8000
  // characters long. The bounds below are spread across it, and the last is exactly the whole
  // size.
  const DataType nested = DataType::struct_type(
      {Field("a", DataType::timestamp(TimeUnit::Second, std::string(5000, 'z')), true),
       Field(std::string(3000, 'n'), DataType::list(TypeId::List, Field("item", DataType::utf8(), true)), true)});
  const std::string whole = nested.to_string();
  for (const size_t keep : {size_t{0}, size_t{10}, size_t{1025}, size_t{5020}, size_t{5030}, size_t{8040}, whole.size()}) {
    EXPECT_EQ(nested.to_string(keep), whole.substr(0, keep)) << keep;
  }
}

// Types built apart share no detail, so nested types are compared down to
// their children's fields.
TEST(DataType, EqualitySeesParametersChildrenAndFieldParts) {
  // Each call builds its own list type whose single child field is named "item", so equal lists
  // never share a child object.
  const auto list_of = [](DataType item) { return DataType::list(TypeId::List, Field("item", std::move(item))); };
  struct TypeCase { const char* name; DataType a; DataType b; bool equal; };
  const TypeCase types[] = {
      {"same plain type", DataType::utf8(), DataType::utf8(), true},
      {"other plain type", DataType::utf8(), DataType::plain(TypeId::LargeUtf8), false},
      {"timezone", DataType::timestamp(TimeUnit::Second, "UTC"), DataType::timestamp(TimeUnit::Second, std::nullopt),
       false},
      {"same child", list_of(DataType::int64()), list_of(DataType::int64()), true},
      {"child type", list_of(DataType::int64()), list_of(DataType::utf8()), false},
      {"child name", DataType::struct_type({Field("a", DataType::int64())}),
       DataType::struct_type({Field("b", DataType::int64())}), false},
  };
  for (const TypeCase& c : types) EXPECT_EQ(c.a == c.b, c.equal) << c.name;

  // Every other part the same (the metadata included), one part changed.
  const KeyValueMetadata metadata{{"k", "v"}};
  // The base field has every part set; each case below changes exactly one part of it.
  const Field field("a", DataType::int64(), true, metadata);
  struct FieldCase { const char* name; Field other; bool equal; };
  const FieldCase fields[] = {
      {"same", Field("a", DataType::int64(), true, metadata), true},
      {"name", Field("b", DataType::int64(), true, metadata), false},
      {"type", Field("a", DataType::utf8(), true, metadata), false},
      {"nullable", Field("a", DataType::int64(), false, metadata), false},
      {"metadata", Field("a", DataType::int64(), true, {{"k", "w"}}), false},
  };
  // Only the "same" case may compare equal; a difference in name, type, nullability or metadata
  // each makes the fields unequal.
  for (const FieldCase& c : fields) EXPECT_EQ(field == c.other, c.equal) << c.name;
}

}  // namespace
}  // namespace columnar
