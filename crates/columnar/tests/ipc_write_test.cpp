// The stream writer, checked at the byte level (framing, body layout, re-based
// slices, sink failures) and by decoding what it wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "columnar/ipc.h"
#include "columnar/testing/stream_split.h"
#include "ipc_internal.h"
#include "ipc_write_internal.h"

namespace columnar::ipc {
namespace {

// ---------------------------------------------------------------------------
// Sinks

class MemorySink final : public ByteSink {
 public:
  // Keeps every byte and also each source pointer it was handed, so a test can check which memory
  // the writer passed in directly. It never fails.
  IoStatus write_all(const uint8_t* data, size_t size) override {
    write_sources.push_back(data);
    bytes.insert(bytes.end(), data, data + size);
    return {};
  }
  // Counts flushes so a test can check how many finish() asked for.
  IoStatus flush() override {
    ++flushes;
    return {};
  }

  std::vector<uint8_t> bytes;
  std::vector<const uint8_t*> write_sources;
  int flushes = 0;
};

// Takes `budget_bytes`, then fails the write that would go past it (and every
// later one) with EPIPE; optionally fails every flush too.
class FailingSink final : public ByteSink {
 public:
  // `budget_bytes` is how many bytes the sink accepts in total; `fail_flush` makes every flush
  // return EPIPE.
  FailingSink(size_t budget_bytes, bool fail_flush) : budget_bytes_(budget_bytes), fail_flush_(fail_flush) {}

  IoStatus write_all(const uint8_t*, size_t size) override {
    // A write that does not fit fails whole and takes nothing. With a budget of 10, writes of 8
    // and then 4 succeed once (2 bytes left) and then fail; a zero-byte write never fails.
    if (size > budget_bytes_) return IoError::from_errno(EPIPE);
    budget_bytes_ -= size;
    return {};
  }
  IoStatus flush() override {
    if (fail_flush_) return IoError::from_errno(EPIPE);
    return {};
  }

 private:
  size_t budget_bytes_;
  bool fail_flush_;
};

// ---------------------------------------------------------------------------
// Fixture: 12 rows per type, nulls at rows 1, 4 and 10. Null Utf8 slots keep
// bytes of their own, as producers are free to leave them.

constexpr int64_t kRows = 12;

// Rows 1, 4 and 10 are null in every fixture column.
bool row_valid(int64_t i) { return i != 1 && i != 4 && i != 10; }
bool bool_at(int64_t i) { return i % 3 != 0; }
// Goes negative below row 5 and past 32 bits: row 0 is -5,000,000,035 and row 11 is 6,000,000,042,
// so any narrowing shows up.
int64_t int_at(int64_t i) { return (i - 5) * 1'000'000'007LL; }
// Steps of 0.25 are exact in a double, so decoded values can be compared with exact equality.
double float_at(int64_t i) { return static_cast<double>(i) * 0.25 - 1.0; }
// The text is i % 4 copies of the letter 'a' + i, with a two-byte "é" added when i % 5 == 0. Row 0
// is "é", row 5 "fé", row 6 "gg" and row 8 the empty string.
std::string text_at(int64_t i) {
  return std::string(static_cast<size_t>(i % 4), static_cast<char>('a' + i)) + (i % 5 == 0 ? "\xC3\xA9" : "");
}

// Bit i of the result is bit(offset + i), so a window's bitmap always starts at bit 0. The result
// has (length + 7) / 8 bytes, and none when length is 0.
std::vector<uint8_t> pack_bits(int64_t offset, int64_t length, bool (*bit)(int64_t)) {
  std::vector<uint8_t> bits(static_cast<size_t>((length + 7) / 8), 0);
  for (int64_t i = 0; i < length; ++i) {
    if (bit(offset + i)) set_bit(bits.data(), i);
  }
  return bits;
}

// Copies the raw bytes of the vector, values.size() * sizeof(T) of them, into a new Buffer.
template <typename T>
BufferRef buffer_of(const std::vector<T>& values) {
  return Buffer::copy_of(reinterpret_cast<const uint8_t*>(values.data()), static_cast<int64_t>(values.size() * sizeof(T)));
}

// The 12-bit validity bitmap of the whole fixture, padded to 2 bytes.
BufferRef fixture_validity() { return buffer_of(pack_bits(0, kRows, row_valid)); }

// Builds the full 12-row column at offset 0 with the shared validity bitmap. Each window is cut
// from it by slice().
ArrayRef fixture_array(TypeId id) {
  switch (id) {
    case TypeId::Boolean:
      return Array::make(DataType::boolean(), kRows, 0, fixture_validity(), {buffer_of(pack_bits(0, kRows, bool_at))});
    case TypeId::Int64: {
      std::vector<int64_t> values;
      for (int64_t i = 0; i < kRows; ++i) values.push_back(int_at(i));
      return Array::make(DataType::int64(), kRows, 0, fixture_validity(), {buffer_of(values)});
    }
    case TypeId::Float64: {
      std::vector<double> values;
      for (int64_t i = 0; i < kRows; ++i) values.push_back(float_at(i));
      return Array::make(DataType::float64(), kRows, 0, fixture_validity(), {buffer_of(values)});
    }
    // 13 cumulative offsets. The null rows 1, 4 and 10 still get their text ("b", "" and "kké"),
    // so the writer cannot assume that null slots hold no data.
    case TypeId::Utf8: {
      std::vector<int32_t> offsets{0};
      std::string data;
      for (int64_t i = 0; i < kRows; ++i) {
        data += text_at(i);
        offsets.push_back(static_cast<int32_t>(data.size()));
      }
      return Array::make(DataType::utf8(), kRows, 0, fixture_validity(),
                         {buffer_of(offsets), buffer_of(std::vector<char>(data.begin(), data.end()))});
    }
    // Records a failure and returns null, so a caller that goes on will meet a null array.
    default:
      ADD_FAILURE() << "no fixture for this type";
      return nullptr;
  }
}

// Listed in the same order as the fields of fixture_schema, so index k names column k in both.
const TypeId kFixtureTypes[] = {TypeId::Boolean, TypeId::Int64, TypeId::Float64, TypeId::Utf8};

SchemaRef fixture_schema() {
  return make_schema({Field("flag", DataType::boolean()), Field("count", DataType::int64()),
                      Field("ratio", DataType::float64()), Field("name", DataType::utf8())});
}

// Slices every fixture column to the same window of rows and joins them under the fixture schema.
RecordBatch fixture_window(int64_t offset, int64_t length) {
  std::vector<ArrayRef> columns;
  for (TypeId id : kFixtureTypes) columns.push_back(fixture_array(id)->slice(offset, length));
  Result<RecordBatch> batch = RecordBatch::make(fixture_schema(), std::move(columns), length);
  EXPECT_TRUE(batch.ok());
  return std::move(batch).value();
}

// Row windows of the fixture: whole, a slice at bit 3 of the bitmaps, one at a
// byte boundary, one whose rows are all valid, and an empty one.
struct Window {
  const char* name;
  int64_t offset;
  int64_t length;
};
// The null counts are 3 for "whole", 1 for "offset 3" (row 4) and "offset 8" (row 10), and 0 for
// "no nulls" (rows 5 to 8) and "empty".
const Window kWindows[] = {
    {"whole", 0, kRows}, {"offset 3", 3, 7}, {"offset 8", 8, 4}, {"no nulls", 5, 4}, {"empty", 5, 0},
};

// Counts the fixture's null rows inside the window. For offset 3 and length 7, rows 3 to 9 hold
// only row 4, so the count is 1.
int64_t nulls_in(const Window& w) {
  int64_t nulls = 0;
  for (int64_t i = w.offset; i < w.offset + w.length; ++i) nulls += row_valid(i) ? 0 : 1;
  return nulls;
}

// ---------------------------------------------------------------------------
// Reading the stream back

using StreamMessage = testing::FramedMessage;

// Splits a complete stream into its messages and checks the framing of each
// (marker, the length rule, a verified flatbuffer, a body of whole alignment
// units) and the end-of-stream marker as its last eight bytes.
std::vector<StreamMessage> split_stream(const std::vector<uint8_t>& bytes, int64_t alignment = 64) {
  testing::SplitStream split = testing::split_stream(bytes.data(), bytes.size());
  EXPECT_EQ(split.error, "");
  EXPECT_TRUE(split.end_marker);
  EXPECT_EQ(split.trailing_bytes, 0u) << "bytes follow the end-of-stream marker";
  for (const StreamMessage& m : split.messages) {
    // The 8 prefix bytes and the metadata together fill whole alignment units: for alignment 64,
    // the metadata may be 56 or 120 bytes long but not 64.
    EXPECT_EQ((8 + m.metadata.size()) % static_cast<size_t>(alignment), 0u) << "metadata length at byte " << m.start;
    EXPECT_EQ(m.body.size() % static_cast<size_t>(alignment), 0u) << "body length at byte " << m.start;
  }
  return std::move(split.messages);
}

// Opens a writer on an in-memory sink, writes every batch and finishes. Failures are recorded but
// do not stop the run, so the bytes returned may be partial.
std::vector<uint8_t> write_stream(const SchemaRef& schema, const std::vector<RecordBatch>& batches,
                                  WriteOptions options = {}) {
  MemorySink sink;
  Result<StreamWriter> writer = StreamWriter::open(sink, schema, options);
  // If open fails, the returned vector is empty.
  if (!writer.ok()) {
    ADD_FAILURE() << writer.error().to_string();
    return {};
  }
  for (const RecordBatch& batch : batches) {
    Status written = writer.value().write(batch);
    EXPECT_TRUE(written.ok()) << written.error().to_string();
  }
  Status finished = writer.value().finish();
  EXPECT_TRUE(finished.ok()) << finished.error().to_string();
  return sink.bytes;
}

// Checks both the kind and the whole rendered message, so a change to any error's wording fails
// the tests that use it.
void expect_error(const Error& error, ErrorKind kind, const std::string& text) {
  EXPECT_EQ(error.kind(), kind);
  EXPECT_EQ(error.to_string(), text);
}

// ---------------------------------------------------------------------------
// Framing

TEST(MetadataLength, SmallestPaddedLengthThatHoldsTheFlatbuffer) {
  struct Case {
    int64_t flatbuffer_bytes;
    int64_t alignment;
    int64_t metadata_length;
  };
  // The rule is the smallest L that holds the flatbuffer and makes 8 + L a multiple of the
  // alignment. 57 bytes give 120 because 8 + 120 = 128; 1 byte gives 56; 9 bytes at alignment 8
  // give 16, since 8 + 16 = 24.
  const Case cases[] = {
      {56, 64, 56}, {57, 64, 120}, {100, 64, 120}, {120, 64, 120}, {121, 64, 184}, {1, 64, 56},
      {8, 8, 8},    {9, 8, 16},    {24, 16, 24},   {25, 16, 40},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(padded_metadata_length(c.flatbuffer_bytes, c.alignment), c.metadata_length)
        << c.flatbuffer_bytes << " bytes, alignment " << c.alignment;
  }
}

// Field "flag" is declared not nullable, so the test shows that the writer keeps that flag rather
// than writing a fixed value.
TEST(StreamWriterSchema, EncodesFieldsAsTheFormatDescribes) {
  const SchemaRef schema = make_schema({Field("flag", DataType::boolean(), false), Field("count", DataType::int64()),
                                        Field("ratio", DataType::float64()), Field("name", DataType::utf8())});
  const std::vector<uint8_t> bytes = write_stream(schema, {});
  const std::vector<StreamMessage> messages = split_stream(bytes);
  ASSERT_EQ(messages.size(), 1u);
  // A stream with a schema and no batches is the 8-byte prefix, the metadata and the 8-byte
  // end-of-stream marker; the schema message has no body.
  EXPECT_EQ(bytes.size(), 8 + messages[0].metadata.size() + 8);

  const fb::Message* message = messages[0].message();
  EXPECT_EQ(message->version(), fb::MetadataVersion::V5);
  EXPECT_EQ(message->bodyLength(), 0);
  EXPECT_EQ(message->custom_metadata(), nullptr);
  const fb::Schema* header = message->header_as_Schema();
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->endianness(), fb::Endianness::Little);
  EXPECT_EQ(header->custom_metadata(), nullptr);
  EXPECT_EQ(header->features(), nullptr);
  ASSERT_NE(header->fields(), nullptr);
  ASSERT_EQ(header->fields()->size(), 4u);

  const fb::Field* flag = header->fields()->Get(0);
  const fb::Field* count = header->fields()->Get(1);
  const fb::Field* ratio = header->fields()->Get(2);
  const fb::Field* name = header->fields()->Get(3);
  EXPECT_EQ(flag->name()->str(), "flag");
  EXPECT_FALSE(flag->nullable());
  EXPECT_NE(flag->type_as_Bool(), nullptr);
  EXPECT_EQ(count->name()->str(), "count");
  EXPECT_TRUE(count->nullable());
  ASSERT_NE(count->type_as_Int(), nullptr);
  EXPECT_EQ(count->type_as_Int()->bitWidth(), 64);
  EXPECT_TRUE(count->type_as_Int()->is_signed());
  ASSERT_NE(ratio->type_as_FloatingPoint(), nullptr);
  EXPECT_EQ(ratio->type_as_FloatingPoint()->precision(), fb::Precision::DOUBLE);
  EXPECT_NE(name->type_as_Utf8(), nullptr);
  for (const fb::Field* field : *header->fields()) {
    EXPECT_EQ(field->dictionary(), nullptr);
    // The children vector is written empty rather than left out, even for fields that cannot have
    // children.
    ASSERT_NE(field->children(), nullptr) << field->name()->str();
    EXPECT_EQ(field->children()->size(), 0u);
    EXPECT_EQ(field->custom_metadata(), nullptr);
  }
  // The zero bytes between the flatbuffer and L belong to the metadata.
  EXPECT_TRUE(std::equal(kEndOfStream.begin(), kEndOfStream.end(), bytes.end() - 8));
}

// Metadata entries must come back in the order they were given, and an empty value must be written
// as an empty string, not dropped.
TEST(StreamWriterSchema, WritesCustomMetadataWhenPresent) {
  const SchemaRef schema = make_schema({Field("name", DataType::utf8(), true, {{"origin", "scan"}})},
                                       {{"owner", "team"}, {"empty", ""}});
  const std::vector<uint8_t> bytes = write_stream(schema, {});
  const std::vector<StreamMessage> messages = split_stream(bytes);
  ASSERT_EQ(messages.size(), 1u);
  const fb::Schema* header = messages[0].message()->header_as_Schema();
  ASSERT_NE(header, nullptr);
  ASSERT_NE(header->custom_metadata(), nullptr);
  ASSERT_EQ(header->custom_metadata()->size(), 2u);
  EXPECT_EQ(header->custom_metadata()->Get(0)->key()->str(), "owner");
  EXPECT_EQ(header->custom_metadata()->Get(0)->value()->str(), "team");
  EXPECT_EQ(header->custom_metadata()->Get(1)->key()->str(), "empty");
  EXPECT_EQ(header->custom_metadata()->Get(1)->value()->str(), "");
  const auto* field_metadata = header->fields()->Get(0)->custom_metadata();
  ASSERT_NE(field_metadata, nullptr);
  ASSERT_EQ(field_metadata->size(), 1u);
  EXPECT_EQ(field_metadata->Get(0)->key()->str(), "origin");
  EXPECT_EQ(field_metadata->Get(0)->value()->str(), "scan");
}

TEST(StreamWriterSchema, RefusesTypesItCannotWrite) {
  struct Case {
    const char* name;
    DataType type;
    ErrorKind kind;
    const char* text;
  };
  const Case cases[] = {
      {"int32", DataType::int_type(32, true), ErrorKind::NotYetImplemented,
       "Not yet implemented: writing field 'x' of type Int32; only Boolean, Int64, Float64 and Utf8 fields are "
       "written"},
      {"list", DataType::list(TypeId::List, Field("item", DataType::int64())), ErrorKind::NotYetImplemented,
       "Not yet implemented: writing field 'x' of type List(Int64); only Boolean, Int64, Float64 and Utf8 fields "
       "are written"},
      {"dictionary", DataType::dictionary(DataType::int_type(32, true), DataType::utf8(), false), ErrorKind::Ipc,
       "Ipc error: field 'x' is dictionary-encoded; dictionary batches are not written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySink sink;
    // The valid "ok" field comes first, so the error must name the field that fails and not just
    // the first field.
    Result<StreamWriter> writer =
        StreamWriter::open(sink, make_schema({Field("ok", DataType::utf8()), Field("x", c.type)}), {});
    ASSERT_FALSE(writer.ok());
    expect_error(writer.error(), c.kind, c.text);
    // The schema is checked before anything reaches the sink, so a refused open writes no bytes.
    EXPECT_TRUE(sink.bytes.empty());
  }
}

TEST(StreamWriterOptions, RefusesAlignmentsOtherThan8To64) {
  struct Case {
    const char* name;
    WriteOptions options;
    const char* text;
  };
  // The braces set alignment, the first member of WriteOptions. 48 fails even though it is a
  // multiple of 8 and lies within range.
  const Case cases[] = {
      {"alignment 0", {0}, "Invalid argument error: alignment must be 8, 16, 32 or 64 bytes, got 0"},
      {"alignment 48", {48}, "Invalid argument error: alignment must be 8, 16, 32 or 64 bytes, got 48"},
      {"alignment 128", {128}, "Invalid argument error: alignment must be 8, 16, 32 or 64 bytes, got 128"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySink sink;
    Result<StreamWriter> writer = StreamWriter::open(sink, fixture_schema(), c.options);
    ASSERT_FALSE(writer.ok());
    expect_error(writer.error(), ErrorKind::InvalidArgument, c.text);
    EXPECT_TRUE(sink.bytes.empty());
  }
}

// ---------------------------------------------------------------------------
// Record-batch bodies

// Every buffer starts at a multiple of the alignment right after the padded
// end of the one before, its padding is zero, and the body ends with the last.
void expect_body_layout(const StreamMessage& m, int64_t alignment) {
  const fb::RecordBatch* batch = m.message()->header_as_RecordBatch();
  ASSERT_NE(batch, nullptr);
  ASSERT_NE(batch->buffers(), nullptr);
  int64_t position = 0;
  for (const fb::Buffer* buffer : *batch->buffers()) {
    EXPECT_EQ(buffer->offset(), position);
    EXPECT_EQ(buffer->offset() % alignment, 0);
    // Rounds the end of the buffer up to the alignment. At offset 64, length 12 and alignment 64
    // this is (64 + 12 + 63) / 64 * 64 = 128, so bytes 76 to 127 must be zero.
    const int64_t padded_end = (buffer->offset() + buffer->length() + alignment - 1) / alignment * alignment;
    for (int64_t i = buffer->offset() + buffer->length(); i < padded_end; ++i) {
      EXPECT_EQ(m.body[i], 0) << "padding byte " << i;
    }
    position = padded_end;
  }
  EXPECT_EQ(static_cast<int64_t>(m.body.size()), position);
}

// The bytes of one buffer; a bitmap is compared on its first `bitmap_bits`
// bits only: readers ignore the bits after the window, so any value is right.
struct ExpectedBuffer {
  std::vector<uint8_t> bytes;
  // -1 means "not a bitmap": `bytes` must then match exactly, length included.
  int64_t bitmap_bits = -1;
};

template <typename T>
ExpectedBuffer bytes_of(const std::vector<T>& values) {
  const auto* p = reinterpret_cast<const uint8_t*>(values.data());
  return {std::vector<uint8_t>(p, p + values.size() * sizeof(T))};
}

// For window offset 3 and length 7, the result is one byte holding the bits of rows 3 to 9, with 7
// bits to compare.
ExpectedBuffer bitmap_of(const Window& w, bool (*bit)(int64_t)) { return {pack_bits(w.offset, w.length, bit), w.length}; }

// The column's buffers in IPC order, computed from the fixture's values.
std::vector<ExpectedBuffer> expected_buffers(TypeId id, const Window& w) {
  std::vector<ExpectedBuffer> out;
  // A window with no nulls expects a validity buffer of length 0, since the default ExpectedBuffer
  // compares an empty byte vector exactly.
  out.push_back(nulls_in(w) == 0 ? ExpectedBuffer{} : bitmap_of(w, row_valid));
  switch (id) {
    case TypeId::Boolean:
      out.push_back(bitmap_of(w, bool_at));
      break;
    case TypeId::Int64: {
      std::vector<int64_t> values;
      for (int64_t i = w.offset; i < w.offset + w.length; ++i) values.push_back(int_at(i));
      out.push_back(bytes_of(values));
      break;
    }
    case TypeId::Float64: {
      std::vector<double> values;
      for (int64_t i = w.offset; i < w.offset + w.length; ++i) values.push_back(float_at(i));
      out.push_back(bytes_of(values));
      break;
    }
    case TypeId::Utf8: {
      // The offsets are rebuilt from 0 over the window's rows alone, so the writer must re-base
      // them. For offset 3, row 3 "ddd" gives the offsets 0 and 3, not the fixture's running
      // totals.
      std::vector<int32_t> offsets{0};
      std::string data;
      for (int64_t i = w.offset; i < w.offset + w.length; ++i) {
        data += text_at(i);
        offsets.push_back(static_cast<int32_t>(data.size()));
      }
      out.push_back(bytes_of(offsets));
      out.push_back(bytes_of(std::vector<char>(data.begin(), data.end())));
      break;
    }
    default:
      ADD_FAILURE() << "no fixture for this type";
  }
  return out;
}

// Bitmaps are compared only on their window bits, since any bits past the window are right. A
// bitmap of 7 bits must still be 1 byte long.
void expect_buffer(const StreamMessage& m, const fb::Buffer& actual, const ExpectedBuffer& expected) {
  const uint8_t* bytes = m.body.data() + actual.offset();
  if (expected.bitmap_bits < 0) {
    ASSERT_EQ(actual.length(), static_cast<int64_t>(expected.bytes.size()));
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + actual.length()), expected.bytes);
    return;
  }
  ASSERT_EQ(actual.length(), (expected.bitmap_bits + 7) / 8);
  for (int64_t i = 0; i < expected.bitmap_bits; ++i) {
    EXPECT_EQ(get_bit(bytes, i), get_bit(expected.bytes.data(), i)) << "bit " << i;
  }
}

// Each parameter pairs a fixture window with a body alignment.
class StreamWriterBatch : public ::testing::TestWithParam<std::tuple<Window, int64_t>> {};

TEST_P(StreamWriterBatch, WritesEachWindowRebasedWithAlignedBuffers) {
  const auto& [window, alignment] = GetParam();
  WriteOptions options;
  options.alignment = alignment;
  const std::vector<uint8_t> bytes =
      write_stream(fixture_schema(), {fixture_window(window.offset, window.length)}, options);
  const std::vector<StreamMessage> messages = split_stream(bytes, alignment);
  ASSERT_EQ(messages.size(), 2u);
  // Message 0 is the schema; the batch is the second and last message.
  const StreamMessage& m = messages[1];
  EXPECT_EQ(m.message()->version(), fb::MetadataVersion::V5);
  const fb::RecordBatch* batch = m.message()->header_as_RecordBatch();
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->length(), window.length);
  EXPECT_EQ(batch->compression(), nullptr);
  expect_body_layout(m, alignment);

  ASSERT_NE(batch->nodes(), nullptr);
  ASSERT_EQ(batch->nodes()->size(), std::size(kFixtureTypes));
  size_t next_buffer = 0;
  for (size_t column = 0; column < std::size(kFixtureTypes); ++column) {
    SCOPED_TRACE(DataType::plain(kFixtureTypes[column]).to_string());
    EXPECT_EQ(batch->nodes()->Get(static_cast<flatbuffers::uoffset_t>(column))->length(), window.length);
    EXPECT_EQ(batch->nodes()->Get(static_cast<flatbuffers::uoffset_t>(column))->null_count(), nulls_in(window));
    // Buffers are taken from one running index across all columns, so a column with an extra or
    // missing buffer shifts every later comparison.
    for (const ExpectedBuffer& expected : expected_buffers(kFixtureTypes[column], window)) {
      ASSERT_LT(next_buffer, batch->buffers()->size());
      expect_buffer(m, *batch->buffers()->Get(static_cast<flatbuffers::uoffset_t>(next_buffer++)), expected);
    }
  }
  // Once every column is checked, no buffers may remain.
  EXPECT_EQ(next_buffer, batch->buffers()->size());
}

INSTANTIATE_TEST_SUITE_P(Windows, StreamWriterBatch,
                         ::testing::Combine(::testing::ValuesIn(kWindows),
                                            ::testing::Values(int64_t{64}, int64_t{32}, int64_t{16}, int64_t{8})),
                         [](const auto& param_info) {
                           std::string name = std::string(std::get<0>(param_info.param).name) + "_align" +
                                              std::to_string(std::get<1>(param_info.param));
                           // Window names hold spaces, which gtest parameter names do not allow:
                           // "offset 3" at alignment 16 becomes "offset_3_align16".
                           for (char& c : name) {
                             if (c == ' ') c = '_';
                           }
                           return name;
                         });

// A batch with no columns still gets a record-batch message, with nodes and buffers present but
// empty and a body of zero bytes.
TEST(StreamWriterBatchShape, ZeroColumnSchema) {
  const SchemaRef schema = make_schema({});
  Result<RecordBatch> batch = RecordBatch::make(schema, {}, 0);
  ASSERT_TRUE(batch.ok());
  const std::vector<uint8_t> bytes = write_stream(schema, {batch.value()});
  const std::vector<StreamMessage> messages = split_stream(bytes);
  ASSERT_EQ(messages.size(), 2u);
  ASSERT_NE(messages[0].message()->header_as_Schema(), nullptr);
  ASSERT_NE(messages[0].message()->header_as_Schema()->fields(), nullptr);
  EXPECT_EQ(messages[0].message()->header_as_Schema()->fields()->size(), 0u);
  const fb::RecordBatch* header = messages[1].message()->header_as_RecordBatch();
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->length(), 0);
  ASSERT_NE(header->nodes(), nullptr);
  EXPECT_EQ(header->nodes()->size(), 0u);
  ASSERT_NE(header->buffers(), nullptr);
  EXPECT_EQ(header->buffers()->size(), 0u);
  EXPECT_TRUE(messages[1].body.empty());
}

TEST(StreamWriterBatchShape, EmptyUtf8ArrayWithoutOffsetsStillGetsOneOffset) {
  const SchemaRef schema = make_schema({Field("name", DataType::utf8())});
  // An empty Utf8 array whose offsets buffer is empty. The writer must still write the single
  // offset 0, since n rows need n + 1 offsets.
  const ArrayRef empty = Array::make(DataType::utf8(), 0, 0, nullptr, {Buffer::empty(), Buffer::empty()});
  Result<RecordBatch> batch = RecordBatch::make(schema, {empty});
  ASSERT_TRUE(batch.ok());
  const std::vector<uint8_t> bytes = write_stream(schema, {batch.value()});
  const std::vector<StreamMessage> messages = split_stream(bytes);
  ASSERT_EQ(messages.size(), 2u);
  const fb::RecordBatch* header = messages[1].message()->header_as_RecordBatch();
  ASSERT_NE(header, nullptr);
  ASSERT_EQ(header->buffers()->size(), 3u);
  EXPECT_EQ(header->buffers()->Get(0)->length(), 0);
  // The offsets buffer holds exactly one four-byte zero; the validity and data buffers are empty.
  ASSERT_EQ(header->buffers()->Get(1)->length(), 4);
  EXPECT_EQ(std::memcmp(messages[1].body.data() + header->buffers()->Get(1)->offset(), "\0\0\0\0", 4), 0);
  EXPECT_EQ(header->buffers()->Get(2)->length(), 0);
}

// A buffer that needs no re-basing must reach the sink as the caller's own memory, and this is
// seen through MemorySink's list of source pointers.
TEST(StreamWriterBatchShape, UnchangedBuffersGoToTheSinkWithoutACopy) {
  const ArrayRef ints = fixture_array(TypeId::Int64);
  const ArrayRef texts = fixture_array(TypeId::Utf8);
  const SchemaRef schema = make_schema({Field("count", DataType::int64()), Field("name", DataType::utf8())});
  // The ints start at row 2, so their values can be passed on from an interior address. The texts
  // start at row 0, so their offsets are already based at 0 and both of their buffers can be
  // passed on unchanged.
  Result<RecordBatch> batch = RecordBatch::make(schema, {ints->slice(2, 6), texts->slice(0, 6)});
  ASSERT_TRUE(batch.ok());
  MemorySink sink;
  Result<StreamWriter> writer = StreamWriter::open(sink, schema, {});
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(writer.value().write(batch.value()).ok());
  const auto wrote = [&](const uint8_t* source) {
    return std::find(sink.write_sources.begin(), sink.write_sources.end(), source) != sink.write_sources.end();
  };
  // Row 2 of an Int64 column begins 2 * 8 = 16 bytes into the values buffer.
  EXPECT_TRUE(wrote(ints->buffers()[0]->data() + 2 * 8));
  EXPECT_TRUE(wrote(texts->buffers()[0]->data()));
  EXPECT_TRUE(wrote(texts->buffers()[1]->data()));
}

// ---------------------------------------------------------------------------
// Errors

TEST(StreamWriterErrors, RefusesBatchesThatDoNotMatchTheSchema) {
  struct Case {
    const char* name;
    SchemaRef batch_schema;
    std::vector<ArrayRef> columns;
    const char* text;
  };
  const Case cases[] = {
      {"one column short", make_schema({Field("flag", DataType::boolean())}), {fixture_array(TypeId::Boolean)},
       "Invalid argument error: the record batch has 1 columns, the stream schema 4 fields"},
      {"type differs",
       make_schema({Field("flag", DataType::boolean()), Field("count", DataType::utf8()),
                    Field("ratio", DataType::float64()), Field("name", DataType::utf8())}),
       {fixture_array(TypeId::Boolean), fixture_array(TypeId::Utf8), fixture_array(TypeId::Float64),
        fixture_array(TypeId::Utf8)},
       "Invalid argument error: column 1 has type Utf8, the stream schema declares Int64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<RecordBatch> batch = RecordBatch::make(c.batch_schema, c.columns);
    ASSERT_TRUE(batch.ok());
    MemorySink sink;
    Result<StreamWriter> writer = StreamWriter::open(sink, fixture_schema(), {});
    ASSERT_TRUE(writer.ok());
    const size_t schema_bytes = sink.bytes.size();
    Status written = writer.value().write(batch.value());
    ASSERT_FALSE(written.ok());
    expect_error(written.error(), ErrorKind::InvalidArgument, c.text);
    // The sink still holds only the schema message, so a batch that does not match is refused
    // before any of its bytes are written.
    EXPECT_EQ(sink.bytes.size(), schema_bytes);
  }
}

TEST(StreamWriterErrors, RefusesBuffersTooShortForTheWindow) {
  // Little-endian int32 offsets 0 and 3. Its first two bytes also serve as a too-short data buffer
  // in the Utf8 cases.
  const BufferRef eight_bytes = Buffer::copy_of(reinterpret_cast<const uint8_t*>("\0\0\0\0\x03\0\0\0"), 8);
  const BufferRef two_bytes = Buffer::slice(eight_bytes, 0, 2);
  const auto offsets = [](int32_t first, int32_t last) { return buffer_of(std::vector<int32_t>{first, last}); };
  struct Case {
    const char* name;
    ArrayRef array;
    const char* text;
  };
  // The needed length follows the window: 2 Int64 rows need 16 bytes; rows [9, 10) need bits 0 to
  // 9 and so 2 bytes; 9 booleans need 2 bytes; 2 Utf8 rows need 3 offsets, 12 bytes. A missing
  // buffer counts as 0 bytes.
  const Case cases[] = {
      {"int64 values", Array::make(DataType::int64(), 2, 0, nullptr, {eight_bytes}),
       "Invalid argument error: Int64 column 0: the values buffer holds 8 bytes, rows [0, 2) need 16"},
      {"validity", Array::make(DataType::int64(), 1, 9, Buffer::copy_of(eight_bytes->data(), 1),
                               {Buffer::copy_of(std::vector<uint8_t>(80).data(), 80)}, 1),
       "Invalid argument error: Int64 column 0: the validity buffer holds 1 bytes, rows [9, 10) need 2"},
      {"boolean values", Array::make(DataType::boolean(), 9, 0, nullptr, {Buffer::slice(eight_bytes, 0, 1)}),
       "Invalid argument error: Boolean column 0: the values buffer holds 1 bytes, rows [0, 9) need 2"},
      {"utf8 offsets", Array::make(DataType::utf8(), 2, 0, nullptr, {eight_bytes, eight_bytes}),
       "Invalid argument error: Utf8 column 0: the offsets buffer holds 8 bytes, rows [0, 2) need 12"},
      {"boolean values missing", Array::make(DataType::boolean(), 1, 0, nullptr, {nullptr}),
       "Invalid argument error: Boolean column 0: the values buffer holds 0 bytes, rows [0, 1) need 1"},
      {"utf8 data", Array::make(DataType::utf8(), 1, 0, nullptr, {eight_bytes, two_bytes}),
       "Invalid argument error: Utf8 column 0: offsets 0..3 lie outside the 2 bytes of value data"},
      {"utf8 data missing", Array::make(DataType::utf8(), 1, 0, nullptr, {offsets(0, 1), nullptr}),
       "Invalid argument error: Utf8 column 0: offsets 0..1 lie outside the 0 bytes of value data"},
      {"utf8 first offset negative", Array::make(DataType::utf8(), 1, 0, nullptr, {offsets(-1, 2), two_bytes}),
       "Invalid argument error: Utf8 column 0: offsets -1..2 lie outside the 2 bytes of value data"},
      {"utf8 offsets decrease", Array::make(DataType::utf8(), 1, 0, nullptr, {offsets(2, 1), two_bytes}),
       "Invalid argument error: Utf8 column 0: offsets 2..1 lie outside the 2 bytes of value data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SchemaRef schema = make_schema({Field("x", c.array->type())});
    Result<RecordBatch> batch = RecordBatch::make(schema, {c.array});
    ASSERT_TRUE(batch.ok());
    MemorySink sink;
    Result<StreamWriter> writer = StreamWriter::open(sink, schema, {});
    ASSERT_TRUE(writer.ok());
    Status written = writer.value().write(batch.value());
    ASSERT_FALSE(written.ok());
    expect_error(written.error(), ErrorKind::InvalidArgument, c.text);
  }
}

// The budgets come from the byte positions of a stream written once in full, so each case runs out
// of room at one chosen place in the stream.
TEST(StreamWriterErrors, SinkFailuresReadAsIoErrors) {
  const std::vector<uint8_t> whole = write_stream(fixture_schema(), {fixture_window(0, kRows)});
  const std::vector<StreamMessage> messages = split_stream(whole);
  ASSERT_EQ(messages.size(), 2u);
  const size_t batch_start = messages[1].start;
  // The body starts after the batch's 8-byte prefix and its metadata.
  const size_t body_start = batch_start + 8 + static_cast<size_t>(messages[1].metadata.size());

  enum class FailsIn { Open, Write, Finish };
  struct Case {
    const char* name;
    size_t budget_bytes;
    bool fail_flush;
    FailsIn fails_in;
  };
  // Budget 0 fails the schema write in open. batch_start admits the whole schema message but not
  // the batch's prefix. body_start + 1 admits the batch metadata and at most one body byte. One
  // byte short of the whole fails the end-of-stream marker. The full size with failing flushes
  // writes everything, and then the flush fails.
  const Case cases[] = {
      {"schema message", 0, false, FailsIn::Open},
      {"record-batch metadata", batch_start, false, FailsIn::Write},
      {"record-batch body", body_start + 1, false, FailsIn::Write},
      {"end-of-stream marker", whole.size() - 1, false, FailsIn::Finish},
      {"flush", whole.size(), true, FailsIn::Finish},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailingSink sink(c.budget_bytes, c.fail_flush);
    Result<StreamWriter> writer = StreamWriter::open(sink, fixture_schema(), {});
    std::optional<Error> error;
    if (!writer.ok()) {
      error = writer.error();
      EXPECT_EQ(c.fails_in, FailsIn::Open);
    } else if (Status written = writer.value().write(fixture_window(0, kRows)); !written.ok()) {
      error = written.error();
      EXPECT_EQ(c.fails_in, FailsIn::Write);
    } else if (Status finished = writer.value().finish(); !finished.ok()) {
      error = finished.error();
      EXPECT_EQ(c.fails_in, FailsIn::Finish);
      // A finish that fails does not mark the writer finished.
      EXPECT_FALSE(writer.value().finished());
    }
    ASSERT_TRUE(error.has_value());
    expect_error(*error, ErrorKind::Io, "Io error: Broken pipe (os error 32)");
  }
}

TEST(StreamWriterErrors, NothingIsWrittenAfterFinish) {
  MemorySink sink;
  Result<StreamWriter> writer = StreamWriter::open(sink, fixture_schema(), {});
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(writer.value().finish().ok());
  EXPECT_TRUE(writer.value().finished());
  // A successful finish flushes the sink exactly once.
  EXPECT_EQ(sink.flushes, 1);
  const size_t finished_bytes = sink.bytes.size();

  Status written = writer.value().write(fixture_window(0, 2));
  ASSERT_FALSE(written.ok());
  expect_error(written.error(), ErrorKind::Ipc, "Ipc error: the stream is already finished");
  Status finished_again = writer.value().finish();
  ASSERT_FALSE(finished_again.ok());
  expect_error(finished_again.error(), ErrorKind::Ipc, "Ipc error: the stream is already finished");
  // The refused write and the second finish add no bytes after the end-of-stream marker.
  EXPECT_EQ(sink.bytes.size(), finished_bytes);
}

// ---------------------------------------------------------------------------
// Round trip through the decoder

void expect_same_rows(const Array& decoded, TypeId id, const Window& w) {
  ASSERT_EQ(decoded.type(), DataType::plain(id));
  ASSERT_EQ(decoded.length(), w.length);
  EXPECT_EQ(decoded.null_count(), nulls_in(w));
  for (int64_t i = 0; i < w.length; ++i) {
    const int64_t row = w.offset + i;
    ASSERT_EQ(decoded.is_valid(i), row_valid(row)) << "row " << row;
    // Null rows are checked only for validity, since the values held in null slots are not
    // compared.
    if (!row_valid(row)) continue;
    switch (id) {
      case TypeId::Boolean: EXPECT_EQ(decoded.bool_value(i), bool_at(row)) << "row " << row; break;
      case TypeId::Int64: EXPECT_EQ(decoded.int64_values()[i], int_at(row)) << "row " << row; break;
      case TypeId::Float64: EXPECT_EQ(decoded.float64_values()[i], float_at(row)) << "row " << row; break;
      case TypeId::Utf8: EXPECT_EQ(decoded.utf8_value(i), text_at(row)) << "row " << row; break;
      default: ADD_FAILURE() << "no fixture for this type";
    }
  }
}

// All windows go into one stream, the empty one included, and each batch is decoded against the
// schema that was read back from the stream itself.
TEST(StreamWriterRoundTrip, DecoderReadsBackEveryTypeAndWindow) {
  std::vector<RecordBatch> batches;
  for (const Window& w : kWindows) batches.push_back(fixture_window(w.offset, w.length));
  const std::vector<uint8_t> bytes = write_stream(fixture_schema(), batches);
  const std::vector<StreamMessage> messages = split_stream(bytes);
  ASSERT_EQ(messages.size(), 1 + std::size(kWindows));

  const MessageView schema_message = messages[0].view();
  ASSERT_EQ(schema_message.header_type(), MessageHeaderType::Schema);
  Result<SchemaRef> schema = schema_from_message(schema_message);
  ASSERT_TRUE(schema.ok()) << schema.error().to_string();
  EXPECT_EQ(schema.value()->fields, fixture_schema()->fields);
  EXPECT_TRUE(schema.value()->metadata.empty());

  for (size_t k = 0; k < std::size(kWindows); ++k) {
    const Window& w = kWindows[k];
    SCOPED_TRACE(w.name);
    const StreamMessage& m = messages[1 + k];
    const MessageView view = m.view();
    ASSERT_EQ(view.header_type(), MessageHeaderType::RecordBatch);
    EXPECT_EQ(view.version(), MetadataVersion::V5);
    EXPECT_FALSE(view.record_batch_has_compression());
    // Copies the body into a new Buffer, because decode_record_batch takes the body as a
    // BufferRef.
    const BufferRef body = Buffer::copy_of(m.body.data(), static_cast<int64_t>(m.body.size()));
    Result<RecordBatch> decoded = decode_record_batch(view, body, schema.value());
    ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
    ASSERT_EQ(decoded.value().num_rows(), w.length);
    ASSERT_EQ(decoded.value().num_columns(), static_cast<int>(std::size(kFixtureTypes)));
    for (size_t column = 0; column < std::size(kFixtureTypes); ++column) {
      SCOPED_TRACE(DataType::plain(kFixtureTypes[column]).to_string());
      expect_same_rows(*decoded.value().columns()[column], kFixtureTypes[column], w);
    }
  }
}

}  // namespace
}  // namespace columnar::ipc
