// decode_record_batch: hand-built record batches over hand-laid bodies, and
// one patched field of a valid batch per error path.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "columnar/testing/ipc_fixtures.h"

namespace columnar::ipc {
namespace {

using testing::Body;
using testing::Node;

// Only the nullability of the last field, "s", changes; the other three keep Field's default.
SchemaRef four_columns(bool s_nullable = true) {
  return make_schema({Field("b", DataType::boolean()), Field("i", DataType::int64()), Field("f", DataType::float64()),
                      Field("s", DataType::utf8(), s_nullable)});
}

// A valid batch of 4 rows over the four decodable types, as parts that a
// case may patch before the message is built.
struct Fixture {
  // This is the batch length written into the message, separate from the per-field node lengths.
  int64_t length = 4;
  // There is one node per schema field, in field order, giving its length and null count.
  std::vector<Node> nodes;
  // These are nine (offset, length) pairs into the body, indexed by the enum below.
  std::vector<fb::Buffer> buffers;
  Body body;
  SchemaRef schema = four_columns();
  // This is passed to body.finish, which shifts the finished body's start by this many bytes.
  size_t misalign = 0;
  bool compressed = false;

  // Buffer indexes in format order.
  enum : size_t { kBoolValidity, kBoolValues, kIntValidity, kIntValues, kFloatValidity, kFloatValues,
                  // Each field has a validity buffer then its values; Utf8 has validity, offsets
                  // and data. That makes nine buffers for four fields.
                  kStrValidity, kStrOffsets, kStrData };

  Fixture() {
    std::string data;
    // The four strings take 1, 5, 0 and 3 bytes, so data holds 9 bytes and the offsets are {0, 1,
    // 6, 6, 9}. The error texts below count on these numbers.
    const auto offsets = testing::utf8_offsets({"a", "\xc3\xbcn\xc3\xaf", "", "xyz"}, &data);
    // The int64 and float64 fields have no nulls, so their validity slots are Body::none().
    // Boolean row 1 and string row 2 are cleared in their bitmaps.
    buffers = {body.add_bits({true, false, true, true}),
               body.add_bits({true, true, false, true}),
               Body::none(),
               body.add_values<int64_t>({10, -20, 30, std::numeric_limits<int64_t>::min()}),
               Body::none(),
               body.add_values<double>({0.5, 1.5, -2.5, 1e300}),
               body.add_bits({true, true, false, true}),
               body.add_values(offsets),
               body.add_string(data)};
    // The null counts match the cleared bitmap bits: one in "b", one in "s".
    nodes = {{4, 1}, {4, 0}, {4, 0}, {4, 1}};
  }

  // Overwrites the index-th T of a buffer inside the body with memcpy, so the position needs no
  // alignment. It must run before decode, which finishes the body.
  template <typename T>
  void poke(size_t buffer, size_t index, T value) {
    std::memcpy(body.bytes().data() + buffers[buffer].offset() + index * sizeof(T), &value, sizeof(T));
  }

  Result<RecordBatch> decode() const {
    // The message is rebuilt on each call from the current fields, so patches made to length,
    // nodes, buffers or compressed all take effect.
    const auto bytes = testing::record_batch_message(length, nodes, buffers, body.size(), compressed);
    // Checking that the FlatBuffer verifies makes each rejection come from the decoder and not
    // from a malformed message.
    EXPECT_TRUE(testing::verifies(bytes));
    return decode_record_batch(testing::view_of(bytes), body.finish(misalign), schema);
  }
};

// A null slot's value is never checked; only its validity is.
void expect_fixture_values(const RecordBatch& batch) {
  ASSERT_EQ(batch.num_rows(), 4);
  ASSERT_EQ(batch.num_columns(), 4);
  const Array& b = *batch.column(0);
  EXPECT_EQ(b.null_count(), 1);
  EXPECT_TRUE(b.is_valid(0) && b.is_null(1) && b.is_valid(2) && b.is_valid(3));
  EXPECT_TRUE(b.bool_value(0));
  EXPECT_FALSE(b.bool_value(2));
  EXPECT_TRUE(b.bool_value(3));
  const Array& i = *batch.column(1);
  EXPECT_EQ(i.null_count(), 0);
  EXPECT_EQ(i.int64_values()[1], -20);
  EXPECT_EQ(i.int64_values()[3], std::numeric_limits<int64_t>::min());
  const Array& f = *batch.column(2);
  EXPECT_EQ(f.float64_values()[2], -2.5);
  EXPECT_EQ(f.float64_values()[3], 1e300);
  const Array& s = *batch.column(3);
  EXPECT_EQ(s.null_count(), 1);
  EXPECT_EQ(s.utf8_value(0), "a");
  EXPECT_EQ(s.utf8_value(1), "\xc3\xbcn\xc3\xaf");
  EXPECT_TRUE(s.is_null(2));
  EXPECT_EQ(s.utf8_value(3), "xyz");
}

bool inside(const BufferRef& buffer, const BufferRef& body) {
  // A true result means the array's buffer points into the body's own bytes, so it was shared
  // rather than copied.
  return buffer->data() >= body->data() && buffer->data() + buffer->size() <= body->data() + body->size();
}

// The example at the top of ipc.h, word for word.
Result<int64_t> rows_in(const uint8_t* bytes, size_t size, const BufferRef& body, SchemaRef& schema) {
  // Verification must come first, because over_verified reads the bytes without checking them.
  if (ipc::verify_message_bytes(bytes, size) != ipc::VerifyResult::Ok) return Error::ipc("not a Message");
  const ipc::MessageView m = ipc::MessageView::over_verified(bytes);
  // A schema message fills in schema and counts 0 rows; a later batch message is then decoded
  // against that schema, so the schema must come first.
  if (m.header_type() == ipc::MessageHeaderType::Schema) {
    TESS_ASSIGN_OR_RETURN(schema, ipc::schema_from_message(m));
    return 0;
  }
  TESS_ASSIGN_OR_RETURN(const RecordBatch batch, ipc::decode_record_batch(m, body, schema));
  return batch.num_rows();
}

TEST(IpcHeaderExample, ReadsASchemaThenABatch) {
  Fixture fx;
  testing::Builder fbb;
  const auto schema_bytes = testing::schema_message(
      fbb, {testing::bool_field(fbb, "b"), testing::int_field(fbb, "i"), testing::float64_field(fbb, "f"),
            testing::utf8_field(fbb, "s")});
  SchemaRef schema;
  // Schema messages carry no body, so an empty one is passed.
  const auto none = rows_in(schema_bytes.data(), schema_bytes.size(), Buffer::empty(), schema);
  ASSERT_TRUE(none.ok()) << none.error().to_string();
  EXPECT_EQ(none.value(), 0);
  ASSERT_TRUE(schema);
  // The schema read from the message must equal the fixture's own four fields.
  EXPECT_EQ(schema->fields, fx.schema->fields);

  const auto batch_bytes = testing::record_batch_message(fx.length, fx.nodes, fx.buffers, fx.body.size());
  const auto rows = rows_in(batch_bytes.data(), batch_bytes.size(), fx.body.finish(), schema);
  ASSERT_TRUE(rows.ok()) << rows.error().to_string();
  EXPECT_EQ(rows.value(), fx.length);

  // Sixteen bytes of 0xAB fail verification, so the schema is never touched.
  const std::vector<uint8_t> junk(16, 0xAB);
  EXPECT_EQ(rows_in(junk.data(), junk.size(), Buffer::empty(), schema).error().to_string(), "Ipc error: not a Message");
}

TEST(DecodeRecordBatch, AlignedBodyIsSharedNotCopied) {
  Fixture fx;
  const auto bytes = testing::record_batch_message(fx.length, fx.nodes, fx.buffers, fx.body.size());
  const BufferRef body = fx.body.finish();
  const auto batch = decode_record_batch(testing::view_of(bytes), body, fx.schema);
  ASSERT_TRUE(batch.ok()) << batch.error().to_string();
  expect_fixture_values(batch.value());
  for (const auto& column : batch.value().columns()) {
    // With the body aligned, every data buffer and bitmap of every column must lie inside it.
    for (const auto& buffer : column->buffers()) EXPECT_TRUE(inside(buffer, body)) << column->type().to_string();
    if (column->validity()) {
      EXPECT_TRUE(inside(column->validity(), body));
    }
  }
  // The int64 field has a null count of 0, so the decoded column carries no bitmap at all.
  EXPECT_FALSE(batch.value().column(1)->validity()) << "no nulls, no bitmap";
}

TEST(DecodeRecordBatch, UnalignedBodyCopiesOnlyWhatNeedsAlignment) {
  // The checks below need int64 and float64 to miss 8-byte alignment at every misalign listed.
  // Int32 offsets line up only at misalign 4, the one value here that is a multiple of 4.
  for (const size_t misalign : {1u, 2u, 4u, 7u}) {
    SCOPED_TRACE(misalign);
    Fixture fx;
    const auto bytes = testing::record_batch_message(fx.length, fx.nodes, fx.buffers, fx.body.size());
    const BufferRef body = fx.body.finish(misalign);
    const auto batch = decode_record_batch(testing::view_of(bytes), body, fx.schema);
    ASSERT_TRUE(batch.ok()) << batch.error().to_string();
    expect_fixture_values(batch.value());
    const RecordBatch& b = batch.value();
    // A copy lies outside the body, so a false result here means the values were realigned.
    EXPECT_FALSE(inside(b.column(1)->buffers()[0], body)) << "int64 values need 8-byte alignment";
    EXPECT_FALSE(inside(b.column(2)->buffers()[0], body)) << "float64 values need 8-byte alignment";
    EXPECT_EQ(inside(b.column(3)->buffers()[0], body), misalign % 4 == 0) << "offsets need 4";
    EXPECT_TRUE(inside(b.column(0)->buffers()[0], body)) << "bitmaps are bytes";
    EXPECT_TRUE(inside(b.column(3)->buffers()[1], body)) << "utf8 data is bytes";
  }
}

TEST(DecodeRecordBatch, BooleansAcrossBytesAndAfterSlicing) {
  // Eleven rows span two bitmap bytes; rows 3 and 9 are null.
  const std::vector<bool> values{true, false, false, true, true, false, true, false, false, true, true};
  const std::vector<bool> valid{true, true, true, false, true, true, true, true, true, false, true};
  Body body;
  const auto validity = body.add_bits(valid);
  const auto bits = body.add_bits(values);
  const auto bytes = testing::record_batch_message(11, {{11, 2}}, {validity, bits}, body.size());
  // A misalign of 3 leaves both bitmaps at an odd address; bitmaps are bytes, so they can still be
  // read there.
  const auto batch =
      decode_record_batch(testing::view_of(bytes), body.finish(3), make_schema({Field("b", DataType::boolean())}));
  ASSERT_TRUE(batch.ok()) << batch.error().to_string();
  const RecordBatch& whole = batch.value();
  for (int64_t i = 0; i < 11; ++i) {
    EXPECT_EQ(whole.column(0)->is_valid(i), valid[size_t(i)]) << i;
    if (valid[size_t(i)]) {
      EXPECT_EQ(whole.column(0)->bool_value(i), values[size_t(i)]) << i;
    }
  }
  // Rows 5 to 10 of the parent contain one null, row 9, which is index 4 of the tail.
  const RecordBatch tail = whole.slice(5, 6);
  EXPECT_EQ(tail.column(0)->null_count(), 1);
  for (int64_t i = 0; i < 6; ++i) {
    EXPECT_EQ(tail.column(0)->is_valid(i), valid[size_t(i + 5)]) << i;
    if (valid[size_t(i + 5)]) {
      EXPECT_EQ(tail.column(0)->bool_value(i), values[size_t(i + 5)]) << i;
    }
  }
}

TEST(DecodeRecordBatch, ValidityIsIgnoredWithoutNulls) {
  // A bitmap with a cleared bit, and one too short to cover the rows: with a
  // null count of 0 neither is read.
  Fixture fx;
  // The bool bitmap still has bit 1 cleared, but with a null count of 0 the row reads as valid.
  fx.nodes[0] = {4, 0};
  // Zero bytes cannot cover four rows; this is accepted only because the null count set next is 0.
  fx.buffers[Fixture::kStrValidity] = fb::Buffer(fx.buffers[Fixture::kStrValidity].offset(), 0);
  fx.nodes[3] = {4, 0};
  const auto batch = fx.decode();
  ASSERT_TRUE(batch.ok()) << batch.error().to_string();
  EXPECT_EQ(batch.value().column(0)->null_count(), 0);
  EXPECT_TRUE(batch.value().column(0)->is_valid(1));
  EXPECT_FALSE(batch.value().column(0)->validity());
  // Row 2 of "s" was the null one. Now valid, it reads as the empty value between offsets 6 and 6.
  EXPECT_EQ(batch.value().column(3)->utf8_value(2), "");
}

TEST(DecodeRecordBatch, EmptyBatchesWithAndWithoutBuffers) {
  const SchemaRef schema = four_columns();
  // Every buffer empty, the Utf8 offsets included.
  const auto bare = testing::record_batch_message(0, {{0, 0}, {0, 0}, {0, 0}, {0, 0}},
                                                  std::vector<fb::Buffer>(9, Body::none()), 0);
  const auto batch = decode_record_batch(testing::view_of(bare), Buffer::empty(), schema);
  ASSERT_TRUE(batch.ok()) << batch.error().to_string();
  EXPECT_EQ(batch.value().num_rows(), 0);
  // The decoded column still offers a first offset of 0, without reading any body bytes.
  EXPECT_EQ(batch.value().column(3)->utf8_offsets()[0], 0);

  // No fields at all.
  const auto none = testing::record_batch_message(0, {}, {}, 0);
  const auto empty = decode_record_batch(testing::view_of(none), Buffer::empty(), make_schema({}));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().num_columns(), 0);
}

TEST(DecodeRecordBatch, ExtraNodesAndBuffersDoNotHurt) {
  Fixture fx;
  // A node of length 99 and a buffer past the ninth belong to no field and are never read.
  fx.nodes.push_back({99, 0});
  fx.buffers.push_back(fb::Buffer(0, 1));
  const auto batch = fx.decode();
  ASSERT_TRUE(batch.ok()) << batch.error().to_string();
  expect_fixture_values(batch.value());
}

TEST(DecodeRecordBatch, OlderMetadataVersionsDecodeTheSame) {
  Fixture fx;
  // The same nodes, buffers and body are wrapped in messages of each metadata version, built by
  // hand here because record_batch_message takes no version.
  for (const auto version : {fb::MetadataVersion::V1, fb::MetadataVersion::V4, fb::MetadataVersion::V5}) {
    testing::Builder fbb;
    std::vector<fb::FieldNode> nodes;
    for (const Node& n : fx.nodes) nodes.emplace_back(n.length, n.null_count);
    const auto rb = fb::CreateRecordBatch(fbb, fx.length, fbb.CreateVectorOfStructs(nodes),
                                          fbb.CreateVectorOfStructs(fx.buffers));
    const auto bytes = testing::finish_message(fbb, fb::MessageHeader::RecordBatch, rb.Union(), fx.body.size(), version);
    const auto batch = decode_record_batch(testing::view_of(bytes), fx.body.finish(), fx.schema);
    ASSERT_TRUE(batch.ok()) << batch.error().to_string();
    expect_fixture_values(batch.value());
  }
}

// FlatBuffers only checks a struct vector's length word for 4-byte
// alignment; nodes and buffers 4 bytes off their 8-byte grid must still be
// read correctly (and without a misaligned load). Found by the fuzzer.
TEST(DecodeRecordBatch, NodesAndBuffersOffTheirAlignment) {
  Body body;
  const auto values = body.add_values<int64_t>({7, 8});
  const std::vector<fb::FieldNode> nodes{fb::FieldNode(2, 0)};
  const std::vector<fb::Buffer> buffers{Body::none(), values};
  bool saw_misaligned = false;
  // Pad 1 puts 4 more bytes between the two vectors, which shifts the nodes vector by 4. Across
  // the two runs, one of them has nodes off the 8-byte grid.
  for (const int pad : {0, 1}) {
    testing::Builder fbb;
    // A vector laid out by hand, elements then their count, aligned to 4
    // bytes only: what the verifier allows (and what the builder's own vector
    // calls, whose signatures differ between FlatBuffers releases, never do).
    const auto raw_vector = [&](const void* data, size_t count, size_t elem_size) {
      // Pads so that the count word pushed after the elements lands on a 4-byte boundary.
      // FlatBuffers builds back to front and stores the count in front of the elements, which is
      // why the elements are pushed first.
      fbb.PreAlign(count * elem_size, sizeof(flatbuffers::uoffset_t));
      fbb.PushBytes(static_cast<const uint8_t*>(data), count * elem_size);
      return flatbuffers::Offset<void>(fbb.PushElement(static_cast<flatbuffers::uoffset_t>(count)));
    };
    const auto buffers_offset = raw_vector(buffers.data(), buffers.size(), sizeof(fb::Buffer));
    if (pad == 1) fbb.PushElement<uint32_t>(0);
    const auto nodes_offset = raw_vector(nodes.data(), nodes.size(), sizeof(fb::FieldNode));
    // The untyped offsets are recast as the typed vector offsets that CreateRecordBatch expects.
    const auto rb = fb::CreateRecordBatch(
        fbb, 2, flatbuffers::Offset<flatbuffers::Vector<const fb::FieldNode*>>(nodes_offset.o),
        flatbuffers::Offset<flatbuffers::Vector<const fb::Buffer*>>(buffers_offset.o));
    const auto bytes = testing::finish_message(fbb, fb::MessageHeader::RecordBatch, rb.Union(), body.size());
    ASSERT_TRUE(testing::verifies(bytes));
    // The table is read here only to learn where the nodes vector landed in the bytes.
    const auto* batch_table = message_table(testing::view_of(bytes))->header_as_RecordBatch();
    saw_misaligned |= reinterpret_cast<uintptr_t>(batch_table->nodes()->Data()) % 8 != 0;
    const auto batch = decode_record_batch(testing::view_of(bytes), body.finish(),
                                           make_schema({Field("i", DataType::int64())}));
    ASSERT_TRUE(batch.ok()) << batch.error().to_string();
    // Reading value 1 checks that the buffer entry read through the unaligned vector pointed at
    // the right bytes.
    EXPECT_EQ(batch.value().column(0)->int64_values()[1], 8);
  }
  EXPECT_TRUE(saw_misaligned) << "fixture should place one nodes vector off the 8-byte grid";
}

TEST(DecodeRecordBatch, NullsInANonNullableFieldAreRejected) {
  Fixture fx;
  // The fixture's "s" column holds one null, which the non-nullable field now forbids.
  fx.schema = four_columns(false);
  const auto batch = fx.decode();
  ASSERT_FALSE(batch.ok());
  EXPECT_EQ(batch.error().to_string(),
            "Invalid argument error: Column 's' is declared as non-nullable but contains null values");
}

TEST(DecodeRecordBatch, OtherTypesAreNotYetImplemented) {
  Fixture fx;
  // Both Int32 and LargeUtf8 fall outside the four decodable types; the error names only field
  // 'n', which comes first in field order.
  fx.schema = make_schema({Field("b", DataType::boolean()), Field("n", DataType::int_type(32, true)),
                           Field("f", DataType::float64()), Field("s", DataType::plain(TypeId::LargeUtf8))});
  const auto batch = fx.decode();
  ASSERT_FALSE(batch.ok());
  EXPECT_EQ(batch.error().kind(), ErrorKind::NotYetImplemented);
  EXPECT_EQ(batch.error().to_string(), "Not yet implemented: decoding a column of type Int32 (field 'n')");
}

TEST(DecodeRecordBatch, MessageWithoutRecordBatchHeader) {
  testing::Builder fbb;
  const auto bytes = testing::schema_message(fbb, {});
  // A Schema message is valid FlatBuffers, but its header is not a record batch.
  const auto batch = decode_record_batch(testing::view_of(bytes), Buffer::empty(), make_schema({}));
  ASSERT_FALSE(batch.ok());
  EXPECT_EQ(batch.error().to_string(), "Ipc error: message has no record batch header");
}

struct PatchCase {
  std::string name;
  // Changes one part of a valid fixture so that exactly one check fails.
  std::function<void(Fixture&)> patch;
  // "{body}" stands for the body size in bytes.
  std::string message;
};

class RejectBatch : public ::testing::TestWithParam<PatchCase> {};

// Each case runs at misalign 0 and 3, so the error must be the same whether the decoder shares
// buffers or copies them.
TEST_P(RejectBatch, WithMessage) {
  Fixture fx;
  GetParam().patch(fx);
  std::string expected = GetParam().message;
  // Only the first "{body}" is replaced; 6 is its length. The body size is known only after the
  // fixture is built.
  if (const auto at = expected.find("{body}"); at != std::string::npos) {
    expected.replace(at, 6, std::to_string(fx.body.size()));
  }
  for (const size_t misalign : {0u, 3u}) {
    fx.misalign = misalign;
    const auto batch = fx.decode();
    ASSERT_FALSE(batch.ok()) << "misalign " << misalign;
    EXPECT_EQ(batch.error().to_string(), expected) << "misalign " << misalign;
  }
}

void set_buffer(Fixture& fx, size_t index, int64_t offset, int64_t length) {
  fx.buffers[index] = fb::Buffer(offset, length);
}

void resize_buffer(Fixture& fx, size_t index, int64_t length) {
  set_buffer(fx, index, fx.buffers[index].offset(), length);
}

// Buffer numbers in the texts are the enum indexes; 2 is kIntValidity and 8 is kStrData.
// BufferEndOverflows makes offset plus length pass the int64 maximum, and it must still be
// reported as outside the body. UnreadValidityStillInBounds shows that a bitmap skipped for having
// no nulls is still bounds-checked. BatchLongerThanNodes names 'b', the first field checked. Each
// case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, RejectBatch,
    ::testing::Values(
        // A valid batch but for the compression field: the decoder refuses it
        // itself, whatever its caller checked.
        PatchCase{"CompressedBody", [](Fixture& fx) { fx.compressed = true; },
                  "Not yet implemented: decoding a compressed record batch body"},
        PatchCase{"TooFewNodes", [](Fixture& fx) { fx.nodes.pop_back(); },
                  "Ipc error: record batch has 3 field nodes for 4 fields"},
        PatchCase{"TooFewBuffers", [](Fixture& fx) { fx.buffers.pop_back(); },
                  "Ipc error: record batch has 8 buffers, its fields need 9"},
        PatchCase{"NegativeBatchLength", [](Fixture& fx) { fx.length = -1; },
                  "Ipc error: record batch length -1 is negative"},
        PatchCase{"NegativeNodeLength", [](Fixture& fx) { fx.nodes[1] = {-1, 0}; },
                  "Ipc error: field 'i': length -1 is negative"},
        PatchCase{"NegativeNullCount", [](Fixture& fx) { fx.nodes[1] = {4, -1}; },
                  "Ipc error: field 'i': null count -1 is negative"},
        PatchCase{"NullCountAboveLength", [](Fixture& fx) { fx.nodes[1] = {4, 5}; },
                  "Ipc error: field 'i': null count 5 exceeds length 4"},
        PatchCase{"NodeShorterThanBatch", [](Fixture& fx) { fx.nodes[2] = {3, 0}; },
                  "Ipc error: field 'f': length 3 differs from the batch length 4"},
        PatchCase{"BatchLongerThanNodes", [](Fixture& fx) { fx.length = 5; },
                  "Ipc error: field 'b': length 4 differs from the batch length 5"},
        PatchCase{"NegativeBufferOffset", [](Fixture& fx) { set_buffer(fx, Fixture::kIntValues, -8, 32); },
                  "Ipc error: field 'i': buffer 3 offset -8 is negative"},
        PatchCase{"NegativeBufferLength", [](Fixture& fx) { resize_buffer(fx, Fixture::kIntValues, -1); },
                  "Ipc error: field 'i': buffer 3 length -1 is negative"},
        PatchCase{"BufferPastTheBody", [](Fixture& fx) { set_buffer(fx, Fixture::kStrData, 0, 100000); },
                  "Ipc error: field 's': buffer 8 (offset 0, length 100000) is outside the body of {body} bytes"},
        PatchCase{"BufferOffsetPastTheBody", [](Fixture& fx) { set_buffer(fx, Fixture::kIntValidity, 4096, 0); },
                  "Ipc error: field 'i': buffer 2 (offset 4096, length 0) is outside the body of {body} bytes"},
        PatchCase{"BufferEndOverflows",
                  [](Fixture& fx) { set_buffer(fx, Fixture::kBoolValues, 8, std::numeric_limits<int64_t>::max()); },
                  "Ipc error: field 'b': buffer 1 (offset 8, length 9223372036854775807) is outside the body of "
                  "{body} bytes"},
        PatchCase{"UnreadValidityStillInBounds",
                  [](Fixture& fx) { set_buffer(fx, Fixture::kFloatValidity, 1 << 20, 1); },
                  "Ipc error: field 'f': buffer 4 (offset 1048576, length 1) is outside the body of {body} bytes"},
        PatchCase{"ValidityMissingWithNulls", [](Fixture& fx) { resize_buffer(fx, Fixture::kBoolValidity, 0); },
                  "Ipc error: field 'b': validity buffer of 0 bytes is too short for 4 values"},
        PatchCase{"BoolValuesMissing", [](Fixture& fx) { resize_buffer(fx, Fixture::kBoolValues, 0); },
                  "Ipc error: field 'b': values buffer of 0 bytes is too short for 4 values"},
        PatchCase{"Int64ValuesShort", [](Fixture& fx) { resize_buffer(fx, Fixture::kIntValues, 31); },
                  "Ipc error: field 'i': values buffer of 31 bytes is too short for 4 values"},
        PatchCase{"Float64ValuesMissing", [](Fixture& fx) { resize_buffer(fx, Fixture::kFloatValues, 0); },
                  "Ipc error: field 'f': values buffer of 0 bytes is too short for 4 values"},
        PatchCase{"OffsetsShort", [](Fixture& fx) { resize_buffer(fx, Fixture::kStrOffsets, 16); },
                  "Ipc error: field 's': offsets buffer of 16 bytes is too short for 4 values"},
        PatchCase{"FirstOffsetNegative", [](Fixture& fx) { fx.poke<int32_t>(Fixture::kStrOffsets, 0, -1); },
                  "Invalid argument error: field 's': Utf8 offset -1 is negative"},
        PatchCase{"OffsetsDecrease", [](Fixture& fx) { fx.poke<int32_t>(Fixture::kStrOffsets, 2, 0); },
                  "Invalid argument error: field 's': Utf8 offsets decrease at index 2: 1 > 0"},
        PatchCase{"LastOffsetPastTheData", [](Fixture& fx) { fx.poke<int32_t>(Fixture::kStrOffsets, 4, 10); },
                  "Invalid argument error: field 's': Utf8 offset 10 is beyond the 9 bytes of value data"},
        PatchCase{"DataCutShort", [](Fixture& fx) { resize_buffer(fx, Fixture::kStrData, 8); },
                  "Invalid argument error: field 's': Utf8 offset 9 is beyond the 8 bytes of value data"},
        PatchCase{"InvalidUtf8", [](Fixture& fx) { fx.poke<uint8_t>(Fixture::kStrData, 0, 0xFF); },
                  "Invalid argument error: field 's': invalid UTF-8 in Utf8 value at index 0"},
        PatchCase{"Utf8SplitInsideACharacter", [](Fixture& fx) { fx.poke<int32_t>(Fixture::kStrOffsets, 1, 2); },
                  "Invalid argument error: field 's': invalid UTF-8 in Utf8 value at index 0"}),
    [](const auto& test_case) { return test_case.param.name; });

}  // namespace
}  // namespace columnar::ipc
