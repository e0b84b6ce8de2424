// verify_message_bytes and MessageView: FlatBuffers' limits plus the union
// and UTF-8 rules added on top.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "columnar/testing/ipc_fixtures.h"

namespace columnar::ipc {
namespace {

using testing::Builder;
using testing::FieldOffset;

// Ends in the byte 0xFF, which never occurs in well-formed UTF-8, so every rule that checks a
// string should reject it wherever it is placed.
const std::string kBadUtf8 = "bad\xff";

// The callback must build every field offset in the same builder it is given, because FlatBuffers
// offsets only mean something inside the builder that made them.
std::vector<uint8_t> schema_with(const std::function<std::vector<FieldOffset>(Builder&)>& make_fields) {
  Builder fbb;
  return testing::schema_message(fbb, make_fields(fbb));
}

// Builds a one-entry KeyValue vector, in the form that Field, Schema and Message each accept as
// custom_metadata.
flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<fb::KeyValue>>> metadata(Builder& fbb,
                                                                                      const std::string& key,
                                                                                      const std::string& value) {
  return fbb.CreateVector(std::vector{fb::CreateKeyValue(fbb, fbb.CreateString(key), fbb.CreateString(value))});
}

// Builds a nullable Null-typed field named "a" with one metadata entry, so that the key and value
// are reached only through a Field.
std::vector<uint8_t> field_with_metadata(const std::string& key, const std::string& value) {
  Builder fbb;
  const auto kv = metadata(fbb, key, value);
  const auto f = fb::CreateField(fbb, fbb.CreateString("a"), true, fb::Type::Null, fb::CreateNull(fbb).Union(), 0,
                                 0, kv);
  return testing::schema_message(fbb, {f});
}

// Builds a Schema with no fields that carries one metadata entry, so that the only strings to
// check sit on the Schema table itself.
std::vector<uint8_t> schema_metadata(const std::string& value) {
  Builder fbb;
  const auto kv = metadata(fbb, "k", value);
  const auto schema = fb::CreateSchema(fbb, fb::Endianness::Little, fbb.CreateVector(std::vector<FieldOffset>{}), kv);
  return testing::finish_message(fbb, fb::MessageHeader::Schema, schema.Union());
}

// Builds a Message with header type NONE and no header, so that the message-level metadata is the
// only string in the buffer.
std::vector<uint8_t> message_metadata(const std::string& value) {
  Builder fbb;
  const auto kv = metadata(fbb, "k", value);
  fbb.Finish(fb::CreateMessage(fbb, fb::MetadataVersion::V5, fb::MessageHeader::NONE, 0, 0, kv));
  // The bytes are copied out here because the builder, and the buffer it owns, ends with this
  // function.
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// Reaches the zone string only through the field's type union, so the UTF-8 rule has to follow
// that union into a Timestamp.
std::vector<uint8_t> timestamp_zone(const std::string& zone) {
  return schema_with([&](Builder& fbb) {
    const auto ts = fb::CreateTimestamp(fbb, fb::TimeUnit::SECOND, fbb.CreateString(zone));
    return std::vector{testing::field(fbb, "t", fb::Type::Timestamp, ts)};
  });
}

// Places `name` on the child of a struct field, so a bad name is only found if the check goes down
// into children.
std::vector<uint8_t> nested_child_name(const std::string& name) {
  return schema_with([&](Builder& fbb) {
    const auto child = testing::int_field(fbb, name);
    return std::vector{testing::field(fbb, "s", fb::Type::Struct_, fb::CreateStruct_(fbb), true, {child})};
  });
}

// A struct nested `depth` levels deep. The verifier counts Message, Schema,
// then one Field per level, the leaf Field and its Int: depth + 4 tables on
// the deepest path, so 60 levels reach the limit of 64 exactly.
std::vector<uint8_t> nested_structs(int depth) {
  return schema_with([&](Builder& fbb) {
    FieldOffset inner = testing::int_field(fbb, "leaf");
    // Each pass wraps the previous offset in a new struct field. The leaf is built first because
    // FlatBuffers children must exist before their parents, and depth 0 leaves the Int leaf alone.
    for (int i = 0; i < depth; ++i) {
      inner = testing::field(fbb, "s", fb::Type::Struct_, fb::CreateStruct_(fbb), true, {inner});
    }
    return std::vector{inner};
  });
}

// Writes the header_type and header of a Message each only on request, so that every pairing of
// the union's two halves can be built; `type` is the raw byte and is 1 unless given.
std::vector<uint8_t> message_header_parts(bool with_type, bool with_header, uint8_t type = 1) {
  Builder fbb;
  fbb.ForceDefaults(true);  // lets a header_type of 0 be written
  // The Schema is built before the MessageBuilder starts, because no other object may be created
  // while a table is being built.
  const auto schema = fb::CreateSchema(fbb, fb::Endianness::Little, fbb.CreateVector(std::vector<FieldOffset>{}));
  fb::MessageBuilder mb(fbb);
  mb.add_version(fb::MetadataVersion::V5);
  // The raw byte is cast without a check, so values the enum lacks (6, 200, 255) can be written;
  // the cases expect such unknown types to pass unverified.
  if (with_type) mb.add_header_type(static_cast<fb::MessageHeader>(type));
  if (with_header) mb.add_header(schema.Union());
  fbb.Finish(mb.Finish());
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// The Field counterpart of message_header_parts: its type_type and type are written each only on
// request, and the name and the Bool table are made before the FieldBuilder opens.
std::vector<uint8_t> field_type_parts(bool with_type, bool with_value) {
  return schema_with([&](Builder& fbb) {
    const auto name = fbb.CreateString("a");
    const auto type = fb::CreateBool(fbb);
    fb::FieldBuilder b(fbb);
    b.add_name(name);
    if (with_type) b.add_type_type(fb::Type::Bool);
    if (with_value) b.add_type(type.Union());
    return std::vector{b.Finish()};
  });
}

// One Utf8 field named "name". Several cases patch or cut these bytes, so they depend on the
// string "name\0" being present in it.
std::vector<uint8_t> valid_schema() {
  return schema_with([](Builder& fbb) { return std::vector{testing::utf8_field(fbb, "name")}; });
}

// Patches the first occurrence of `from` in the bytes (a string's bytes and
// its terminator, say) into `to` of the same length.
std::vector<uint8_t> patched(std::vector<uint8_t> bytes, const std::string& from, const std::string& to) {
  const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
  // A fixture that lost the bytes fails here, and does not quietly return an unchanged buffer that
  // would test nothing.
  EXPECT_NE(at, bytes.end()) << "fixture lacks the bytes to patch";
  // Copies to.size() bytes over the match, so `to` must be as long as `from` or the patch runs
  // short or past the match.
  if (at != bytes.end()) std::copy(to.begin(), to.end(), at);
  return bytes;
}

// Overwrites the first four bytes, the root table's offset, with `offset` in host byte order; 4096
// points far past the end of the small schema message.
std::vector<uint8_t> with_root_offset(std::vector<uint8_t> bytes, uint32_t offset) {
  std::memcpy(bytes.data(), &offset, sizeof offset);
  return bytes;
}

// A Tensor or SparseTensor message whose value type is a Timestamp: a string
// reached only through the tensor's own type union.
std::vector<uint8_t> tensor_timestamp_zone(fb::MessageHeader header_type, const std::string& zone) {
  Builder fbb;
  // The zone string sits in a Timestamp that hangs off the tensor's own type union, not off any
  // Field.
  const auto type = fb::CreateTimestamp(fbb, fb::TimeUnit::SECOND, fbb.CreateString(zone)).Union();
  const auto shape = fbb.CreateVector(std::vector{fb::CreateTensorDim(fbb, 1, fbb.CreateString("x"))});
  // One inline Buffer struct of offset 0 and length 8, passed by address and used both as the
  // tensor data and as the COO index's buffer.
  const fb::Buffer data(0, 8);
  flatbuffers::Offset<void> header;
  if (header_type == fb::MessageHeader::Tensor) {
    header = fb::CreateTensor(fbb, fb::Type::Timestamp, type, shape, 0, &data).Union();
  } else {
    // The COO index takes its indices type (a signed 64-bit Int) and a buffer; the sparse tensor
    // built below records 1 non-zero value.
    const auto index = fb::CreateSparseTensorIndexCOO(fbb, fb::CreateInt(fbb, 64, true), 0, &data);
    header = fb::CreateSparseTensor(fbb, fb::Type::Timestamp, type, shape, 1, fb::SparseTensorIndex::SparseTensorIndexCOO,
                                    index.Union(), &data)
                 .Union();
  }
  return testing::finish_message(fbb, header_type, header);
}

// A message of `type` whose header offset points `beyond` bytes past the end
// of the metadata.
std::vector<uint8_t> header_outside_metadata(uint8_t type, uint32_t beyond) {
  // Starts from a well-formed message whose header is present, so the vtable below always holds a
  // nonzero slot for it.
  std::vector<uint8_t> bytes = message_header_parts(true, true, type);
  const auto read32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
  };
  // The first four bytes hold the root offset, which gives the Message table's position from the
  // start of the buffer.
  const size_t table = read32(0);
  int32_t vtable_distance;
  // A table begins with a signed distance to its vtable, which is subtracted, so the vtable may
  // lie on either side of the table.
  std::memcpy(&vtable_distance, bytes.data() + table, sizeof vtable_distance);
  const size_t vtable = table - static_cast<size_t>(vtable_distance);
  uint16_t slot;
  // The vtable entry for the header field gives that field's offset inside the table.
  std::memcpy(&slot, bytes.data() + vtable + fb::Message::VT_HEADER, sizeof slot);
  const size_t field = table + slot;
  // A uoffset counts from its own position, so the target is field + offset = size + beyond. For
  // 80 bytes, a field at 40 and beyond 64, the offset is 104 and points to byte 144, 64 bytes past
  // the end.
  const auto offset = static_cast<uint32_t>(bytes.size() - field + beyond);
  std::memcpy(bytes.data() + field, &offset, sizeof offset);
  return bytes;
}

// `fan` fields sharing one struct field whose `fan` children share one leaf
// with a name of `name_bytes`: a few KB, fan^2 visits of that name, and about
// 2 fan^2 tables visited (each leaf and its type). A fan of 600 stays within
// the verifier's limit of 1,000,000 tables, 710 goes past it.
std::vector<uint8_t> shared_children(size_t name_bytes, size_t fan = 600) {
  return schema_with([&](Builder& fbb) {
    const auto leaf = testing::utf8_field(fbb, std::string(name_bytes, 'n'));
    // Every middle field's children vector repeats the same leaf offset `fan` times, so the bytes
    // stay small while each leaf is reached many times.
    const auto mid = fb::CreateField(fbb, fbb.CreateString("m"), true, fb::Type::Struct_, fb::CreateStruct_(fbb).Union(),
                                     0, fbb.CreateVector(std::vector<FieldOffset>(fan, leaf)));
    // The top-level vector repeats the middle field `fan` times, which makes fan^2 paths to the
    // leaf. With 600 that is 360,000 visits: 36,000,000 name bytes at 100 bytes each,
    // 2,340,000,000 at 6,500.
    return std::vector<FieldOffset>(fan, mid);
  });
}

// `drop` must not exceed the size, since size_t arithmetic would wrap and ask resize for a huge
// length.
std::vector<uint8_t> truncated(std::vector<uint8_t> bytes, size_t drop) {
  bytes.resize(bytes.size() - drop);
  return bytes;
}

// One verifier case. `name` becomes the gtest parameter name, so it may hold only letters, digits
// and underscores.
struct VerifyCase {
  std::string name;
  // Built lazily when the test runs, so a fixture that fails reports under its own case.
  std::function<std::vector<uint8_t>()> bytes;
  VerifyResult expected;
};

class VerifyMessage : public ::testing::TestWithParam<VerifyCase> {};

// The two results are compared by their names, so a mismatch prints which rule fired and which was
// expected, not two numbers.
TEST_P(VerifyMessage, AcceptsOrNamesTheRuleThatFired) {
  const std::vector<uint8_t> bytes = GetParam().bytes();
  EXPECT_STREQ(verify_result_name(verify_message_bytes(bytes.data(), bytes.size())),
               verify_result_name(GetParam().expected));
}

// Each case is run once through verify_message_bytes and named by its VerifyCase name.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyMessage,
    ::testing::Values(
        VerifyCase{"SchemaMessage", valid_schema, VerifyResult::Ok},
        VerifyCase{"RecordBatchMessage", [] { return testing::record_batch_message(0, {}, {}, 0); }, VerifyResult::Ok},
        VerifyCase{"NoHeaderAtAll", [] { return message_header_parts(false, false); }, VerifyResult::Ok},
        VerifyCase{"Empty", [] { return std::vector<uint8_t>{}; }, VerifyResult::Structure},
        VerifyCase{"ThreeBytes", [] { return std::vector<uint8_t>{4, 0, 0}; }, VerifyResult::Structure},
        VerifyCase{"FourZeroBytes", [] { return std::vector<uint8_t>(4, 0); }, VerifyResult::Structure},
        VerifyCase{"RootOffsetPastTheEnd", [] { return with_root_offset(valid_schema(), 4096); }, VerifyResult::Structure},
        VerifyCase{"Truncated", [] { return truncated(valid_schema(), 8); }, VerifyResult::Structure},
        VerifyCase{"StringWithoutTerminator",
                   [] { return patched(valid_schema(), std::string("name\0", 5), "namex"); }, VerifyResult::Structure},
        VerifyCase{"HeaderTypeWithoutHeader", [] { return message_header_parts(true, false); }, VerifyResult::UnionPairing},
        VerifyCase{"HeaderWithoutHeaderType", [] { return message_header_parts(false, true); }, VerifyResult::UnionPairing},
        VerifyCase{"HeaderTypeNoneWithHeader", [] { return message_header_parts(true, true, 0); }, VerifyResult::Ok},
        VerifyCase{"HeaderTypeNoneWithoutHeader", [] { return message_header_parts(true, false, 0); }, VerifyResult::UnionPairing},
        VerifyCase{"UnknownHeaderTypeIsLeftUnverified", [] { return message_header_parts(true, true, 6); }, VerifyResult::Ok},
        VerifyCase{"HeaderType255", [] { return message_header_parts(true, true, 255); }, VerifyResult::Ok},
        VerifyCase{"UnknownHeaderTypeOutsideMetadata", [] { return header_outside_metadata(6, 1000); }, VerifyResult::Ok},
        VerifyCase{"HeaderType200OutsideMetadata", [] { return header_outside_metadata(200, 1); }, VerifyResult::Ok},
        VerifyCase{"HeaderTypeNoneOutsideMetadata", [] { return header_outside_metadata(0, 64); }, VerifyResult::Ok},
        VerifyCase{"SchemaHeaderOutsideMetadata", [] { return header_outside_metadata(1, 64); }, VerifyResult::Structure},
        VerifyCase{"MessageVtableOutsideMetadata", testing::message_with_vtable_outside, VerifyResult::Structure},
        VerifyCase{"MessageMetadataEntryOutsideMetadata", testing::message_with_metadata_entry_outside,
                   VerifyResult::Structure},
        VerifyCase{"FieldTypeWithoutValue", [] { return field_type_parts(true, false); }, VerifyResult::UnionPairing},
        VerifyCase{"FieldValueWithoutType", [] { return field_type_parts(false, true); }, VerifyResult::UnionPairing},
        VerifyCase{"FieldWithNeitherTypeNorValue", [] { return field_type_parts(false, false); }, VerifyResult::Ok},
        VerifyCase{"MultiByteUtf8Names", [] { return nested_child_name("\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80"); }, VerifyResult::Ok},
        VerifyCase{"BadUtf8FieldName",
                   [] { return patched(valid_schema(), std::string("name\0", 5), std::string("na\xff" "e\0", 5)); },
                   VerifyResult::Utf8},
        VerifyCase{"BadUtf8NestedName", [] { return nested_child_name(kBadUtf8); }, VerifyResult::Utf8},
        VerifyCase{"SurrogateInName", [] { return nested_child_name("\xed\xa0\x80"); }, VerifyResult::Utf8},
        VerifyCase{"BadUtf8FieldMetadataKey", [] { return field_with_metadata(kBadUtf8, "v"); }, VerifyResult::Utf8},
        VerifyCase{"BadUtf8FieldMetadataValue", [] { return field_with_metadata("k", kBadUtf8); }, VerifyResult::Utf8},
        VerifyCase{"GoodFieldMetadata", [] { return field_with_metadata("k", "v"); }, VerifyResult::Ok},
        VerifyCase{"BadUtf8SchemaMetadata", [] { return schema_metadata(kBadUtf8); }, VerifyResult::Utf8},
        VerifyCase{"BadUtf8MessageMetadata", [] { return message_metadata(kBadUtf8); }, VerifyResult::Utf8},
        VerifyCase{"GoodMessageMetadata", [] { return message_metadata("v"); }, VerifyResult::Ok},
        VerifyCase{"BadUtf8Timezone", [] { return timestamp_zone(kBadUtf8); }, VerifyResult::Utf8},
        VerifyCase{"GoodTimezone", [] { return timestamp_zone("Europe/Paris"); }, VerifyResult::Ok},
        VerifyCase{"TensorTimezone", [] { return tensor_timestamp_zone(fb::MessageHeader::Tensor, "UTC"); }, VerifyResult::Ok},
        VerifyCase{"BadUtf8TensorTimezone",
                   [] { return tensor_timestamp_zone(fb::MessageHeader::Tensor, kBadUtf8); }, VerifyResult::Utf8},
        VerifyCase{"SparseTensorTimezone",
                   [] { return tensor_timestamp_zone(fb::MessageHeader::SparseTensor, "UTC"); }, VerifyResult::Ok},
        VerifyCase{"BadUtf8SparseTensorTimezone",
                   [] { return tensor_timestamp_zone(fb::MessageHeader::SparseTensor, kBadUtf8); }, VerifyResult::Utf8},
        VerifyCase{"SharedKeyValueWithinApparentSize",
                   [] { return testing::shared_key_value_message(100, 4 << 20); }, VerifyResult::Ok},
        VerifyCase{"SharedChildrenWithinApparentSize", [] { return shared_children(100); }, VerifyResult::Ok},
        VerifyCase{"SharedChildrenBeyondApparentSize", [] { return shared_children(6500); }, VerifyResult::ApparentSize},
        VerifyCase{"SharedKeyValueBeyondApparentSize",
                   [] { return testing::shared_key_value_message(200'000, 300'000); }, VerifyResult::ApparentSize},
        // 40,000 offsets to one 64 KiB table without fields: 2.6 GB.
        VerifyCase{"SharedFieldlessTableBeyondApparentSize",
                   [] { return testing::shared_fieldless_key_value_message(40'000); }, VerifyResult::ApparentSize},
        VerifyCase{"NestingWithinDepthLimit", [] { return nested_structs(60); }, VerifyResult::Ok},
        VerifyCase{"NestingBeyondDepthLimit", [] { return nested_structs(61); }, VerifyResult::Depth},
        // Deeper than the limits a failure is probed with: put down to structure.
        VerifyCase{"NestingFarBeyondDepthLimit", [] { return nested_structs(1100); }, VerifyResult::Structure},
        VerifyCase{"SharedChildrenBeyondTableLimit", [] { return shared_children(1, 710); }, VerifyResult::Tables}),
    [](const auto& test_case) { return test_case.param.name; });

TEST(MessageView, ReadsFieldsAndDefaults) {
  Builder fbb;
  // Arguments in order: version V4, header type NONE, no header (0), and a body length of -5. The
  // view reads the negative length back unchanged.
  fbb.Finish(fb::CreateMessage(fbb, fb::MetadataVersion::V4, fb::MessageHeader::NONE, 0, -5));
  const std::vector<uint8_t> with_values(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
  ASSERT_TRUE(testing::verifies(with_values));
  const MessageView view = testing::view_of(with_values);
  EXPECT_EQ(view.version(), MetadataVersion::V4);
  EXPECT_EQ(view.body_length(), -5);
  EXPECT_EQ(view.header_type(), MessageHeaderType::None);
  // With header type NONE and no header, has_header is false.
  EXPECT_FALSE(view.has_header());

  // A Message with every field left out: the view must return the schema defaults, V1 and 0, for
  // what the buffer does not hold.
  Builder empty;
  empty.Finish(fb::MessageBuilder(empty).Finish());
  const std::vector<uint8_t> defaults(empty.GetBufferPointer(), empty.GetBufferPointer() + empty.GetSize());
  ASSERT_TRUE(testing::verifies(defaults));
  EXPECT_EQ(testing::view_of(defaults).version(), MetadataVersion::V1);
  EXPECT_EQ(testing::view_of(defaults).body_length(), 0);
}

TEST(MessageView, SeesRecordBatchHeaderAndCompression) {
  // Both settings are written with the same body length of 64, so only the compression flag
  // differs between the two passes.
  for (const bool compressed : {false, true}) {
    const auto bytes = testing::record_batch_message(0, {}, {}, 64, compressed);
    ASSERT_TRUE(testing::verifies(bytes));
    const MessageView view = testing::view_of(bytes);
    EXPECT_EQ(view.header_type(), MessageHeaderType::RecordBatch);
    EXPECT_TRUE(view.has_header());
    EXPECT_EQ(view.body_length(), 64);
    // A compressed fixture must report compression, and an uncompressed one must not.
    EXPECT_EQ(view.record_batch_has_compression(), compressed);
  }
}

}  // namespace
}  // namespace columnar::ipc
