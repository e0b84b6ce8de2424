// The run command end to end: the stream loop's checks, framing errors, run
// setup (paths and the same-file check), what a named output file holds
// after a failure, successful runs with exact HMAC values, and the chunking,
// finish and row-count rules seen through the test plugin's cores.
#include <sys/stat.h>
#include <unistd.h>

#include "cli_support.h"
#include "columnar/ipc_framing.h"

namespace cli {
namespace {

// Bytes put into out.arrow before each run_files call. A setup failure must leave them in place. A
// failure after the output is opened replaces them with a stream prefix or with nothing.
constexpr const char* kOldOutput = "old output";
const std::string kTextSchema = schema_message({{"text", FieldKind::Utf8}});

// Schema message of a one-column utf8 stream, and one record-batch message.
std::string utf8_schema_bytes(std::string_view name) {
  // With no batches and end_marker false, encode_stream yields just the framed schema message.
  // utf8_batch_bytes strips exactly this many bytes.
  return encode_stream(utf8_schema({std::string(name)}), {}, false);
}
// A lone record-batch message, for splicing after a schema (or after nothing) when building broken
// streams by hand.
std::string utf8_batch_bytes(std::string_view name, const OptionalStrings& values) {
  const auto schema = utf8_schema({std::string(name)});
  // The schema plus one batch, without the marker. The schema message is encoded the same way as
  // in utf8_schema_bytes, so its byte count matches.
  const std::string with_batch = encode_stream(schema, {batch_of(schema, {utf8_array(values)})}, false);
  // Dropping the leading schema message leaves only the framed record-batch message, continuation
  // marker and length included.
  return with_batch.substr(utf8_schema_bytes(name).size());
}

// Every run in this fixture works on fixed names inside dir(). A case that reuses a name
// overwrites the previous case's file rather than starting from an empty directory.
class RunCliTest : public CliTest {
 protected:
  std::string input_path() const { return path("in.arrow"); }
  std::string output_path() const { return path("out.arrow"); }
  std::string trace_path() const { return path("trace.txt"); }

  // --config, --input and --output files; the output starts with old bytes.
  Outcome run_files(const char* program, const std::string& config, const std::string& input) {
    // write_file returns the full path, which is what --config receives.
    const std::string config_path = write_file("config.json", config);
    // Written under the same name that input_path() returns, so both refer to one file.
    write_file("in.arrow", input);
    // Pre-filled so a test can tell apart "the output was never opened" (old bytes remain),
    // "opened and emptied" (empty) and "a stream was written".
    write_file("out.arrow", kOldOutput);
    // Every path is absolute, so the child's working directory plays no part here.
    return run_binary(program, {"run", "--config", config_path, "--input", input_path(), "--output", output_path()});
  }
  // The real executable with the default hmac_sha256 configuration, reading column "text".
  Outcome run_hmac(const std::string& input) { return run_files(kTessolvaneBinary, hmac_config(), input); }

  // A test-plugin configuration whose parameters also name the trace file.
  std::string plugin_config(const std::vector<std::string>& inputs, std::string_view operation,
                            std::string_view parameters = "", std::string_view outputs = R"({"result":"r"})") const {
    // The trace path always comes first in the parameters object. For example, parameters "at":2
    // give {"trace":"<dir>/trace.txt","at":2}.
    std::string all = "{\"trace\":" + json_string(trace_path());
    // With no extra parameters the object holds only the trace entry.
    if (!parameters.empty()) all += "," + std::string(parameters);
    all += "}";
    // Outputs default to mapping the core's single output "result" to the column name "r".
    return config_json(inputs, operation, all, outputs);
  }

  // The sentinel differs from both "" and kOldOutput, so an output file that is unexpectedly
  // absent fails every comparison against them.
  std::string output() const { return read_file(output_path()).value_or("<missing>"); }
  // An absent trace file reads as empty. This is what a run looks like when it fails before any
  // process or finish call is recorded.
  std::string trace() const { return read_file(trace_path()).value_or(""); }

  // The output stopped after the schema and `batches` record batches,
  // without an end-of-stream marker.
  void expect_stream_case(const struct StreamCase& c);

  // Checks that the output was cut off cleanly: whole frames only, no marker, and the schema plus
  // `batches` record batches.
  void expect_partial_output(size_t batches) const {
    // split_stream reports an error on a torn frame. An empty error therefore means no
    // half-written message reached the file.
    const SplitStream split = split_stream(output());
    EXPECT_EQ(split.error, "");
    EXPECT_FALSE(split.end_marker);
    // The message count includes the schema message, hence batches + 1. For example, a failure on
    // the second batch after one successful batch gives 2.
    EXPECT_EQ(split.messages.size(), batches + 1);
  }
};

// ---------------------------------------------------------------------------
// The stream loop's checks, with the real executable

// The display text of `depth` Structs nested in an empty one, every child
// named `name`.
std::string nested_struct_text(size_t depth, const std::string& name) {
  // Builds the text from the outside in. For depth 2 and name "n": "Struct(n: ", then "Struct(n:
  // Struct(n: ", then "Struct()" and "))", giving "Struct(n: Struct(n: Struct()))".
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += "Struct(" + name + ": ";
  // One closing parenthesis per opened level. The innermost "Struct()" closes itself.
  return text + "Struct()" + std::string(depth, ')');
}

// One bad-input case for the real executable, run through run_hmac and judged by
// expect_stream_case.
struct StreamCase {
  const char* name;
  std::string input;
  // Both the expected exit status and the code inside the JSON error line: 5 for stream and schema
  // errors, 4 for column types, 1 for setup.
  int code;
  std::string message;
  int written_batches;  // -1: the output stream was never opened
};

// The error line of one bad stream, and what the output file holds after it.
void RunCliTest::expect_stream_case(const StreamCase& c) {
  // Tags any failure inside this helper with the case name, since all cases share one loop.
  SCOPED_TRACE(c.name);
  // run_hmac re-creates config, input and old output on every call, so cases do not see each
  // other's files.
  expect_error(run_hmac(c.input), c.code, c.message);
  // A negative count means the failure came before a schema was written.
  if (c.written_batches < 0) {
    // "" rather than kOldOutput: the run opened and emptied the output file during setup but never
    // wrote even the schema.
    EXPECT_EQ(output(), "");
  } else {
    // The schema was written once the input schema passed its checks. Every batch processed before
    // the failure was flushed too.
    expect_partial_output(static_cast<size_t>(c.written_batches));
  }
}

// Inputs the real executable must refuse. Each case names the exact error line and how much of the
// output stream exists afterwards.
TEST_F(RunCliTest, StreamLoopRejectsBadStreams) {
  const std::string schema = utf8_schema_bytes("text");
  const std::string batch = utf8_batch_bytes("text", {"a", "b"});
  const std::string eos = end_of_stream_marker();
  // A zero-row batch with three empty (offset 0, length 0) buffers and no body. It is a
  // well-formed non-schema message to place first.
  const std::string empty_batch = record_batch_message(0, 0, {{0, 0}, {0, 0}, {0, 0}}, "");
  // Order of the schema checks as seen here: duplicate names before the exact-column comparison,
  // and both before column types. For example, "text" as Int32 plus "text" as Utf8 gives the
  // duplicate error, not a type error. The "got" list is printed sorted ("c","a" shows as ["a",
  // "c"]), while duplicate errors keep schema order.
  const StreamCase cases[] = {
      {"zero bytes", "", 5, "input is zero bytes, not an Arrow IPC stream", -1},
      {"only the end-of-stream marker", eos, 5, "input starts with the end-of-stream marker, no schema", -1},
      {"record batch first", empty_batch + eos, 5, "expected a schema as the first message in the stream", -1},
      {"header type absent", message_with_header_type(std::nullopt, false) + eos, 5,
       "expected a schema as the first message in the stream", -1},
      {"Tensor first", tensor_message() + eos, 5, "expected a schema as the first message in the stream", -1},
      // A header type without its header fails verification in the framing
      // reader, before the stream loop could call it a malformed schema.
      {"schema without header", message_with_header_type(1, false) + eos, 5,
       "message metadata is not a valid flatbuffer", -1},
      {"duplicate names", schema_message({{"a", FieldKind::Utf8}, {"b", FieldKind::Utf8}, {"a", FieldKind::Utf8}}) + eos,
       5, R"(input schema has duplicate field names: ["a", "b", "a"])", -1},
      {"duplicate before exact columns", schema_message({{"text", FieldKind::Int32}, {"text", FieldKind::Utf8}}) + eos,
       5, R"(input schema has duplicate field names: ["text", "text"])", -1},
      {"other columns", schema_message({{"c", FieldKind::Utf8}, {"a", FieldKind::Utf8}}) + eos, 5,
       R"(input schema must contain exactly input_columns ["text"], got ["a", "c"])", -1},
      {"one column more", schema_message({{"text", FieldKind::Utf8}, {"b", FieldKind::Utf8}}) + eos, 5,
       R"(input schema must contain exactly input_columns ["text"], got ["b", "text"])", -1},
      {"no fields", schema_message({}) + eos, 5, R"(input schema must contain exactly input_columns ["text"], got [])",
       -1},
      {"LargeUtf8", schema_message({{"text", FieldKind::LargeUtf8}}) + eos, 4,
       "column 'text' has an unsupported type: LargeUtf8", -1},
      {"Int32", schema_message({{"text", FieldKind::Int32}}) + eos, 4, "column 'text' has an unsupported type: Int32",
       -1},
      {"int64 not accepted", schema_message({{"text", FieldKind::Int64}}) + eos, 4,
       "column 'text' has type int64, which this binary does not accept", -1},
      {"boolean not accepted", schema_message({{"text", FieldKind::Boolean}}) + eos, 4,
       "column 'text' has type boolean, which this binary does not accept", -1},
      // Schemas reaching one field or name through many offsets.
      {"nested Structs sharing one name", shared_name_chain_schema(61, "nnn") + eos, 5,
       R"(input schema must contain exactly input_columns ["text"], got ["nnn"])", -1},
      {"nested Structs listing one leaf 300 times", shared_name_chain_schema(60, "nnn", 300) + eos, 5,
       R"(input schema must contain exactly input_columns ["text"], got ["nnn"])", -1},
      {"one field listed three times", repeated_field_schema(3, "text") + eos, 5,
       R"(input schema has duplicate field names: ["text", "text", "text"])", -1},
      {"nested Structs sharing the input column's name", shared_name_chain_schema(61, "text") + eos, 4,
       "column 'text' has an unsupported type: " + nested_struct_text(60, "text"), -1},
      {"missing end-of-stream marker", schema + batch, 5, "input stream is truncated: missing the end-of-stream marker",
       1},
      {"missing marker after the schema", schema, 5, "input stream is truncated: missing the end-of-stream marker", 0},
      {"dictionary batch", schema + dictionary_batch_message() + eos, 5,
       "input contains a dictionary batch, which is not supported", 0},
      {"dictionary batch without header", schema + message_with_header_type(2, false) + eos, 5,
       "message metadata is not a valid flatbuffer", 0},
      {"second schema", schema + batch + schema + eos, 5, "unexpected IPC message type Schema", 1},
      {"header type absent later", schema + message_with_header_type(std::nullopt, false) + eos, 5,
       "unexpected IPC message type NONE", 0},
      {"Tensor later", schema + tensor_message() + eos, 5, "unexpected IPC message type Tensor", 0},
      {"header type 7", schema + message_with_header_type(7, true) + eos, 5,
       "unexpected IPC message type <UNKNOWN 7>", 0},
      {"header type 255", schema + message_with_header_type(255, true) + eos, 5,
       "unexpected IPC message type <UNKNOWN 255>", 0},
      // The header of an unknown type is never looked at, wherever it points.
      {"header type 6 pointing outside", schema + message_with_header_outside(6) + eos, 5,
       "unexpected IPC message type <UNKNOWN 6>", 0},
      {"header type 200 pointing outside", schema + message_with_header_outside(200) + eos, 5,
       "unexpected IPC message type <UNKNOWN 200>", 0},
      {"header type NONE pointing outside", schema + message_with_header_outside(0) + eos, 5,
       "unexpected IPC message type NONE", 0},
      {"schema header pointing outside", schema + message_with_header_outside(1) + eos, 5,
       "message metadata is not a valid flatbuffer", 0},
      // 200,000 offsets to one KeyValue of 300 KB: an apparent size of 60 GB.
      {"metadata reaching one key 200,000 times",
       schema_message_with_shared_metadata({{"text", FieldKind::Utf8}}, 200'000, 300'000) + eos, 5,
       "message metadata is not a valid flatbuffer", -1},
      {"record batch without header", schema + message_with_header_type(3, false) + eos, 5,
       "message metadata is not a valid flatbuffer", 0},
      {"compressed body", schema + compressed_record_batch_message() + eos, 5,
       "input contains a compressed record batch body, which is not supported", 0},
      {"buffer outside the body", schema + record_batch_message(1, 0, {{0, 0}, {0, 8}, {8, 1}}, std::string(8, '\0')) + eos,
       5,
       "malformed record batch data: Ipc error: field 'text': buffer 2 (offset 8, length 1) is outside the body of 8 "
       "bytes",
       0},
      {"trailing byte", schema + batch + eos + "x", 5, "trailing data after the end of the Arrow IPC stream", 1},
      {"second stream after the marker", schema + eos + schema + eos, 5,
       "trailing data after the end of the Arrow IPC stream", 0},
  };
  // Each case is judged separately: its exit code, its error line and the state of out.arrow.
  for (const auto& c : cases) expect_stream_case(c);
}

// Errors from cutting the byte stream into frames, raised before any message is interpreted. They
// must come out as the same one-line error with code 5.
TEST_F(RunCliTest, FramingErrorsReachTheErrorLine) {
  const std::string schema = utf8_schema_bytes("text");
  const std::string batch = utf8_batch_bytes("text", {"some value", "another"});
  // A raw 8-byte frame prefix (continuation marker plus metadata length) with nothing after it. It
  // lets a test announce any length.
  const auto prefix = [](uint32_t length) {
    // encode_prefix takes int32_t, so 0xFFFFFFFF becomes -1 and yields the negative-length error.
    // 67108865 is one byte past the 64 MiB cap that the error text reports.
    const auto bytes = columnar::ipc::encode_prefix(static_cast<int32_t>(length));
    return std::string(bytes.begin(), bytes.end());
  };
  // Truncation is reported by where the bytes ran out. Three bytes do not finish the 4-byte
  // marker, and seven bytes stop inside the 4-byte length after it. Twenty bytes fall inside the
  // schema's metadata, and batch.size() - 10 falls inside the batch body. schema.substr(4) drops
  // the marker, so the stream begins with the bare length.
  const StreamCase cases[] = {
      {"Arrow IPC file", std::string("ARROW1\0\0", 8) + schema, 5, "input is the Arrow IPC file format, not the stream format", -1},
      {"only the file magic", "ARROW1", 5, "input is the Arrow IPC file format, not the stream format", -1},
      {"older framing without the marker", schema.substr(4), 5,
       "message does not start with the IPC continuation marker", -1},
      {"three bytes", "\xFF\xFF\xFF", 5, "input stream is truncated inside a message header", -1},
      {"seven bytes", schema.substr(0, 7), 5, "input stream is truncated inside a message header", -1},
      {"negative metadata length", prefix(0xFFFFFFFF), 5, "negative message metadata length", -1},
      {"metadata length over the cap", prefix(67108865), 5,
       "message metadata length 67108865 exceeds the 67108864 byte cap", -1},
      {"metadata cut short", schema.substr(0, 20), 5, "input stream is truncated inside message metadata", -1},
      {"metadata of three bytes", prefix(3) + "abc", 5, "message metadata is not a valid flatbuffer", -1},
      {"Message vtable outside the metadata", message_with_vtable_outside(), 5,
       "message metadata is not a valid flatbuffer", -1},
      {"custom metadata entry outside the metadata", message_with_metadata_entry_outside(), 5,
       "message metadata is not a valid flatbuffer", -1},
      {"body cut short", schema + batch.substr(0, batch.size() - 10), 5,
       "input stream is truncated inside a message body", 0},
      {"header cut short after the schema", schema + "\xFF\xFF", 5, "input stream is truncated inside a message header",
       0},
  };
  // As in the stream-loop test, a count of 0 means only the schema reached the output.
  for (const auto& c : cases) expect_stream_case(c);
}

// Shared offsets are only refused when their apparent size gets too large. Here 100 references to
// a 4 MiB key, 400 MiB in total, pass verification. By contrast, 200,000 references to 300 KB are
// refused in StreamLoopRejectsBadStreams.
TEST_F(RunCliTest, MetadataReachingOneKeyOftenWithinTheApparentSizeIsAccepted) {
  // 100 offsets to one 4 MiB key: 400 MiB of apparent size, below the limit.
  const std::string input = schema_message_with_shared_metadata({{"text", FieldKind::Utf8}}, 100, 4 << 20) +
                            utf8_batch_bytes("text", {"a"}) + end_of_stream_marker();
  // A full stream: the inflated schema, one batch holding "a", and the marker.
  expect_success(run_hmac(input));
  const DecodedStream decoded = decode_stream(output());
  ASSERT_EQ(decoded.error, "");
  ASSERT_EQ(decoded.batches.size(), 1u);
  // The single output value is HMAC-SHA256 of "a" under the test key, so the oversized metadata
  // did not disturb the data path.
  EXPECT_EQ(utf8_values(*decoded.batches[0].column(0)), OptionalStrings{expected_hmac("a")});
}

TEST_F(RunCliTest, SchemaMessageFillingTheWriteBufferExactlyStaysBufferedAtOpen) {
  // An output name of 8,050 bytes makes the schema message exactly 8,192
  // bytes: it fits the empty buffer, so a full device fails only later.
  const std::string name(8050, 'n');
  // The long name goes only into output_columns. The written schema message therefore grows with
  // it, while the input stays the small one-column stream.
  const std::string config = write_file("config.json", hmac_config("text", name));
  {
    SCOPED_TRACE("the schema message is 8,192 bytes");
    // A stream with a schema and no batches, on stdin. Output goes to the captured stdout pipe,
    // where writes succeed.
    const Outcome r = run_binary(kTessolvaneBinary, {"run", "--config", config}, with_stdin(Stdin::bytes(utf8_stream("text", {}))));
    expect_success(r);
    const SplitStream split = split_stream(r.out);
    // Without batches, the output is the schema message followed directly by the marker.
    ASSERT_EQ(split.messages.size(), 1u);
    // The frame ends at exactly 8,192 bytes. That is the size the cases below rely on to keep the
    // schema pending in the buffer.
    EXPECT_EQ(split.messages[0].end_offset, 8192u);
  }
  // Writing to /dev/full fails each write with "No space left on device". Which step reports it
  // depends on what follows the schema.
  const struct {
    const char* name;
    std::vector<OptionalStrings> batches;
    std::string message;
  } cases[] = {
      {"one batch follows", {{"a"}},
       "internal error: writing the output stream failed: Io error: No space left on device (os error 28)"},
      {"no batch follows", {},
       "internal error: closing the output stream failed: Io error: No space left on device (os error 28)"},
  };
  // Both cases expect exit code 6 with an internal-error line, never a crash or a stream error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Re-written each iteration, so the second case's empty batch list replaces the first case's
    // stream.
    const std::string input = write_file("in.arrow", utf8_stream("text", c.batches));
    // --output names /dev/full directly, which run setup accepts as creatable.
    expect_error(run_binary(kTessolvaneBinary, {"run", "--config", config, "--input", input, "--output", "/dev/full"}), 6,
                 c.message);
  }
}

// Descriptor 0 closed in the child, as opposed to an open but empty pipe.
TEST_F(RunCliTest, ClosedStdinIsAnEmptyInput) {
  // Without --input the run reads standard input.
  const std::string config = write_file("config.json", hmac_config());
  // A closed stdin gives the same code-5 error as zero bytes, not a setup failure with code 1.
  expect_error(run_binary(kTessolvaneBinary, {"run", "--config", config}, with_stdin(Stdin::closed())), 5,
               "input is zero bytes, not an Arrow IPC stream");
}

// Schema checks with several input columns, through the test plugin's "echo" operation. Neither
// the output nor the trace may be touched when a check fails.
TEST_F(RunCliTest, SchemaChecksWithSeveralColumns) {
  const auto eos = end_of_stream_marker();
  // The first two cases pass input_columns as ["b","a"] and expect it printed sorted, ["a","b"].
  // The last two show that a column's type verdict is reached in schema order: the first field's
  // problem wins, whichever kind it is.
  const struct {
    const char* name;
    std::vector<std::string> inputs;
    std::string input;
    std::string message;
  } cases[] = {
      {"sorted lists", {"b", "a"}, schema_message({{"c", FieldKind::Utf8}, {"a", FieldKind::Utf8}}) + eos,
       R"(input schema must contain exactly input_columns ["a", "b"], got ["a", "c"])"},
      {"duplicates whatever input_columns holds", {"b", "a"},
       schema_message({{"a", FieldKind::Utf8}, {"b", FieldKind::Utf8}, {"a", FieldKind::Utf8}}) + eos,
       R"(input schema has duplicate field names: ["a", "b", "a"])"},
      // Fields are judged in schema order, each completely.
      {"not accepted before unsupported", {"a", "b"},
       schema_message({{"a", FieldKind::Float64}, {"b", FieldKind::Int32}}) + eos,
       "column 'a' has type float64, which this binary does not accept"},
      {"unsupported before not accepted", {"a", "b"},
       schema_message({{"b", FieldKind::Int32}, {"a", FieldKind::Float64}}) + eos,
       "column 'b' has an unsupported type: Int32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected code is derived from the message: lines starting with "column" are type errors
    // (4), and the rest are schema-shape errors (5).
    const int code = c.message.starts_with("column") ? 4 : 5;
    // Echo declares two outputs here, so output_columns maps out0 and out1.
    expect_error(run_files(kTestPlugin, plugin_config(c.inputs, "echo", "", R"({"out0":"x","out1":"y"})"), c.input),
                 code, c.message);
    // The output file was emptied at setup, and no schema was written because the input schema
    // failed.
    EXPECT_EQ(output(), "");
    // No process or finish call reached the core, so no trace file was written.
    EXPECT_EQ(trace(), "");
  }
}

// ---------------------------------------------------------------------------
// Run setup

TEST_F(RunCliTest, InputMustBeAReadableRegularFile) {
  // A valid input exists under in.arrow, so only the --input argument of each case decides the
  // outcome.
  const std::string config = write_file("config.json", hmac_config());
  write_file("in.arrow", utf8_stream("text", {{"a"}}));
  // A directory, a FIFO and a symbolic link to the directory: non-regular inputs that all must be
  // refused with code 1.
  ASSERT_EQ(::mkdir(path("directory").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
  // The link itself resolves, so this checks that the target's type is judged, not the link's
  // existence.
  ASSERT_EQ(::symlink(path("directory").c_str(), path("link-to-directory").c_str()), 0);
  // Every non-regular or absent path gets the same "does not exist" wording. A byte that is not
  // valid UTF-8 is shown in the message as the replacement character U+FFFD (EF BF BD).
  const struct {
    const char* name;
    std::string input;
    std::string message;
  } cases[] = {
      {"missing", path("missing.arrow"), "--input path does not exist: " + path("missing.arrow")},
      {"directory", path("directory"), "--input path does not exist: " + path("directory")},
      {"named pipe", path("fifo"), "--input path does not exist: " + path("fifo")},
      {"link to a directory", path("link-to-directory"), "--input path does not exist: " + path("link-to-directory")},
      {"device", "/dev/null", "--input path does not exist: /dev/null"},
      {"invalid UTF-8 in the path", path("no\xFF"), "--input path does not exist: " + path("no\xEF\xBF\xBD")},
  };
  // The output is reset to the old bytes before each case and must still hold them afterwards, so
  // the input check comes before the output is opened.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("out.arrow", kOldOutput);
    expect_error(run_binary(kTessolvaneBinary, {"run", "--config", config, "--input", c.input, "--output", output_path()}),
                 1, c.message);
    EXPECT_EQ(output(), kOldOutput);
  }
}

// Only the binary's own open or read of the input is refused here. The exit code is 1 with the OS
// error text.
TEST_F(RunCliTest, UnreadableInputFile) {
  const std::string config = write_file("config.json", hmac_config());
  const std::string input = write_file("in.arrow", utf8_stream("text", {{"a"}}));
  // Mode 000 removes every permission bit, including the owner's.
  ASSERT_EQ(::chmod(input.c_str(), 0), 0);
  // If the test process can still read the file (root ignores mode bits), the child could too, and
  // the case proves nothing.
  if (read_file(input).has_value()) GTEST_SKIP() << "this user reads files of mode 000 (root)";
  expect_error(run_binary(kTessolvaneBinary, {"run", "--config", config, "--input", input}), 1,
               "--input path is not readable: Permission denied (os error 13)");
}

// Outputs that cannot be opened for writing fail at setup with code 1 and the OS error text.
TEST_F(RunCliTest, OutputMustBeCreatable) {
  const std::string config = write_file("config.json", hmac_config());
  const std::string input = write_file("in.arrow", utf8_stream("text", {{"a"}}));
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
  const struct {
    const char* name;
    std::string output;
    std::string message;
  } cases[] = {
      {"directory missing", path("missing/out.arrow"),
       "--output path is not creatable: No such file or directory (os error 2)"},
      {"a directory", path("sub"), "--output path is not creatable: Is a directory (os error 21)"},
      // No plain final component: the same-file check is skipped and the open decides.
      {"ending in ..", path("sub/.."), "--output path is not creatable: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(run_binary(kTessolvaneBinary, {"run", "--config", config, "--input", input, "--output", c.output}), 1,
                 c.message);
  }
  // The failed run of "missing/out.arrow" must not create the missing parent directory.
  EXPECT_FALSE(file_exists(path("missing")));
}

// The same-file check compares the files that paths lead to, not their spellings. It must refuse
// before the output is opened, or the input would already be emptied.
TEST_F(RunCliTest, OutputNamingTheInputFileIsRefused) {
  const std::string config = write_file("config.json", hmac_config());
  const std::string stream = utf8_stream("text", {{"a", "b"}});
  const std::string input = write_file("in.arrow", stream);
  // "sub" supplies the sub/.. detour back to dir().
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
  // "link" points at dir() itself, so dir()/link/in.arrow is the input file reached through a
  // symbolic link.
  ASSERT_EQ(::symlink(dir().c_str(), path("link").c_str()), 0);
  const struct {
    const char* name;
    std::string input;
    std::string output;
  } cases[] = {
      {"the same path twice", input, input},
      {"leading ./", "in.arrow", "./in.arrow"},
      {"relative and absolute", "in.arrow", input},
      {"doubled separator", input, dir() + "//in.arrow"},
      {"trailing . component", input, dir() + "/./in.arrow"},
      {"detour through ..", input, dir() + "/sub/../in.arrow"},
      {"symbolic link in the directory part", input, dir() + "/link/in.arrow"},
      {"link in the input's directory", dir() + "/link/in.arrow", input},
  };
  // Cases with relative paths ("in.arrow", "./in.arrow") work because the child starts in dir().
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(run_binary(kTessolvaneBinary, {"run", "--config", config, "--input", c.input, "--output", c.output},
                            in_dir(dir())),
                 1, "--input and --output must not name the same file");
    // The input still holds its stream, so the refusal came before the output was opened and
    // emptied.
    EXPECT_EQ(read_file(input), stream);
  }
}

// The same-file rule also covers descriptors 0 and 1: a stream inherited on the input or output
// file counts as naming it.
TEST_F(RunCliTest, StandardStreamsOnTheInputFileAreRefused) {
  const std::string config = write_file("config.json", hmac_config());
  const std::string stream = utf8_stream("text", {{"a", "b"}});
  const std::string input = write_file("in.arrow", stream);
  // StdoutMode::File opens the file read-write without emptying it. Any byte the run writes would
  // show up as a change to the input.
  SpawnOptions on_stdout;
  on_stdout.stdout_mode = StdoutMode::File;
  on_stdout.stdout_path = input;
  // A copy taken before on_stdout is changed further down. It has stdout on the input and stdin
  // from the same file, with neither --input nor --output given.
  SpawnOptions stdin_and_stdout = on_stdout;
  stdin_and_stdout.input = Stdin::file(input);
  const struct {
    const char* name;
    std::vector<std::string> args;
    SpawnOptions options;
  } cases[] = {
      {"standard input is the --output file", {"--output", input}, with_stdin(Stdin::file(input))},
      {"standard output is the --input file", {"--input", input}, on_stdout},
      {"standard input and output are one file", {}, stdin_and_stdout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The configuration arguments come first, then the case's own, giving for example: run
    // --config <cfg> --output <input>.
    std::vector<std::string> args = {"run", "--config", config};
    args.insert(args.end(), c.args.begin(), c.args.end());
    expect_error(run_binary(kTessolvaneBinary, args, c.options), 1, "--input and --output must not name the same file");
    // Nothing was written to the input through the refused run.
    EXPECT_EQ(read_file(input), stream);
  }
  // Another file on standard input or output is no reason to refuse.
  const std::string other = write_file("other.arrow", "");
  on_stdout.stdout_path = other;
  // Stdout on a different, empty file while --input names the input: the run goes ahead.
  expect_success(run_binary(kTessolvaneBinary, {"run", "--config", config, "--input", input}, on_stdout));
  // Stdin from the input file with --output elsewhere is also accepted.
  expect_success(run_binary(kTessolvaneBinary, {"run", "--config", config, "--output", other}, with_stdin(Stdin::file(input))));
  // The accepted runs only read the input, so its bytes are unchanged.
  EXPECT_EQ(read_file(input), stream);
}

// The configuration holds the key: no spelling of its path, no link to it and
// no redirection of standard output onto it lets the run overwrite it.
TEST_F(RunCliTest, OutputNamingTheConfigurationFileIsRefused) {
  const std::string text = hmac_config();
  // The text is kept so the file can be compared byte for byte after each refused run.
  const std::string config = write_file("config.json", text);
  const std::string input = write_file("in.arrow", utf8_stream("text", {{"a", "b"}}));
  // A symbolic link to the configuration, used as --output.
  ASSERT_EQ(::symlink(config.c_str(), path("config-link.json").c_str()), 0);
  // A second directory entry for the same file, used as --config. Comparing path text could not
  // see that both names lead to one file.
  ASSERT_EQ(::link(config.c_str(), path("config-hard.json").c_str()), 0);
  // stdout opened read-write on the configuration itself, with only --config on the command line.
  SpawnOptions on_stdout = in_dir(dir());
  on_stdout.stdout_mode = StdoutMode::File;
  on_stdout.stdout_path = config;
  const struct {
    const char* name;
    std::vector<std::string> args;
    SpawnOptions options;
  } cases[] = {
      {"the same path", {"--config", config, "--output", config}, in_dir(dir())},
      {"relative and absolute", {"--config", "config.json", "--output", config}, in_dir(dir())},
      {"symbolic link", {"--config", config, "--output", path("config-link.json")}, in_dir(dir())},
      {"hard link", {"--config", path("config-hard.json"), "--output", config}, in_dir(dir())},
      {"standard output is the configuration", {"--config", config}, on_stdout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The order here is the case's --config/--output arguments, then the input.
    std::vector<std::string> args = {"run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // A valid input, so only the config/output relation can stop the run.
    args.insert(args.end(), {"--input", input});
    expect_error(run_binary(kTessolvaneBinary, args, c.options), 1, "--config and --output must not name the same file");
    // The configuration, which holds the key, is byte-for-byte unchanged after each refused run.
    EXPECT_EQ(read_file(config), text);
  }
}

// Failures while the core is being set up, driven through the plugin's "declare" and "fail"
// operations. Each maps to its exit code before any input is touched.
TEST_F(RunCliTest, SetupFailuresOfTheCore) {
  const std::string result = R"({"result":"r"})";
  // Longer than the 1,010-byte cap on the message so that truncation is exercised.
  const std::string long_message(1010, 'm');
  const struct {
    const char* name;
    std::string operation;
    std::string parameters;
    std::string outputs;
    int code;
    std::string message;
  } cases[] = {
      {"Float64 output", "declare", R"("type":"float64")", result, 6,
       "internal error: output 'result' has type Float64 outside the vocabulary"},
      {"LargeUtf8 output", "declare", R"("type":"large_utf8")", result, 6,
       "internal error: output 'result' has type LargeUtf8 outside the vocabulary"},
      {"Int32 output", "declare", R"("type":"int32")", result, 6,
       "internal error: output 'result' has type Int32 outside the vocabulary"},
      // The output names are checked before the output types.
      {"unmapped output of a bad type", "declare", R"("type":"float64")", "{}", 1,
       R"(output_columns must map exactly the operation's outputs ["result"], got [])"},
      // The catalogue is asked before build_operation, which has its own words.
      {"operation not in the catalogue", "nope", "", result, 4, "unsupported operation: 'nope'"},
      {"build fails: invalid_config", "fail", R"("at":"build","kind":"invalid_config","message":"no")", result, 1, "no"},
      {"build fails: unsupported", "fail", R"("at":"build","kind":"unsupported","message":"no")", result, 4, "no"},
      {"build fails: invalid_input", "fail", R"("at":"build","kind":"invalid_input","message":"no")", result, 5, "no"},
      {"build fails: internal", "fail", R"("at":"build","kind":"internal","message":"no")", result, 6,
       "internal error: no"},
      // The prefix comes first and survives the cut.
      {"long internal message", "fail", R"("at":"build","kind":"internal","message":")" + long_message + "\"", result,
       6, ("internal error: " + long_message).substr(0, 1010) + "...(truncated)"},
  };
  // All before the input is opened: a missing input is not what is reported.
  for (const auto& c : cases) {
    // Each case rewrites config.json, so the operation and parameters are the only difference
    // between runs.
    SCOPED_TRACE(c.name);
    const std::string config = write_file("config.json", plugin_config({"text"}, c.operation, c.parameters, c.outputs));
    // Old bytes again, to show that setup failures never open the output.
    write_file("out.arrow", kOldOutput);
    // --input names a path that never exists. Getting the case's own message instead of code 1
    // "does not exist" proves these checks come first.
    expect_error(run_binary(kTestPlugin, {"run", "--config", config, "--input", path("missing"), "--output",
                                          output_path()}),
                 c.code, c.message);
    // The output was never opened.
    EXPECT_EQ(output(), kOldOutput);
  }
}

// ---------------------------------------------------------------------------
// The output file

TEST_F(RunCliTest, NewOutputFileGetsMode0666LessTheUmask) {
  // A newly created output file's permissions follow the process umask rather than a fixed mode.
  const std::string config = write_file("config.json", hmac_config());
  const std::string input = write_file("in.arrow", utf8_stream("text", {{"a"}}));
  // The file does not exist before the run, so the run creates it.
  const std::string output = path("new.arrow");
  // The umask is set in the test process and inherited by the child. For example, 0666 & ~027 =
  // 0640.
  const mode_t previous = ::umask(027);
  const Outcome outcome = run_binary(kTessolvaneBinary, {"run", "--config", config, "--input", input, "--output", output});
  ::umask(previous);
  // The umask is checked only after it has been put back, so a failed expectation cannot leave the
  // test process with 027.
  expect_success(outcome);
  struct stat status;
  ASSERT_EQ(::stat(output.c_str(), &status), 0);
  // Only the permission bits are compared, not the file-type bits of st_mode.
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

// The failure comes from the core's process call on the second batch. Whatever was written before
// it stays in the file.
TEST_F(RunCliTest, CoreFailingOnTheSecondBatchLeavesThePartialOutput) {
  // Two batches, of 2 rows and 1 row.
  const std::string input = utf8_stream("text", {{"first", "batch"}, {"second"}});
  // "at":2 makes the plugin fail on its second process call, with kind invalid_input, hence code
  // 5.
  const std::string parameters = R"("at":2,"kind":"invalid_input","message":"bad second batch")";
  expect_error(run_files(kTestPlugin, plugin_config({"text"}, "fail", parameters), input), 5, "bad second batch");
  // The schema and the first batch's output, without a marker.
  expect_partial_output(1);
  const std::string bytes = output();
  // split_stream stops without an end marker; decode what is there.
  const DecodedStream decoded = decode_stream(bytes + end_of_stream_marker());
  ASSERT_EQ(decoded.error, "");
  ASSERT_EQ(decoded.batches.size(), 1u);
  EXPECT_EQ(utf8_values(*decoded.batches[0].column(0)), (OptionalStrings{"first", "batch"}));
  // Both process calls ran with their row counts, and finish was never called after the failure.
  EXPECT_EQ(trace(), "process 2 [text]\nprocess 1 [text]\n");
}

// On stdout the run must also flush what it produced before failing, not discard its buffer.
TEST_F(RunCliTest, PartialOutputOnStdoutIsDelivered) {
  const std::string config = write_file("config.json", hmac_config());
  const std::string schema = utf8_schema_bytes("text");
  // A schema and one batch but no marker: the batch is processed before the missing marker is
  // noticed.
  const std::string input = schema + utf8_batch_bytes("text", {"a"});
  const Outcome outcome = run_binary(kTessolvaneBinary, {"run", "--config", config}, with_stdin(Stdin::bytes(input)));
  EXPECT_EQ(outcome.exit_code, 5);
  // The error line is compared directly because expect_error would also demand an empty stdout.
  EXPECT_EQ(outcome.err, error_line(5, "input stream is truncated: missing the end-of-stream marker"));
  const SplitStream split = split_stream(outcome.out);
  EXPECT_EQ(split.error, "");
  EXPECT_FALSE(split.end_marker);
  // The schema and the one hashed batch arrived on the pipe before the exit.
  EXPECT_EQ(split.messages.size(), 2u);
}

// ---------------------------------------------------------------------------
// Successful runs of the real executable

const OptionalStrings kValues = {
    "hello",
    std::nullopt,
    "",
    "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80",  // two-, three- and four-byte characters
    std::string(55, 'a'),
    std::string(56, 'b'),
    std::string(64, 'c'),
    std::string(120, 'd'),
    std::nullopt,
    "hello",
};

// Maps each value to its expected HMAC hex string. A null stays null.
OptionalStrings hmacs_of(const OptionalStrings& values) {
  OptionalStrings out;
  for (const auto& v : values) out.push_back(v ? std::optional<std::string>(expected_hmac(*v)) : std::nullopt);
  return out;
}

// The same stream is run file to file, file to stdout, stdin to file and stdin to stdout. All four
// must give byte-identical, well-formed output.
TEST_F(RunCliTest, HashesEveryValueWhereverInputAndOutputAre) {
  const std::string config = write_file("config.json", hmac_config("text", "hashed"));
  const std::string stream = utf8_stream("text", {kValues});
  const std::string input = write_file("in.arrow", stream);
  const struct {
    const char* name;
    bool input_file;
    bool output_file;
  } ways[] = {
      {"file to file", true, true},
      {"file to stdout", true, false},
      {"stdin to file", false, true},
      {"stdin to stdout", false, false},
  };
  // Holds the first run's bytes. Every later run must match it exactly.
  std::optional<std::string> first_output;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    std::vector<std::string> args = {"run", "--config", config};
    // Without --input the run reads stdin, and without --output it writes stdout.
    if (way.input_file) args.insert(args.end(), {"--input", input});
    if (way.output_file) args.insert(args.end(), {"--output", output_path()});
    const Outcome outcome =
        run_binary(kTessolvaneBinary, args, with_stdin(way.input_file ? Stdin::bytes("") : Stdin::bytes(stream)));
    expect_success(outcome);
    const std::string bytes = way.output_file ? output() : outcome.out;
    if (way.output_file) {
      // When --output names a file, nothing at all may go to stdout.
      EXPECT_EQ(outcome.out, "");
    }

    // Schema message, one record-batch message, the marker, nothing after;
    // every message ends on a multiple of 64 bytes.
    const SplitStream split = split_stream(bytes);
    ASSERT_EQ(split.error, "");
    ASSERT_EQ(split.messages.size(), 2u);
    EXPECT_TRUE(split.end_marker);
    EXPECT_EQ(split.trailing_bytes, 0u);
    // Each frame's end offset is a multiple of 64, which the next check relies on to find the
    // marker.
    for (const Frame& frame : split.messages) EXPECT_EQ(frame.end_offset % 64, 0u);
    // The only bytes after the last message are the 8-byte end-of-stream marker.
    EXPECT_EQ(bytes.substr(split.messages.back().end_offset), end_of_stream_marker());

    const DecodedStream decoded = decode_stream(bytes);
    ASSERT_EQ(decoded.error, "");
    ASSERT_EQ(decoded.schema->fields.size(), 1u);
    // The output field is named from output_columns ("hashed"), is utf8 and is nullable.
    EXPECT_EQ(decoded.schema->fields[0], columnar::Field("hashed", columnar::DataType::utf8(), true));
    // No custom metadata is copied or added to the output schema.
    EXPECT_TRUE(decoded.schema->metadata.empty());
    ASSERT_EQ(decoded.batches.size(), 1u);
    EXPECT_EQ(utf8_values(*decoded.batches[0].column(0)), hmacs_of(kValues));

    // The first way sets the reference and trivially matches it.
    if (!first_output) first_output = bytes;
    EXPECT_EQ(bytes, *first_output);
  }
}

TEST_F(RunCliTest, LargeOutputIsTheSameOnStdoutAndInAFile) {
  // Far more than one write buffer, in several batches.
  OptionalStrings values;
  // 20,000 rows, null at every multiple of 7 (0, 7, 14 and so on, 2,858 nulls), with the other
  // rows holding their decimal index.
  for (int i = 0; i < 20000; ++i) values.push_back(i % 7 == 0 ? std::nullopt : std::optional(std::to_string(i)));
  // Three batches: the large one, a one-row "tail", and the large one again.
  const std::string stream = utf8_stream("text", {values, {"tail"}, values});
  const std::string config = write_file("config.json", hmac_config());
  const std::string input = write_file("in.arrow", stream);
  const Outcome to_file =
      run_binary(kTessolvaneBinary, {"run", "--config", config, "--input", input, "--output", output_path()});
  expect_success(to_file);
  // Stdin comes from the file rather than from bytes piped in by the test.
  const Outcome to_stdout = run_binary(kTessolvaneBinary, {"run", "--config", config}, with_stdin(Stdin::file(input)));
  expect_success(to_stdout);
  // Stdout and the file output must be byte-identical, including where the buffer was spilled.
  EXPECT_EQ(to_stdout.out, output());
  const DecodedStream decoded = decode_stream(to_stdout.out);
  ASSERT_EQ(decoded.error, "");
  ASSERT_EQ(decoded.batches.size(), 3u);
  // Index 2 is the second copy of `values`, so values late in the stream are checked too.
  EXPECT_EQ(utf8_values(*decoded.batches[2].column(0)), hmacs_of(values));
}

// The read end of stdout is closed before the child starts, so every write gets EPIPE. With
// SIGPIPE at its default, the run must still end through its own error path rather than by the
// signal.
TEST_F(RunCliTest, StdoutPipeWithoutReaderIsAnInternalError) {
  const std::string config = write_file("config.json", hmac_config());
  // A thousand rows are enough to overflow the write buffer before closing.
  OptionalStrings many(1000, "v");
  const struct {
    const char* name;
    std::string stream;
    std::string message;
  } cases[] = {
      // Everything fits into the write buffer until the stream is closed.
      {"small output", utf8_stream("text", {{"a"}}),
       "internal error: closing the output stream failed: Io error: Broken pipe (os error 32)"},
      {"output spilling from the buffer", utf8_stream("text", {many}),
       "internal error: writing the output stream failed: Io error: Broken pipe (os error 32)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = write_file("in.arrow", c.stream);
    const Outcome outcome =
        run_binary(kTessolvaneBinary, {"run", "--config", config, "--input", input}, with_stdout(StdoutMode::ClosedPipe));
    // Not ended by a signal, despite SIGPIPE being at its default in the child.
    EXPECT_EQ(outcome.term_signal, 0);
    expect_error(outcome, 6, c.message);
  }
}

// Exceeding the file-size resource limit must be reported as a code-6 write error, not end the
// process.
TEST_F(RunCliTest, FileSizeLimitIsAWriteError) {
  const std::string config = write_file("config.json", hmac_config());
  const std::string input = write_file("in.arrow", utf8_stream("text", {OptionalStrings(300, "value")}));
  // A limit of one block: the output's first spill of the write buffer
  // passes it.
  const Outcome r = run_binary("/bin/sh", {"-c", "ulimit -f 1 && exec \"$0\" \"$@\"", kTessolvaneBinary, "run",
                                           "--config", config, "--input", input, "--output", path("out.arrow")});
  // The run is not ended by a signal when the limit is crossed.
  EXPECT_EQ(r.term_signal, 0);
  expect_error(r, 6, "internal error: writing the output stream failed: Io error: File too large (os error 27)");
}

// A read failure after a successful open is reported as an internal error, not as an input-format
// error.
TEST_F(RunCliTest, InputReadFailureIsAnInternalError) {
  // A regular file that opens but whose first read fails.
  const std::string config = write_file("config.json", hmac_config());
  // /proc/self/mem resolves to the memory of whichever process opens it, here the child itself.
  expect_error(run_binary(kTessolvaneBinary, {"run", "--config", config, "--input", "/proc/self/mem"}), 6,
               "internal error: reading the input failed: Input/output error (os error 5)");
}

// Input batches of 0 rows produce no output batch. The rest keep their order.
TEST_F(RunCliTest, OneOutputBatchPerNonEmptyInputBatch) {
  const OptionalStrings second = {"x", std::nullopt};
  // Batches of 1, 0, 2 and 0 rows give two output batches.
  const std::string input = utf8_stream("text", {{"a"}, {}, second, {}});
  expect_success(run_hmac(input));
  const DecodedStream decoded = decode_stream(output());
  ASSERT_EQ(decoded.error, "");
  EXPECT_TRUE(decoded.end_marker);
  ASSERT_EQ(decoded.batches.size(), 2u);
  EXPECT_EQ(utf8_values(*decoded.batches[0].column(0)), hmacs_of({"a"}));
  // The null in the second batch comes through as null next to the hashed "x".
  EXPECT_EQ(utf8_values(*decoded.batches[1].column(0)), hmacs_of(second));
}

// A stream with no rows still yields a complete output: the schema and the marker, with nothing
// else.
TEST_F(RunCliTest, InputsWithoutRowsGiveTheSchemaAndTheMarker) {
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"one batch of 0 rows", utf8_stream("text", {{}})},
      {"schema then marker", utf8_stream("text", {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_success(run_hmac(c.input));
    const std::string bytes = output();
    const SplitStream split = split_stream(bytes);
    ASSERT_EQ(split.error, "");
    ASSERT_EQ(split.messages.size(), 1u);
    EXPECT_TRUE(split.end_marker);
    EXPECT_EQ(split.trailing_bytes, 0u);
    EXPECT_EQ(split.messages[0].end_offset % 64, 0u);
    // The total is the 64-aligned schema frame plus the 8-byte marker. For example, a frame ending
    // at offset 192 gives 200 bytes.
    EXPECT_EQ(bytes.size(), split.messages[0].end_offset + 8);
  }
}

TEST_F(RunCliTest, WrittenNamesComeFromTheConfiguration) {
  // The input field is declared non-nullable, to show the output's nullability does not follow it.
  const auto schema = schema_of({columnar::Field("in", columnar::DataType::utf8(), false)});
  // Unlike run_hmac's input, this one names its column "in".
  const std::string input = encode_stream(schema, {batch_of(schema, {utf8_array({"v"})})});
  const struct {
    const char* name;
    std::string output_columns;
    std::string written;
  } cases[] = {
      {"plain", R"({"result":"digest"})", "digest"},
      {"repeated key: the last value", R"({"result":"first","result":"second"})", "second"},
      {"the output name itself", R"({"result":"result"})", "result"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The key is given inline. Only output_columns varies between cases.
    const std::string config =
        config_json({"in"}, "hmac_sha256", "{\"key\":" + json_string(kKeyHex) + "}", c.output_columns);
    expect_success(run_files(kTessolvaneBinary, config, input));
    const DecodedStream decoded = decode_stream(output());
    ASSERT_EQ(decoded.error, "");
    // Nullable whatever the input field said.
    EXPECT_EQ(decoded.schema->fields.at(0), columnar::Field(c.written, columnar::DataType::utf8(), true));
  }
}

// ---------------------------------------------------------------------------
// Chunks, finish and row counts, through the test plugin

std::string one_column_stream(const std::vector<int64_t>& batch_rows) {
  // Every batch has the one utf8 column "text" filled with empty strings.
  const auto schema = utf8_schema({"text"});
  std::vector<columnar::RecordBatch> batches;
  // repeated_utf8 builds even a 3,000,000-row batch without one allocation per row.
  for (const int64_t rows : batch_rows) batches.push_back(batch_of(schema, {repeated_utf8(rows, "")}));
  return encode_stream(schema, batches);
}

// The run splits each input batch into process calls of at most 1,048,576 rows. The count core's
// trace shows each call's size, and its output shows which calls produced rows.
TEST_F(RunCliTest, BatchesAreCutIntoChunksOfAtMost1048576Rows) {
  const struct {
    const char* name;
    std::vector<int64_t> batches;
    std::vector<int64_t> chunks;
  } cases[] = {
      {"exactly the limit", {1048576}, {1048576}},
      {"one row over", {1048577}, {1048576, 1}},
      {"three million", {3000000}, {1048576, 1048576, 902848}},
      {"several small batches", {3, 1, 2}, {3, 1, 2}},
      {"a batch of 0 rows", {0}, {0}},
      {"no batch", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(trace_path().c_str());
    // The trace file was removed above, so only this run's calls are in it.
    expect_success(run_files(kTestPlugin, plugin_config({"text"}, "count"), one_column_stream(c.batches)));
    std::string expected_trace;
    // One trace line per expected chunk, in order.
    for (const int64_t rows : c.chunks) expected_trace += "process " + std::to_string(rows) + " [text]\n";
    // finish is called once at the end, even when no batch was processed.
    EXPECT_EQ(trace(), expected_trace + "finish\n");

    const DecodedStream decoded = decode_stream(output());
    ASSERT_EQ(decoded.error, "");
    EXPECT_TRUE(decoded.end_marker);
    std::vector<int64_t> written;
    for (const int64_t rows : c.chunks) {
      // Chunks of 0 rows reach process but produce no output batch.
      if (rows > 0) written.push_back(rows);  // batches without rows are not written
    }
    ASSERT_EQ(decoded.batches.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) {
      // The count core fills each row with its chunk's size. For example, a 3-row chunk gives [3,
      // 3, 3].
      EXPECT_EQ(int64_values(*decoded.batches[i].column(0)), std::vector<int64_t>(static_cast<size_t>(written[i]), written[i]));
    }
  }
}

// The core receives columns in input_columns order, not schema order. Echo returns them as outputs
// 0, 1 and 2 in that same order.
TEST_F(RunCliTest, ChunksCarryTheColumnsInInputColumnsOrder) {
  const auto schema = utf8_schema({"a", "c", "b"});
  // The values carry their column's name, so the written order shows where each column went.
  const auto batch = batch_of(schema, {utf8_array({"a1", "a2"}), utf8_array({"c1", "c2"}), utf8_array({"b1", "b2"})});
  // input_columns is b, a, c, while the schema order is a, c, b.
  const std::string config = plugin_config({"b", "a", "c"}, "echo", "", R"({"out0":"x","out1":"y","out2":"z"})");
  expect_success(run_files(kTestPlugin, config, encode_stream(schema, {batch})));
  // A 2-row batch was passed with columns b, a, c.
  EXPECT_EQ(trace(), "process 2 [b,a,c]\nfinish\n");
  const DecodedStream decoded = decode_stream(output());
  ASSERT_EQ(decoded.error, "");
  ASSERT_EQ(decoded.batches.size(), 1u);
  // out0 holds b's values, out1 holds a's values and out2 holds c's values.
  EXPECT_EQ(utf8_values(*decoded.batches[0].column(0)), (OptionalStrings{"b1", "b2"}));
  EXPECT_EQ(utf8_values(*decoded.batches[0].column(1)), (OptionalStrings{"a1", "a2"}));
  EXPECT_EQ(utf8_values(*decoded.batches[0].column(2)), (OptionalStrings{"c1", "c2"}));
}

// The run accepts boolean and int64 columns for the test plugin, unlike the real executable, which
// refuses them with code 4.
TEST_F(RunCliTest, AcceptedColumnTypesOtherThanUtf8) {
  const auto schema = schema_of({columnar::Field("flag", columnar::DataType::boolean()),
                                 columnar::Field("n", columnar::DataType::int64()),
                                 columnar::Field("s", columnar::DataType::utf8())});
  const auto batch = batch_of(schema, {bool_array({true, false, true}), int64_array({1, 2, 3}), utf8_array({"x", "y", "z"})});
  // input_columns lists the three fields in an order different from the schema's.
  expect_success(run_files(kTestPlugin, plugin_config({"s", "n", "flag"}, "count"), encode_stream(schema, {batch})));
  // The one batch reached the core with 3 rows and columns s, n, flag.
  EXPECT_EQ(trace(), "process 3 [s,n,flag]\nfinish\n");
}

// The "defer" core is accepted even though its rows are not returned by each process call as it
// happens. The output must still hold the input's values, grouped like the non-empty input
// batches.
TEST_F(RunCliTest, RowsMayComeFromFinish) {
  const std::string input = utf8_stream("text", {{"a", "b"}, {}, {"c"}});
  expect_success(run_files(kTestPlugin, plugin_config({"text"}, "defer"), input));
  // The 0-row batch still reaches process, as in the chunking test.
  EXPECT_EQ(trace(), "process 2 [text]\nprocess 0 [text]\nprocess 1 [text]\nfinish\n");
  const DecodedStream decoded = decode_stream(output());
  ASSERT_EQ(decoded.error, "");
  EXPECT_TRUE(decoded.end_marker);
  ASSERT_EQ(decoded.batches.size(), 2u);
  EXPECT_EQ(utf8_values(*decoded.batches[0].column(0)), (OptionalStrings{"a", "b"}));
  // Two batches, holding "a","b" and "c", with the empty input batch left out.
  EXPECT_EQ(utf8_values(*decoded.batches[1].column(0)), (OptionalStrings{"c"}));
}

// One misbehaving-core run: its operation and parameters, the output mapping, input batches,
// expected code and line, written batches and exact trace.
struct CoreCase {
  const char* name;
  std::string operation;
  std::string parameters;
  std::string outputs;
  std::vector<OptionalStrings> batches;
  int code;
  std::string message;
  // Record batches expected in the output before the failure, on top of the schema.
  size_t written_batches;
  // The full trace expected, which shows whether finish was reached.
  std::string trace;
};

// A core that returns the wrong row count, wrong columns or wrong types fails the run with code 6.
TEST_F(RunCliTest, MisbehavingCoresAreInternalErrors) {
  const std::string result = R"({"result":"r"})";
  const OptionalStrings ten(10, "v");
  const OptionalStrings four(4, "v");
  // Two kinds of row check appear here. The per-batch one stops at once, without finish: 5 rows
  // for a batch of 4. The total one is made only after finish: 0 rows back for 10 in. Column names
  // are compared exactly, in case and order.
  const CoreCase cases[] = {
      {"no rows at all", "nothing", "", result, {ten}, 6, "internal error: the core returned 0 rows for 10 input rows",
       0, "process 10 [text]\nfinish\n"},
      {"a row too many", "extra_row", "", result, {four}, 6, "internal error: the core returned 5 rows for a batch of 4",
       0, "process 4 [text]\n"},
      {"name in another case", "rename", R"("declared":["result"],"returned":["Result"])", result, {four}, 6,
       R"(internal error: the core returned columns ["Result"], expected its declared outputs ["result"])", 0,
       "process 4 [text]\n"},
      {"names in another order", "rename", R"("declared":["a","b"],"returned":["b","a"])", R"({"a":"x","b":"y"})",
       {four}, 6, R"(internal error: the core returned columns ["b", "a"], expected its declared outputs ["a", "b"])",
       0, "process 4 [text]\n"},
      {"a column more", "rename", R"("declared":["result"],"returned":["result","extra"])", result, {four}, 6,
       R"(internal error: the core returned columns ["result", "extra"], expected its declared outputs ["result"])", 0,
       "process 4 [text]\n"},
      {"no column", "rename", R"("declared":["result"],"returned":[])", result, {four}, 6,
       R"(internal error: the core returned columns [], expected its declared outputs ["result"])", 0,
       "process 4 [text]\n"},
      {"wrong type", "wrong_type", "", result, {four}, 6,
       "internal error: the core's output does not match its declared output schema: Invalid argument error: column "
       "types must match schema types, expected Utf8 but found Int64 at column index 0",
       0, "process 4 [text]\n"},
      // A batch without rows is neither checked nor written.
      {"wrong names without rows pass", "rename", R"("declared":["result"],"returned":["other"])", result, {{}}, 0, "",
       0, "process 0 [text]\nfinish\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(trace_path().c_str());
    // Each case gets a fresh trace, since the file was unlinked above.
    const Outcome outcome =
        run_files(kTestPlugin, plugin_config({"text"}, c.operation, c.parameters, c.outputs), utf8_stream("text", c.batches));
    EXPECT_EQ(trace(), c.trace);
    // Code 0 marks the one case expected to succeed.
    if (c.code == 0) {
      expect_success(outcome);
      // A successful run ends with the marker even though nothing was written.
      EXPECT_TRUE(split_stream(output()).end_marker);
      continue;
    }
    expect_error(outcome, c.code, c.message);
    // The output file holds the schema plus written_batches record batches, here always 0.
    expect_partial_output(c.written_batches);
  }
}

// An error raised by the core, from process or from finish, keeps its kind's exit code and
// message.
TEST_F(RunCliTest, OperationErrorsFromProcessAndFinish) {
  const struct {
    const char* kind;
    int code;
    std::string message;
  } kinds[] = {
      {"invalid_config", 1, "went wrong"},
      {"unsupported", 4, "went wrong"},
      {"invalid_input", 5, "went wrong"},
      {"internal", 6, "internal error: went wrong"},
  };
  const std::string input = utf8_stream("text", {{"a", "b"}});
  for (const auto& k : kinds) {
    // "at" is the number 1 for the first process call, or the JSON string "finish".
    for (const std::string at : {"1", "\"finish\""}) {
      SCOPED_TRACE(std::string(k.kind) + " at " + at);
      ::unlink(trace_path().c_str());
      // Built as JSON members for plugin_config, for example "at":1,"message":"went
      // wrong","kind":"unsupported".
      const std::string parameters = "\"at\":" + at + ",\"message\":\"went wrong\",\"kind\":" + json_string(k.kind);
      expect_error(run_files(kTestPlugin, plugin_config({"text"}, "fail", parameters), input), k.code, k.message);
      // A failure in finish comes after the single batch was processed and written. A failure in
      // process leaves just the schema.
      const bool in_finish = at != "1";
      // process is logged before its failure. Finish appears only when the failure was in finish.
      EXPECT_EQ(trace(), in_finish ? "process 2 [text]\nfinish\n" : "process 2 [text]\n");
      expect_partial_output(in_finish ? 1 : 0);
    }
  }
}

// Trailing bytes are only found after the marker. This test shows they are checked before finish
// is called.
TEST_F(RunCliTest, TrailingDataStopsTheRunBeforeFinish) {
  // One extra zero byte after a complete stream.
  const std::string input = utf8_stream("text", {{"a"}}) + std::string(1, '\0');
  expect_error(run_files(kTestPlugin, plugin_config({"text"}, "count"), input), 5,
               "trailing data after the end of the Arrow IPC stream");
  // The batch was processed, but finish never ran.
  EXPECT_EQ(trace(), "process 1 [text]\n");
  // The processed batch stays in the output, without a marker.
  expect_partial_output(1);
}

// A sanitizer's shadow memory alone exceeds any address-space limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
// Clang reports sanitizers through __has_feature, not the GCC macros tested above.
constexpr bool kUnderSanitizer = true;
#else
// Clang without a sanitizer.
constexpr bool kUnderSanitizer = false;
#endif
#else
// Compilers without __has_feature, and not a GCC sanitizer build.
constexpr bool kUnderSanitizer = false;
#endif

// A cross build's tests run the binary under an emulator (qemu-user), whose
// own mappings (a 128 MiB translation buffer among them) share the binary's
// address space. Its allowance is far below the gigabytes a regression takes.
#ifdef TESS_TESTS_UNDER_EMULATOR
constexpr size_t kEmulatorAllowanceBytes = size_t{512} << 20;
#else
// On a native run the limit applies as given.
constexpr size_t kEmulatorAllowanceBytes = 0;
#endif

// The binary's run on `input` with at most `limit_bytes` of address space.
Outcome run_with_address_limit(size_t limit_bytes, const std::string& config, const std::string& input) {
  // `ulimit -v` counts KiB; exec keeps the limit for the binary itself.
  const std::string limit =
      "ulimit -v " + std::to_string((limit_bytes + kEmulatorAllowanceBytes) / 1024) + " && exec \"$0\" \"$@\"";
  // The limit converted to KiB. For example, 1 GiB becomes 1,048,576 KiB. The emulator allowance
  // is added first and rounded down by the division.
  return run_binary("/bin/sh", {"-c", limit, kTessolvaneBinary, "run", "--config", config, "--input", input});
}

// A field name as long as the metadata allows, made of control characters,
// each escaped into five bytes: the message must cost what it keeps, so the
// run still ends with its code-5 line under a 1 GiB address-space limit.
TEST_F(RunCliTest, HugeFieldNameMessageFitsUnderAnAddressSpaceLimit) {
  // Sanitizer builds skip the test, because the address-space limit would fail the run itself.
  if (kUnderSanitizer) GTEST_SKIP() << "a sanitizer's shadow memory alone exceeds the address-space limit";
  // 60 MiB of control bytes, below the 64 MiB metadata-length cap.
  const std::string name(60u << 20, '\x01');
  const std::string config_path = write_file("config.json", hmac_config());
  // A schema naming that one field, then the marker. It fails the exact-column check with code 5.
  write_file("in.arrow", schema_message({{name, FieldKind::Utf8}}) + end_of_stream_marker());
  std::string escaped;
  while (escaped.size() < 1010) escaped += "\\u{1}";
  // The expected line starts with the schema-mismatch text. The opening quote of the escaped name
  // follows it.
  const std::string message = R"(input schema must contain exactly input_columns ["text"], got [")" + escaped;
  expect_error(run_with_address_limit(1'073'741'824, config_path, input_path()), 5,
               message.substr(0, 1010) + "...(truncated)");
}

// Schemas that reach one name or field through many offsets cost what their
// bytes hold: each run ends with its error line within 32 MB + 10 x the
// input's bytes of address space. Followed through every offset, the first
// two would take gigabytes.
TEST_F(RunCliTest, SharedSchemaPartsFitUnderAnAddressSpaceLimit) {
  // Same sanitizer skip as the huge-name test.
  if (kUnderSanitizer) GTEST_SKIP() << "a sanitizer's shadow memory alone exceeds the address-space limit";
  // Both messages name the huge name and are cut at 1010 bytes.
  const auto cut = [](std::string head) { return (head + std::string(1010, 'n')).substr(0, 1010) + "...(truncated)"; };
  // The first two cases expect the exact-column error with the long name's start.
  const std::string other_columns = cut(R"(input schema must contain exactly input_columns ["text"], got [")");
  // The repeated field expects the duplicate-names error.
  const std::string duplicates = cut(R"(input schema has duplicate field names: [")");
  const std::string eos = end_of_stream_marker();
  const struct {
    const char* name;
    std::string input;
    std::string message;
  } cases[] = {
      {"61 nested Structs sharing one 3 MB name", shared_name_chain_schema(61, std::string(3'000'000, 'n')) + eos,
       other_columns},
      {"60 levels of a 1 MB name, the deepest listing one leaf 499,900 times",
       shared_name_chain_schema(60, std::string(1'000'000, 'n'), 499'900) + eos, other_columns},
      {"one 92 KB name listed 23,000 times", repeated_field_schema(23'000, std::string(92'000, 'n')) + eos,
       duplicates},
      {"a prefix announcing 64 MiB of metadata, then nothing", [] {
         // Exactly the cap, so this is not the over-the-cap error. The limit for this 8-byte input
         // is 32,000,080 bytes, below the 67,108,864 announced, so the run cannot first set aside
         // the whole metadata.
         const auto prefix = columnar::ipc::encode_prefix(64 << 20);
         return std::string(prefix.begin(), prefix.end());
       }(), "input stream is truncated inside message metadata"},
  };
  const std::string config_path = write_file("config.json", hmac_config());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // in.arrow is rewritten per case, and the configuration is shared.
    write_file("in.arrow", c.input);
    // The limit grows with the input size. For example, the 8-byte case gets 32,000,080 bytes.
    expect_error(run_with_address_limit(32'000'000 + 10 * c.input.size(), config_path, input_path()), 5, c.message);
  }
}

}  // namespace
}  // namespace cli
