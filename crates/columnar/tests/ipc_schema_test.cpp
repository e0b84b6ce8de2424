// schema_from_message: every member of the type union converts and
// displays; every description that cannot be converted is an error.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "columnar/testing/ipc_fixtures.h"

namespace columnar::ipc {
namespace {

using testing::Builder;
using testing::field;
using testing::FieldOffset;
using testing::int_field;
using testing::utf8_field;

using MakeField = std::function<FieldOffset(Builder&)>;

// Builds a one-field schema message in the given byte order, checks that it passes buffer
// verification, and converts it. Every parameterized case goes through this path, so a case's
// outcome depends only on the field its factory builds and, for error cases, on the endianness.
Result<SchemaRef> convert(const MakeField& make, fb::Endianness endianness = fb::Endianness::Little) {
  Builder fbb;
  const auto bytes = testing::schema_message(fbb, {make(fbb)}, endianness);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and this function returns
  // a Result. A verification failure is recorded, and conversion still runs on the bytes.
  EXPECT_TRUE(testing::verifies(bytes));
  return schema_from_message(testing::view_of(bytes));
}

FieldOffset timestamp(Builder& fbb, fb::TimeUnit unit, const char* zone) {
  // A null zone leaves the timezone string unset (offset 0). That is the case shown as "None"; a
  // zone string is shown as Some("...").
  const auto ts = fb::CreateTimestamp(fbb, unit, zone != nullptr ? fbb.CreateString(zone) : 0);
  return field(fbb, "a", fb::Type::Timestamp, ts);
}

// Writes the field table directly because the type arrives as an untyped union offset. The field
// is named "a" and is nullable, has no dictionary encoding (0), and takes the given children in
// order.
FieldOffset list_of(Builder& fbb, fb::Type type_type, flatbuffers::Offset<void> type,
                    const std::vector<FieldOffset>& children) {
  // The name string is created before CreateField starts its table, since flatbuffers cannot build
  // a string while a table is open.
  const auto name = fbb.CreateString("a");
  return fb::CreateField(fbb, name, true, type_type, type, 0, fbb.CreateVector(children));
}

// The map's single child is a non-nullable struct whose key is a non-nullable Utf8 field and whose
// value is an Int64 field. Only the sorted flag varies, and it appears at the end of the displayed
// type.
FieldOffset map_field(Builder& fbb, bool sorted) {
  const auto entries = field(fbb, "entries", fb::Type::Struct_, fb::CreateStruct_(fbb), false,
                             {utf8_field(fbb, "key", false), int_field(fbb, "value")});
  return field(fbb, "a", fb::Type::Map, fb::CreateMap(fbb, sorted), true, {entries});
}

// A null type_ids pointer writes no id vector. A non-null one writes the ids exactly as given, so
// the error cases can supply too few, repeated or out-of-range ids for the two children i and s.
FieldOffset union_field(Builder& fbb, fb::UnionMode mode, const std::vector<int32_t>* type_ids) {
  const auto ids = type_ids != nullptr ? fbb.CreateVector(*type_ids) : 0;
  return field(fbb, "a", fb::Type::Union, fb::CreateUnion(fbb, mode, ids), true,
               {int_field(fbb, "i"), utf8_field(fbb, "s")});
}

// Without an index type the dictionary displays with an Int32 index. With one, the unsigned 8-bit
// Int yields UInt8. The dictionary id is always 0, and ordered is carried into the converted type.
FieldOffset dictionary_field(Builder& fbb, bool with_index_type, bool ordered) {
  const auto index = with_index_type ? fb::CreateInt(fbb, 8, false) : 0;
  const auto encoding = fb::CreateDictionaryEncoding(fbb, 0, index, ordered);
  return field(fbb, "a", fb::Type::Utf8, fb::CreateUtf8(fbb), true, {}, encoding);
}

// Turns a factory for one typed type table into a MakeField that names the field "a" and leaves
// the rest to field()'s defaults.
template <typename Table>
MakeField simple(fb::Type type_type, std::function<flatbuffers::Offset<Table>(Builder&)> make_type) {
  // Captures by value so the returned std::function keeps its own copies of make_type and
  // type_type after simple() returns.
  return [=](Builder& fbb) { return field(fbb, "a", type_type, make_type(fbb)); };
}

// One conversion that must succeed. name becomes the gtest parameter name, so it must stay a valid
// identifier and unique within the suite. display is the expected text of the field's type.
struct DisplayCase {
  std::string name;
  MakeField make;
  std::string display;
};

class ConvertType : public ::testing::TestWithParam<DisplayCase> {};

// The converted schema must hold exactly the one field that convert() wrote, and only that field's
// type text is compared.
TEST_P(ConvertType, Displays) {
  const auto schema = convert(GetParam().make);
  ASSERT_TRUE(schema.ok()) << schema.error().to_string();
  ASSERT_EQ(schema.value()->fields.size(), 1u);
  EXPECT_EQ(schema.value()->fields[0].type.to_string(), GetParam().display);
}

// Pastes the table name into its Create call with no arguments, so the table keeps its schema
// defaults. For example, PLAIN(Date) displays Date64, while a Date built with DAY displays Date32.
#define PLAIN(T) simple<fb::T>(fb::Type::T, [](Builder& fbb) { return fb::Create##T(fbb); })

INSTANTIATE_TEST_SUITE_P(
    Types, ConvertType,
    ::testing::Values(
        DisplayCase{"Null", PLAIN(Null), "Null"},
        DisplayCase{"Int8", [](Builder& fbb) { return int_field(fbb, "a", 8, true); }, "Int8"},
        DisplayCase{"Int16", [](Builder& fbb) { return int_field(fbb, "a", 16, true); }, "Int16"},
        DisplayCase{"Int32", [](Builder& fbb) { return int_field(fbb, "a", 32, true); }, "Int32"},
        DisplayCase{"Int64", [](Builder& fbb) { return int_field(fbb, "a", 64, true); }, "Int64"},
        DisplayCase{"UInt8", [](Builder& fbb) { return int_field(fbb, "a", 8, false); }, "UInt8"},
        DisplayCase{"UInt64", [](Builder& fbb) { return int_field(fbb, "a", 64, false); }, "UInt64"},
        DisplayCase{"Float16", simple<fb::FloatingPoint>(fb::Type::FloatingPoint, [](Builder& fbb) {
                      // Precision selects the float width: HALF displays Float16, SINGLE Float32
                      // and DOUBLE Float64.
                      return fb::CreateFloatingPoint(fbb, fb::Precision::HALF); }), "Float16"},
        DisplayCase{"Float32", simple<fb::FloatingPoint>(fb::Type::FloatingPoint, [](Builder& fbb) {
                      return fb::CreateFloatingPoint(fbb, fb::Precision::SINGLE); }), "Float32"},
        DisplayCase{"Float64", simple<fb::FloatingPoint>(fb::Type::FloatingPoint, [](Builder& fbb) {
                      return fb::CreateFloatingPoint(fbb, fb::Precision::DOUBLE); }), "Float64"},
        DisplayCase{"Binary", PLAIN(Binary), "Binary"},
        DisplayCase{"LargeBinary", PLAIN(LargeBinary), "LargeBinary"},
        DisplayCase{"BinaryView", PLAIN(BinaryView), "BinaryView"},
        DisplayCase{"Utf8", PLAIN(Utf8), "Utf8"},
        DisplayCase{"LargeUtf8", PLAIN(LargeUtf8), "LargeUtf8"},
        DisplayCase{"Utf8View", PLAIN(Utf8View), "Utf8View"},
        DisplayCase{"Bool", PLAIN(Bool), "Boolean"},
        DisplayCase{"Decimal128", simple<fb::Decimal>(fb::Type::Decimal, [](Builder& fbb) {
                      // With no width argument the decimal displays as Decimal128; later cases
                      // pass 256, 32 or 64 as the third argument.
                      return fb::CreateDecimal(fbb, 10, 2); }), "Decimal128(10, 2)"},
        DisplayCase{"Decimal256", simple<fb::Decimal>(fb::Type::Decimal, [](Builder& fbb) {
                      // A negative scale is accepted and displayed with its sign.
                      return fb::CreateDecimal(fbb, 76, -3, 256); }), "Decimal256(76, -3)"},
        DisplayCase{"DecimalAtItsBounds", simple<fb::Decimal>(fb::Type::Decimal, [](Builder& fbb) {
                      // 255 and -128 are the edges of the precision and scale ranges that the
                      // DecimalPrecision and DecimalScale error cases check; 300 and 200 fall
                      // outside them.
                      return fb::CreateDecimal(fbb, 255, -128, 256); }), "Decimal256(255, -128)"},
        DisplayCase{"Decimal32", simple<fb::Decimal>(fb::Type::Decimal, [](Builder& fbb) {
                      return fb::CreateDecimal(fbb, 9, 0, 32); }), "Decimal32(9, 0)"},
        DisplayCase{"Decimal64", simple<fb::Decimal>(fb::Type::Decimal, [](Builder& fbb) {
                      return fb::CreateDecimal(fbb, 18, 4, 64); }), "Decimal64(18, 4)"},
        DisplayCase{"Date32", simple<fb::Date>(fb::Type::Date, [](Builder& fbb) {
                      // The DAY unit gives Date32, whereas the default table in the next case
                      // gives Date64.
                      return fb::CreateDate(fbb, fb::DateUnit::DAY); }), "Date32"},
        DisplayCase{"Date64", PLAIN(Date), "Date64"},
        DisplayCase{"Time32Default", PLAIN(Time), "Time32(Millisecond)"},
        DisplayCase{"Time32Second", simple<fb::Time>(fb::Type::Time, [](Builder& fbb) {
                      // Seconds with width 32 and nanoseconds with width 64 are accepted. The
                      // reverse pairings are rejected in Time32Nanoseconds and Time64Seconds.
                      return fb::CreateTime(fbb, fb::TimeUnit::SECOND, 32); }), "Time32(Second)"},
        DisplayCase{"Time64Nano", simple<fb::Time>(fb::Type::Time, [](Builder& fbb) {
                      return fb::CreateTime(fbb, fb::TimeUnit::NANOSECOND, 64); }), "Time64(Nanosecond)"},
        DisplayCase{"TimestampNaive", [](Builder& fbb) { return timestamp(fbb, fb::TimeUnit::MICROSECOND, nullptr); },
                    "Timestamp(Microsecond, None)"},
        DisplayCase{"TimestampUtc", [](Builder& fbb) { return timestamp(fbb, fb::TimeUnit::MILLISECOND, "UTC"); },
                    "Timestamp(Millisecond, Some(\"UTC\"))"},
        DisplayCase{"IntervalYearMonth", PLAIN(Interval), "Interval(YearMonth)"},
        DisplayCase{"IntervalMonthDayNano", simple<fb::Interval>(fb::Type::Interval, [](Builder& fbb) {
                      // The default Interval table displays YearMonth; this case sets
                      // MONTH_DAY_NANO explicitly.
                      return fb::CreateInterval(fbb, fb::IntervalUnit::MONTH_DAY_NANO); }),
                    "Interval(MonthDayNano)"},
        DisplayCase{"DurationDefault", PLAIN(Duration), "Duration(Millisecond)"},
        DisplayCase{"FixedSizeBinary", simple<fb::FixedSizeBinary>(fb::Type::FixedSizeBinary, [](Builder& fbb) {
                      // The byte width is shown in parentheses; a negative width is an error case.
                      return fb::CreateFixedSizeBinary(fbb, 16); }), "FixedSizeBinary(16)"},
        DisplayCase{"List", [](Builder& fbb) {
                      // Union() turns the typed offset into the untyped offset that list_of takes.
                      // int_field without a width gives the Int64 shown in the display.
                      return list_of(fbb, fb::Type::List, fb::CreateList(fbb).Union(), {int_field(fbb, "item")}); },
                    "List(Int64)"},
        DisplayCase{"LargeList", [](Builder& fbb) {
                      return list_of(fbb, fb::Type::LargeList, fb::CreateLargeList(fbb).Union(),
                                     {utf8_field(fbb, "item")}); },
                    "LargeList(Utf8)"},
        DisplayCase{"ListView", [](Builder& fbb) {
                      // int_field's third argument is the bit width, so this child converts to
                      // Int32.
                      return list_of(fbb, fb::Type::ListView, fb::CreateListView(fbb).Union(),
                                     {int_field(fbb, "item", 32)}); },
                    "ListView(Int32)"},
        DisplayCase{"LargeListView", [](Builder& fbb) {
                      return list_of(fbb, fb::Type::LargeListView, fb::CreateLargeListView(fbb).Union(),
                                     {int_field(fbb, "item", 8)}); },
                    "LargeListView(Int8)"},
        DisplayCase{"FixedSizeList", [](Builder& fbb) {
                      // The list size follows the child's type in the display.
                      return list_of(fbb, fb::Type::FixedSizeList, fb::CreateFixedSizeList(fbb, 3).Union(),
                                     {int_field(fbb, "item", 32)}); },
                    "FixedSizeList(Int32, 3)"},
        DisplayCase{"Struct", [](Builder& fbb) {
                      // Struct children are displayed as name: type, in the order they were
                      // written.
                      return list_of(fbb, fb::Type::Struct_, fb::CreateStruct_(fbb).Union(),
                                     {int_field(fbb, "x"), utf8_field(fbb, "y")}); },
                    "Struct(x: Int64, y: Utf8)"},
        DisplayCase{"EmptyStruct", PLAIN(Struct_), "Struct()"},
        DisplayCase{"Map", [](Builder& fbb) { return map_field(fbb, false); },
                    "Map(Struct(key: Utf8, value: Int64), unsorted)"},
        DisplayCase{"MapSorted", [](Builder& fbb) { return map_field(fbb, true); },
                    "Map(Struct(key: Utf8, value: Int64), sorted)"},
        DisplayCase{"SparseUnion", [](Builder& fbb) { return union_field(fbb, fb::UnionMode::Sparse, nullptr); },
                    "Union(i: Int64, s: Utf8, Sparse)"},
        DisplayCase{"DenseUnion", [](Builder& fbb) { return union_field(fbb, fb::UnionMode::Dense, nullptr); },
                    "Union(i: Int64, s: Utf8, Dense)"},
        DisplayCase{"RunEndEncoded", [](Builder& fbb) {
                      // run_ends is a signed 32-bit field written non-nullable, and the display
                      // lists the run-end type first and the values type second.
                      return list_of(fbb, fb::Type::RunEndEncoded, fb::CreateRunEndEncoded(fbb).Union(),
                                     {int_field(fbb, "run_ends", 32, true, false), utf8_field(fbb, "values")}); },
                    "RunEndEncoded(Int32, Utf8)"},
        DisplayCase{"DictionaryDefaultIndex", [](Builder& fbb) { return dictionary_field(fbb, false, false); },
                    "Dictionary(Int32, Utf8)"},
        DisplayCase{"DictionaryUInt8Index", [](Builder& fbb) { return dictionary_field(fbb, true, false); },
                    "Dictionary(UInt8, Utf8)"}),
    [](const auto& test_case) { return test_case.param.name; });

#undef PLAIN

// A single message carries field metadata, nullability, union type ids, dictionary ordering and
// schema metadata. The same bytes are then converted again with metadata dropped.
TEST(SchemaFromMessage, CarriesNamesNullabilityMetadataAndStructure) {
  Builder fbb;
  // The keys are written out of sorted order and one value is empty; the expected Field lists both
  // pairs in the written order.
  const auto field_kv = fbb.CreateVector(
      std::vector{fb::CreateKeyValue(fbb, fbb.CreateString("k1"), fbb.CreateString("v1")),
                  fb::CreateKeyValue(fbb, fbb.CreateString("k0"), fbb.CreateString(""))});
  // The arguments are the name, non-nullable, the Utf8 type, no dictionary (0), no children (0)
  // and then the custom metadata vector.
  const auto a = fb::CreateField(fbb, fbb.CreateString("a"), false, fb::Type::Utf8, fb::CreateUtf8(fbb).Union(), 0,
                                 0, field_kv);
  // The fourth and fifth arguments make this a signed, nullable field, matching Field("b", int64,
  // true) below.
  const auto b = int_field(fbb, "b", 64, true, true);
  // The ids are neither ascending nor contiguous, and the expected union keeps them as given: 5
  // for i and 2 for s.
  const std::vector<int32_t> ids{5, 2};
  const auto u = union_field(fbb, fb::UnionMode::Dense, &ids);
  // There is no index type, so the index is a signed 32-bit Int; ordered is true, which is the
  // third argument of DataType::dictionary below.
  const auto d = dictionary_field(fbb, false, true);
  const auto schema_kv =
      fbb.CreateVector(std::vector{fb::CreateKeyValue(fbb, fbb.CreateString("origin"), fbb.CreateString("test"))});
  const auto schema = fb::CreateSchema(fbb, fb::Endianness::Little, fbb.CreateVector(std::vector{a, b, u, d}),
                                       schema_kv);
  // The schema is wrapped in a Message whose header type is Schema.
  const auto bytes = testing::finish_message(fbb, fb::MessageHeader::Schema, schema.Union());
  // Verification is asserted first, so a failure below comes from conversion and not from
  // malformed bytes.
  ASSERT_TRUE(testing::verifies(bytes));

  const auto converted = schema_from_message(testing::view_of(bytes));
  ASSERT_TRUE(converted.ok()) << converted.error().to_string();
  const Schema& s = *converted.value();
  ASSERT_EQ(s.fields.size(), 4u);
  EXPECT_EQ(s.fields[0], Field("a", DataType::utf8(), false, {{"k1", "v1"}, {"k0", ""}}));
  EXPECT_EQ(s.fields[1], Field("b", DataType::int64(), true));
  EXPECT_EQ(s.fields[2].type,
            DataType::union_type(TypeId::DenseUnion, {Field("i", DataType::int64()), Field("s", DataType::utf8())},
                                 {5, 2}));
  EXPECT_EQ(s.fields[3].type, DataType::dictionary(DataType::int_type(32, true), DataType::utf8(), true));
  EXPECT_EQ(s.metadata, (KeyValueMetadata{{"origin", "test"}}));

  // SchemaMetadata::Drop strips both field-level and schema-level metadata.
  const auto dropped = schema_from_message(testing::view_of(bytes), SchemaMetadata::Drop);
  ASSERT_TRUE(dropped.ok()) << dropped.error().to_string();
  EXPECT_EQ(dropped.value()->fields[0], Field("a", DataType::utf8(), false));
  // Dropping metadata leaves nested types, such as the union's children and ids, unchanged.
  EXPECT_EQ(dropped.value()->fields[2].type, s.fields[2].type);
  EXPECT_TRUE(dropped.value()->metadata.empty());
}

TEST(SchemaFromMessage, EmptyFieldListAndAbsentNames) {
  Builder fbb;
  // Name offset 0 leaves the name unset, and conversion gives the field an empty name rather than
  // failing.
  const auto unnamed = fb::CreateField(fbb, 0, true, fb::Type::Bool, fb::CreateBool(fbb).Union());
  const auto bytes = testing::schema_message(fbb, {unnamed});
  const auto converted = schema_from_message(testing::view_of(bytes));
  ASSERT_TRUE(converted.ok());
  EXPECT_EQ(converted.value()->fields[0].name, "");

  Builder empty;
  // An empty field vector converts to an empty schema. A schema whose field list is absent
  // altogether is an error in NoFieldList below.
  const auto no_fields = testing::schema_message(empty, {});
  const auto converted_empty = schema_from_message(testing::view_of(no_fields));
  ASSERT_TRUE(converted_empty.ok());
  EXPECT_TRUE(converted_empty.value()->fields.empty());
}

TEST(SchemaFromMessage, BigEndianSchemaWithoutDecimalConverts) {
  // Big-endian byte order is accepted for this field; among the cases here, only Decimal is
  // rejected under it.
  const auto schema = convert([](Builder& fbb) { return int_field(fbb, "a"); }, fb::Endianness::Big);
  ASSERT_TRUE(schema.ok());
  EXPECT_EQ(schema.value()->fields[0].type, DataType::int64());
}

TEST(SchemaFromMessage, DeepNestingWithinTheVerifierLimitConverts) {
  Builder fbb;
  FieldOffset inner = int_field(fbb, "leaf");
  // Flatbuffers tables are built bottom-up, so each pass wraps the previous field in a new
  // nullable struct named "s". After 60 passes the chain holds 60 structs above the Int64 leaf.
  for (int i = 0; i < 60; ++i) {
    inner = field(fbb, "s", fb::Type::Struct_, fb::CreateStruct_(fbb), true, {inner});
  }
  const auto bytes = testing::schema_message(fbb, {inner});
  // Verification is asserted first, so the test also confirms that this depth passes the verifier.
  ASSERT_TRUE(testing::verifies(bytes));
  const auto schema = schema_from_message(testing::view_of(bytes));
  ASSERT_TRUE(schema.ok()) << schema.error().to_string();
  // Looks one level below the top; the first child is still a struct because 59 more levels lie
  // beneath it.
  EXPECT_EQ(schema.value()->fields[0].type.children()[0].type.id(), TypeId::Struct);
}

// A message may reach one field, child list or name through many offsets;
// the converted schema holds each once and shares it.
TEST(SchemaFromMessage, PartsReachedThroughManyOffsetsAreConvertedOnce) {
  // Per the comment above, repeated_field_message builds three fields that reach the same field
  // data. All three must convert to equal Fields that point at one shared name string, which the
  // address comparison checks.
  const auto repeated = testing::repeated_field_message(3, "text");
  const auto fields = schema_from_message(testing::view_of(repeated));
  ASSERT_TRUE(fields.ok()) << fields.error().to_string();
  ASSERT_EQ(fields.value()->fields.size(), 3u);
  for (const Field& f : fields.value()->fields) {
    EXPECT_EQ(f, Field("text", DataType::utf8()));
    EXPECT_EQ(&f.name.str(), &fields.value()->fields[0].name.str());
  }

  // A 60-level chain whose every level names itself with the same 1000-byte string, ending in four
  // leaves.
  const auto chain = testing::shared_name_chain_message(60, std::string(1000, 'n'), 4);
  ASSERT_TRUE(testing::verifies(chain));
  const auto nested = schema_from_message(testing::view_of(chain));
  ASSERT_TRUE(nested.ok()) << nested.error().to_string();
  // at() bounds-checks, so an empty field list fails here instead of reading out of range.
  const Field* level = &nested.value()->fields.at(0);
  // Depths 1 to 59 make 59 descents. Each level must have a single child whose name is the same
  // string object as its parent's, which is what proves the name was converted once.
  for (int depth = 1; depth < 60; ++depth) {
    ASSERT_EQ(level->type.children().size(), 1u) << "at depth " << depth;
    const Field* child = &level->type.children()[0];
    EXPECT_EQ(&child->name.str(), &level->name.str()) << "at depth " << depth;
    level = child;
  }
  // After the loop, level is the 60th field, and its children are the four leaves.
  const std::vector<Field>& leaves = level->type.children();
  ASSERT_EQ(leaves.size(), 4u);
  for (const Field& leaf : leaves) {
    EXPECT_EQ(leaf, Field("leaf", DataType::utf8()));
    // The leaves share one name string as well, just as the repeated fields at the top did.
    EXPECT_EQ(&leaf.name.str(), &leaves[0].name.str());
  }
}

// One conversion that must fail. endianness defaults to Little; only the decimal cases set Big.
struct ErrorCase {
  std::string name;
  MakeField make;
  std::string message;
  fb::Endianness endianness = fb::Endianness::Little;
};

class RejectType : public ::testing::TestWithParam<ErrorCase> {};

// Checks both the error kind and the full message text, so any change to the wording or to the
// path prefix breaks these cases.
TEST_P(RejectType, WithMessage) {
  const auto schema = convert(GetParam().make, GetParam().endianness);
  ASSERT_FALSE(schema.ok());
  EXPECT_EQ(schema.error().kind(), ErrorKind::Ipc);
  EXPECT_EQ(schema.error().to_string(), GetParam().message);
}

// No type is set, so the field's type tag stays at its empty value. Conversion reports this as a
// missing type.
FieldOffset without_type(Builder& fbb) { return fb::CreateField(fbb, fbb.CreateString("a"), true); }

FieldOffset unknown_type(Builder& fbb) {
  // A type table is present but the tag is out of the enum, so the error concerns the id rather
  // than a missing type.
  return fb::CreateField(fbb, fbb.CreateString("a"), true, static_cast<fb::Type>(99), fb::CreateNull(fbb).Union());
}

FieldOffset decimal(Builder& fbb, int32_t precision, int32_t scale, int32_t width) {
  return field(fbb, "a", fb::Type::Decimal, fb::CreateDecimal(fbb, precision, scale, width));
}

FieldOffset time_field(Builder& fbb, fb::TimeUnit unit, int32_t width) {
  return field(fbb, "a", fb::Type::Time, fb::CreateTime(fbb, unit, width));
}

// Every struct built here is nullable, and its name becomes one segment of the path in error
// messages.
FieldOffset struct_of(Builder& fbb, const std::string& name, const std::vector<FieldOffset>& children) {
  return field(fbb, name, fb::Type::Struct_, fb::CreateStruct_(fbb), true, children);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RejectType,
    ::testing::Values(
        ErrorCase{"MissingType", without_type, "Ipc error: field 'a': type is missing"},
        ErrorCase{"UnknownTypeId", unknown_type, "Ipc error: field 'a': unknown type id 99"},
        ErrorCase{"IntWidth7", [](Builder& fbb) { return int_field(fbb, "a", 7); },
                  "Ipc error: field 'a': integer bit width 7 is not 8, 16, 32 or 64"},
        ErrorCase{"IntWidthAbsent", [](Builder& fbb) { return int_field(fbb, "a", 0); },
                  "Ipc error: field 'a': integer bit width 0 is not 8, 16, 32 or 64"},
        ErrorCase{"FloatPrecision", [](Builder& fbb) {
                    // The cast stores a precision the converter does not recognize, and the
                    // message prints the raw number.
                    return field(fbb, "a", fb::Type::FloatingPoint,
                                 fb::CreateFloatingPoint(fbb, static_cast<fb::Precision>(3))); },
                  "Ipc error: field 'a': unknown floating point precision 3"},
        ErrorCase{"DecimalWidth", [](Builder& fbb) { return decimal(fbb, 10, 2, 100); },
                  "Ipc error: field 'a': decimal bit width 100 is not 32, 64, 128 or 256"},
        ErrorCase{"DecimalPrecision", [](Builder& fbb) { return decimal(fbb, 300, 2, 128); },
                  "Ipc error: field 'a': decimal precision 300 is outside 0..255"},
        ErrorCase{"DecimalScale", [](Builder& fbb) { return decimal(fbb, 10, 200, 128); },
                  "Ipc error: field 'a': decimal scale 200 is outside -128..127"},
        ErrorCase{"DecimalInBigEndianSchema", [](Builder& fbb) { return decimal(fbb, 10, 2, 128); },
                  "Ipc error: field 'a': Decimal in a big-endian schema is not supported", fb::Endianness::Big},
        ErrorCase{"NestedDecimalInBigEndianSchema",
                  [](Builder& fbb) { return struct_of(fbb, "s", {decimal(fbb, 10, 2, 128)}); },
                  "Ipc error: field 's.a': Decimal in a big-endian schema is not supported", fb::Endianness::Big},
        ErrorCase{"DateUnit", [](Builder& fbb) {
                    // The same cast technique produces an unrecognized date unit, reported by its
                    // number.
                    return field(fbb, "a", fb::Type::Date, fb::CreateDate(fbb, static_cast<fb::DateUnit>(2))); },
                  "Ipc error: field 'a': unknown date unit 2"},
        ErrorCase{"Time32Nanoseconds", [](Builder& fbb) { return time_field(fbb, fb::TimeUnit::NANOSECOND, 32); },
                  "Ipc error: field 'a': time bit width 32 does not fit its unit"},
        ErrorCase{"Time64Seconds", [](Builder& fbb) { return time_field(fbb, fb::TimeUnit::SECOND, 64); },
                  "Ipc error: field 'a': time bit width 64 does not fit its unit"},
        ErrorCase{"TimestampUnit", [](Builder& fbb) {
                    // Timestamp, Time and Duration share one time-unit check, and the message
                    // prints the raw value.
                    return field(fbb, "a", fb::Type::Timestamp,
                                 fb::CreateTimestamp(fbb, static_cast<fb::TimeUnit>(9))); },
                  "Ipc error: field 'a': unknown time unit 9"},
        ErrorCase{"DurationUnit", [](Builder& fbb) {
                    // -1 shows that the unit is printed as a signed number.
                    return field(fbb, "a", fb::Type::Duration,
                                 fb::CreateDuration(fbb, static_cast<fb::TimeUnit>(-1))); },
                  "Ipc error: field 'a': unknown time unit -1"},
        ErrorCase{"IntervalUnit", [](Builder& fbb) {
                    return field(fbb, "a", fb::Type::Interval,
                                 fb::CreateInterval(fbb, static_cast<fb::IntervalUnit>(3))); },
                  "Ipc error: field 'a': unknown interval unit 3"},
        ErrorCase{"FixedSizeBinaryNegative", [](Builder& fbb) {
                    // The width check comes before any other use of the width, so a negative value
                    // is reported as such.
                    return field(fbb, "a", fb::Type::FixedSizeBinary, fb::CreateFixedSizeBinary(fbb, -1)); },
                  "Ipc error: field 'a': fixed-size binary width -1 is negative"},
        ErrorCase{"ListWithoutChild", [](Builder& fbb) { return field(fbb, "a", fb::Type::List, fb::CreateList(fbb)); },
                  "Ipc error: field 'a': List needs exactly 1 child, got 0"},
        ErrorCase{"LargeListWithTwoChildren", [](Builder& fbb) {
                    // The child-count rule is exact: two children fail just as zero children do.
                    return list_of(fbb, fb::Type::LargeList, fb::CreateLargeList(fbb).Union(),
                                   {int_field(fbb, "x"), int_field(fbb, "y")}); },
                  "Ipc error: field 'a': LargeList needs exactly 1 child, got 2"},
        ErrorCase{"ListViewWithoutChild", [](Builder& fbb) {
                    return field(fbb, "a", fb::Type::ListView, fb::CreateListView(fbb)); },
                  "Ipc error: field 'a': ListView needs exactly 1 child, got 0"},
        ErrorCase{"FixedSizeListWithoutChild", [](Builder& fbb) {
                    return field(fbb, "a", fb::Type::FixedSizeList, fb::CreateFixedSizeList(fbb, 2)); },
                  "Ipc error: field 'a': FixedSizeList needs exactly 1 child, got 0"},
        ErrorCase{"FixedSizeListNegative", [](Builder& fbb) {
                    // A child is present, so the child-count check passes and the negative size is
                    // what gets reported.
                    return list_of(fbb, fb::Type::FixedSizeList, fb::CreateFixedSizeList(fbb, -2).Union(),
                                   {int_field(fbb, "x")}); },
                  "Ipc error: field 'a': fixed-size list size -2 is negative"},
        ErrorCase{"MapWithoutChild", [](Builder& fbb) { return field(fbb, "a", fb::Type::Map, fb::CreateMap(fbb)); },
                  "Ipc error: field 'a': Map needs exactly 1 child, got 0"},
        ErrorCase{"RunEndEncodedOneChild", [](Builder& fbb) {
                    // RunEndEncoded needs run ends and values, so a single child fails the count
                    // before any type check.
                    return list_of(fbb, fb::Type::RunEndEncoded, fb::CreateRunEndEncoded(fbb).Union(),
                                   {int_field(fbb, "run_ends", 32)}); },
                  "Ipc error: field 'a': RunEndEncoded needs exactly 2 children, got 1"},
        ErrorCase{"RunEndEncodedUtf8RunEnds", [](Builder& fbb) {
                    // With two children present, the run-ends child's type is checked next; Utf8
                    // is rejected by name.
                    return list_of(fbb, fb::Type::RunEndEncoded, fb::CreateRunEndEncoded(fbb).Union(),
                                   {utf8_field(fbb, "run_ends"), utf8_field(fbb, "values")}); },
                  "Ipc error: field 'a': run ends must be Int16, Int32 or Int64, got Utf8"},
        ErrorCase{"UnionTypeIdCount", [](Builder& fbb) {
                    // One id for two children fails on the count before any id values are
                    // inspected.
                    const std::vector<int32_t> ids{1};
                    return union_field(fbb, fb::UnionMode::Sparse, &ids); },
                  "Ipc error: field 'a': union has 1 type ids for 2 children"},
        ErrorCase{"UnionTypeIdRepeated", [](Builder& fbb) {
                    // Both ids are in range, so only the repetition is reported.
                    const std::vector<int32_t> ids{3, 3};
                    return union_field(fbb, fb::UnionMode::Sparse, &ids); },
                  "Ipc error: field 'a': union type id 3 is repeated"},
        ErrorCase{"UnionTypeIdRange", [](Builder& fbb) {
                    // 0 is accepted and 128 is the first value past the upper bound.
                    const std::vector<int32_t> ids{0, 128};
                    return union_field(fbb, fb::UnionMode::Dense, &ids); },
                  "Ipc error: field 'a': union type id 128 is outside 0..127"},
        ErrorCase{"UnionMode", [](Builder& fbb) {
                    // No type ids are written, so the mode is the only thing wrong.
                    return union_field(fbb, static_cast<fb::UnionMode>(2), nullptr); },
                  "Ipc error: field 'a': unknown union mode 2"},
        ErrorCase{"DictionaryIndexWidth", [](Builder& fbb) {
                    // The dictionary index width goes through the same integer check as an Int
                    // field, so the message does not mention the dictionary.
                    const auto encoding = fb::CreateDictionaryEncoding(fbb, 0, fb::CreateInt(fbb, 12, true));
                    return field(fbb, "a", fb::Type::Utf8, fb::CreateUtf8(fbb), true, {}, encoding); },
                  "Ipc error: field 'a': integer bit width 12 is not 8, 16, 32 or 64"},
        ErrorCase{"NestedErrorNamesThePath", [](Builder& fbb) {
                    // A nested error names its full path, with each ancestor's name joined by a
                    // dot.
                    return struct_of(fbb, "outer", {struct_of(fbb, "inner", {int_field(fbb, "x", 3)})}); },
                  "Ipc error: field 'outer.inner.x': integer bit width 3 is not 8, 16, 32 or 64"},
        ErrorCase{"ChildWithoutType", [](Builder& fbb) { return struct_of(fbb, "s", {without_type(fbb)}); },
                  "Ipc error: field 's.a': type is missing"},
        ErrorCase{"UnnamedParentAddsNoDot", [](Builder& fbb) { return struct_of(fbb, "", {int_field(fbb, "x", 3)}); },
                  "Ipc error: field 'x': integer bit width 3 is not 8, 16, 32 or 64"},
        ErrorCase{"UnnamedChildKeepsTheDot", [](Builder& fbb) { return struct_of(fbb, "s", {int_field(fbb, "", 3)}); },
                  "Ipc error: field 's.': integer bit width 3 is not 8, 16, 32 or 64"},
        // A field reached through two parents is named by the first path.
        ErrorCase{"SharedFieldNamesTheFirstPath", [](Builder& fbb) {
                    // The same field offset appears under a and under b. It is converted once and
                    // the error names the first path, outer.a.x, not outer.b.x.
                    const FieldOffset bad = int_field(fbb, "x", 3);
                    return struct_of(fbb, "outer", {struct_of(fbb, "a", {bad}), struct_of(fbb, "b", {bad})}); },
                  "Ipc error: field 'outer.a.x': integer bit width 3 is not 8, 16, 32 or 64"},
        // Names along a path can add up to gigabytes: 1,024 bytes are kept,
        // cut at a character boundary.
        ErrorCase{"LongPathIsCut", [](Builder& fbb) {
                    // The struct name is "n" followed by 600 two-byte sequences, 1201 bytes in
                    // total. The path outer to x is therefore longer than the 1,024 bytes that are
                    // kept.
                    std::string name = "n";
                    for (int i = 0; i < 600; ++i) name += "\xC3\xA9";
                    return struct_of(fbb, name, {int_field(fbb, "x", 3)}); },
                  [] {
                    // "n" plus 511 sequences is 1023 bytes, and a 512th sequence would end at byte
                    // 1025. The cut therefore stops at 1023 so that no sequence is split, and it
                    // then appends "...". Nothing from ".x" survives.
                    std::string cut = "n";
                    for (int i = 0; i < 511; ++i) cut += "\xC3\xA9";
                    return "Ipc error: field '" + cut + "...': integer bit width 3 is not 8, 16, 32 or 64";
                  }()}),
    [](const auto& test_case) { return test_case.param.name; });

// Schema-level failures carry no field path, so their messages have no field '...' prefix.
TEST(SchemaFromMessage, RejectsSchemaTablesThatCannotBeConverted) {
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>(Builder&)> bytes;
    const char* message;
  };
  const Case cases[] = {
      {"NoFieldList",
       [](Builder& fbb) {
         // CreateSchema with no arguments writes no field vector, which is different from an empty
         // one.
         return testing::finish_message(fbb, fb::MessageHeader::Schema, fb::CreateSchema(fbb).Union());
       },
       "Ipc error: schema has no field list"},
      {"UnknownEndianness",
       [](Builder& fbb) {
         // The byte order is checked and reported by its raw number before any field is converted.
         return testing::schema_message(fbb, {int_field(fbb, "a")}, static_cast<fb::Endianness>(5));
       },
       "Ipc error: unknown schema endianness 5"},
      {"NotASchemaMessage", [](Builder&) { return testing::record_batch_message(0, {}, {}, 0); },
       "Ipc error: message has no schema header"},
  };
  // Each case gets a fresh Builder, and SCOPED_TRACE adds the case name to any failure raised
  // inside the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder fbb;
    const auto bytes = c.bytes(fbb);
    // The bytes must verify, so every rejection comes from schema_from_message itself. This
    // includes the record-batch message, which is well-formed but has no schema header.
    ASSERT_TRUE(testing::verifies(bytes));
    const auto schema = schema_from_message(testing::view_of(bytes));
    ASSERT_FALSE(schema.ok());
    EXPECT_EQ(schema.error().to_string(), c.message);
  }
}

}  // namespace
}  // namespace columnar::ipc
