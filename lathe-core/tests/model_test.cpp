/*
 * GoogleTest cases that load a model from a JSON header and a binary blob of float tensors, and
 * check both the decoded result and the exact error text. The larger part is a table of edits: a
 * case copies the embedded header and blob, applies its edit, loads the pair and compares the
 * outcome with the expected string. Several cases plant two faults at once, which fixes the order
 * in which the loader reports them. Other network shapes come from a generated header and blob
 * whose values are known in advance. The remaining tests cover tensor lookup, the display and
 * debug renderings, settings validation and the list of expected tensor shapes.
 */
#include "lathe/model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <numeric>
#include <string>
#include <vector>

#include "lathe_model_data.h"

namespace lathe {
namespace {

using Blob = std::vector<std::uint8_t>;
using Doc = nlohmann::ordered_json;

// Builds the string from pointer and length, so the embedded bytes need no terminating NUL.
std::string embedded_header() {
    const auto bytes = embedded::weights_json();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Returns a fresh copy on every call, so a test may resize or overwrite it without disturbing the
// embedded bytes or another case.
Blob embedded_blob() {
    const auto bytes = embedded::weights_bin();
    return {bytes.begin(), bytes.end()};
}

// "" when the pair loads, else the error's display form.
std::string load_outcome(const std::string& header, const Blob& blob) {
    const auto model = Model::from_json_and_bin(header, blob);
    return model ? std::string() : display(model.error());
}

// Overwrites four bytes in place, lowest byte first whatever the host's byte order; 1.0f has the
// bits 0x3F800000 and is stored as 00 00 80 3F. The blob is not grown here, so offset + 4 must not
// exceed its size.
void put_float(Blob& blob, std::size_t offset, float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) blob[offset + i] = std::uint8_t(bits >> (8 * i));
}

// A header and a blob of contiguous tensors for any network shape; values are
// their own element index, so decoding can be checked.
std::pair<std::string, Blob> synthetic_model(const NetConfig& config) {
    // Entries are appended in the order expected_shapes gives them, each starting where the
    // previous one ended. With 20 channels and a stem_k of 12, stem.weight holds 20 * 3 * 12 = 720
    // floats at offset 0, so stem.bias starts at byte 2880.
    Doc layers = Doc::array();
    Blob blob;
    for (const TensorSpec& spec : expected_shapes(config)) {
        // The type of the initial value is the type the product is accumulated in; a plain int 1
        // would narrow every step to int.
        const std::uint64_t count =
            std::accumulate(spec.shape.begin(), spec.shape.end(), std::uint64_t(1), std::multiplies<>());
        // The offset is the blob's size before this tensor is added, so this line has to run
        // before the resize below.
        layers.push_back({{"name", spec.name}, {"shape", spec.shape}, {"offset", blob.size()}, {"nbytes", 4 * count}});
        const std::size_t start = blob.size();
        blob.resize(start + 4 * count);
        // Indices up to 2^24 are exact as floats, so for small shapes a test can compare a decoded
        // value with its index by equality.
        for (std::uint64_t i = 0; i < count; ++i) put_float(blob, start + 4 * i, float(i));
    }
    // Starting from the embedded header keeps its remaining sections, such as features and post,
    // so only what depends on the network shape is replaced.
    Doc header = Doc::parse(embedded_header());
    // The embedded total is 80464 and would not match the length of the new blob. The key is
    // optional, so dropping it turns that comparison off.
    header.erase("total_bytes");
    // The top-level D has to agree with net_config.D, or the load fails before the tensors are
    // looked at.
    header["D"] = config.d;
    header["net_config"] = {{"C", config.c},
                            {"blocks", config.blocks},
                            {"stem_k", config.stem_k},
                            {"stride", config.stride},
                            {"D", config.d}};
    header["layers"] = layers;
    return {header.dump(1), blob};
}

// ---------------------------------------------------------------------------
// One table of mutations of the embedded header and blob, each with the display
// text it must yield ("" = it still loads).

using Edit = std::function<void(std::string& header, Blob& blob)>;

// Wraps a change to the parsed document as an edit of the header text: parse, change, write back
// with one space of indentation. The callable is captured by value because the table is built at
// static initialisation and the edit runs much later, inside a test. Doc is an ordered type, so
// untouched keys keep their places.
Edit on_json(std::function<void(Doc&)> change) {
    return [change](std::string& header, Blob&) {
        Doc doc = Doc::parse(header);
        change(doc);
        header = doc.dump(1);
    };
}

// Edits the raw text, for input that a parse and dump would not preserve: a repeated key,
// `2048e0`, `-0`, or an integer beyond 64 bits. Only the first occurrence of `from` is replaced,
// and it must match the header's spacing exactly.
Edit on_text(std::string from, std::string to) {
    return [from, to](std::string& header, Blob&) {
        const std::size_t at = header.find(from);
        // ASSERT_NE needs a function returning void and leaves only this lambda. The calling test
        // still goes on to compare the outcome of the unedited header, so a missing pattern can
        // show up as two failures.
        ASSERT_NE(at, std::string::npos) << from;
        header.replace(at, from.size(), to);
    };
}

// Discards the embedded header altogether, for cases where the whole text is the subject.
Edit replace_text(std::string text) {
    return [text](std::string& header, Blob&) { header = text; };
}

// Leaves the header alone, so its total_bytes still states the original length. An edit that
// changes the blob's size has to be paired with one that removes that key, or the length mismatch
// is reported instead.
Edit on_blob(std::function<void(Blob&)> change) {
    return [change](std::string&, Blob& blob) { change(blob); };
}

// Applies the edits in argument order to the same header and blob, so the second one sees what the
// first one did.
Edit both(Edit first, Edit second) {
    return [first, second](std::string& header, Blob& blob) {
        first(header, blob);
        second(header, blob);
    };
}

// Finds a directory entry by its name, so a case does not depend on the entry's position. The
// reference points into `doc` and is good only until the layers array is restructured. An unknown
// name throws, which fails the test rather than editing nothing.
Doc& layer(Doc& doc, std::string_view name) {
    for (Doc& entry : doc["layers"]) {
        if (entry["name"] == name) return entry;
    }
    throw std::runtime_error("no layer " + std::string(name));
}

// head2.weight is the last tensor but one: 4 * 24 * 1 floats take 384 bytes, and the 4 floats of
// head2.bias take the final 16. That gives 80464 - 16 - 384 = 80064, and a value written 16 bytes
// further on is index 4 of the tensor.
constexpr std::uint64_t head2_weight_offset = 80464 - 16 - 384;
// Both strings are concatenated into expected texts while the table below is initialised.
// Initialisation follows definition order within a source file, so they must stay above it.
const std::string embedded_net = "NetConfig { c: 24, blocks: 8, stem_k: 8, stride: 4, d: 512 }";
const std::string embedded_features_with_nw_0 = "FeatureConfig { eps: 1e-6, floor: 1e-5, nw: 0, asinh_scale: 8.0 }";

// One row of the table. `name` becomes part of the test's name, so it has to be unique and made of
// letters, digits and underscores. `expected` is compared in full, not as a substring.
struct Mutation {
    const char* name;
    Edit edit;
    std::string expected;
};

// Some rows rest on arithmetic. Of 200 opening brackets the 129th is refused, so 128 levels are
// accepted. 18446744073709551612 is 2^64 - 4: it is 4-byte aligned, and adding 96 in 64 bits would
// wrap to 92, well inside the blob, so the end of the range must not be computed by a plain
// addition. 3.5e38 is just above the largest float and 3.4028234e38 just below it. A shortened
// blob of 80463 bytes cuts the last byte of head2.bias, which ends at 80464.
const Mutation mutations[] = {
    // Parsing the text.
    {"EmptyText", replace_text(""),
     "weights.json: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at "
     "line 1 column 1"},
    {"TrailingCharacters", replace_text("{}\n x"),
     "weights.json: syntax error while parsing value - invalid literal; last read: '{}<U+000A> x'; expected end of "
     "input at line 2 column 2"},
    {"NumberBeyondDouble", replace_text("{\"D\": 1e400}"),
     "weights.json: number overflow parsing '1e400' at line 1 column 12"},
    {"NestingTooDeep", replace_text(std::string(200, '[')),
     "weights.json: recursion limit exceeded at line 1 column 129"},

    // The feature count is checked before anything else is mapped.
    {"FeatureCountThreeLoads", on_json([](Doc& d) { d["features"]["N_FEATURES"] = 3; }), ""},
    {"FeatureCountAbsentLoads", on_json([](Doc& d) { d["features"].erase("N_FEATURES"); }), ""},
    {"FeatureCountAsFloat", on_json([](Doc& d) { d["features"]["N_FEATURES"] = 3.0; }),
     "weights.json: features.N_FEATURES is 3.0, the runtime supports 3"},
    {"FeatureCountAsText", on_json([](Doc& d) { d["features"]["N_FEATURES"] = "3"; }),
     "weights.json: features.N_FEATURES is \"3\", the runtime supports 3"},
    {"FeatureCountNull", on_json([](Doc& d) { d["features"]["N_FEATURES"] = nullptr; }),
     "weights.json: features.N_FEATURES is null, the runtime supports 3"},
    {"FeatureCountBeforeMissingField", on_json([](Doc& d) {
         // Both faults are present, and the count wins although a required field is missing as
         // well.
         d["features"]["N_FEATURES"] = 4;
         d.erase("net_config");
     }),
     "weights.json: features.N_FEATURES is 4, the runtime supports 3"},
    {"FeatureCountIgnoredInArrayForm", on_json([](Doc& d) {
         // The array form has no keys, so there is no N_FEATURES to compare. The four elements are
         // eps, floor, nw and asinh_scale, in that order.
         d["features"] = Doc::array({1e-6, 1e-5, 2048, 8.0});
     }),
     ""},

    // Mapping onto the records.
    {"MissingNetConfig", on_json([](Doc& d) { d.erase("net_config"); }), "weights.json: missing field `net_config`"},
    {"MissingFieldsReportedInDeclaredOrder", on_json([](Doc& d) {
         // The removal order here is the reverse of what is reported: `features` is named although
         // `layers` was erased first.
         d.erase("layers");
         d.erase("post");
         d.erase("features");
     }),
     "weights.json: missing field `features`"},
    {"MissingLayers", on_json([](Doc& d) { d.erase("layers"); }), "weights.json: missing field `layers`"},
    {"MissingNestedField", on_json([](Doc& d) { d["post"].erase("contrast_context"); }),
     "weights.json: missing field `contrast_context`"},
    {"DocumentIsNumber", replace_text("5"), "weights.json: invalid type: integer `5`, expected struct Header"},
    {"DocumentIsShortArray", replace_text("[null, null]"),
     "weights.json: invalid length 2, expected struct Header with 8 elements"},
    {"RecordOfWrongKind", on_json([](Doc& d) { d["net_config"] = "a\"b"; }),
     "weights.json: invalid type: string \"a\\\"b\", expected struct NetConfig"},
    {"UnsignedAsFloat", on_json([](Doc& d) { d["net_config"]["C"] = 24.0; }),
     "weights.json: invalid type: floating point `24.0`, expected u64"},
    {"UnsignedAsExponent", on_text("\"NW\": 2048", "\"NW\": 2048e0"),
     "weights.json: invalid type: floating point `2048.0`, expected u64"},
    {"UnsignedNegative", on_json([](Doc& d) { d["post"]["pre"] = -1; }),
     "weights.json: invalid value: integer `-1`, expected u64"},
    {"UnsignedNegativeZero", on_text("\"NW\": 2048", "\"NW\": -0"),
     "weights.json: invalid type: floating point `-0.0`, expected u64"},
    {"UnsignedBeyond64Bits", on_text("\"NW\": 2048", "\"NW\": 18446744073709551616"),
     "weights.json: invalid type: floating point `1.8446744073709552e19`, expected u64"},
    {"UnsignedAsBoolean", on_json([](Doc& d) { d["features"]["NW"] = true; }),
     "weights.json: invalid type: boolean `true`, expected u64"},
    {"DoubleAsText", on_json([](Doc& d) { d["features"]["EPS"] = "small"; }),
     "weights.json: invalid type: string \"small\", expected f64"},
    {"FloatAsNull", on_json([](Doc& d) { d["post"]["threshold"] = nullptr; }),
     "weights.json: invalid type: null, expected f32"},
    {"FloatFromInteger", on_json([](Doc& d) { d["post"]["threshold"] = 3; }), ""},
    {"MembersVisitedInAscendingKeyOrder", on_json([](Doc& d) {
         // An upper-case D sorts before stem_k in byte order, so its fault is reported first even
         // though stem_k was changed first.
         d["net_config"]["stem_k"] = -1;
         d["net_config"]["D"] = "x";
     }),
     "weights.json: invalid type: string \"x\", expected u64"},
    {"WrongValueBeforeMissingField", on_json([](Doc& d) {
         // Values that are present are converted before absent ones are looked for, so the wrong
         // type of stride hides the missing C.
         d["net_config"].erase("C");
         d["net_config"]["stride"] = true;
     }),
     "weights.json: invalid type: boolean `true`, expected u64"},
    {"RepeatedKeyKeepsLastValue", on_text("\"stride\": 4", "\"stride\": 8, \"stride\": 4"), ""},
    {"RepeatedKeyLastValueChecked", on_text("\"stride\": 4", "\"stride\": 4, \"stride\": 8"),
     "weights.json: net_config NetConfig { c: 24, blocks: 8, stem_k: 8, stride: 8, d: 512 }: stride must be 4 (the "
     "streaming interface emits 4 logits per frame)"},
    {"LayersNotSequence", on_json([](Doc& d) { d["layers"] = Doc::object(); }),
     "weights.json: invalid type: map, expected a sequence"},
    {"ShapeNotSequence", on_json([](Doc& d) { layer(d, "stem.bias")["shape"] = 24; }),
     "weights.json: invalid type: integer `24`, expected a sequence"},
    {"NameNotText", on_json([](Doc& d) { d["layers"][0]["name"] = 1.5e-7; }),
     "weights.json: invalid type: floating point `1.5e-7`, expected a string"},
    {"FormatNotText", on_json([](Doc& d) { d["format"] = 1; }),
     "weights.json: invalid type: integer `1`, expected a string"},
    {"RecordsAsArraysLoad", on_json([](Doc& d) {
         // Each record may also be an array of its fields by position. net_config reads as C,
         // blocks, stem_k, stride, D; reordering the fields of a record would silently change the
         // meaning of such input.
         d["net_config"] = Doc::array({24, 8, 8, 4, 512});
         // The eight elements match the number of fields in the record. The case checks only that
         // the load succeeds, not the values decoded.
         d["post"] = Doc::array({2.75, 2.0, 8, 2, 8, 480, 0.0, 150});
         for (Doc& entry : d["layers"]) {
             // The right-hand side is built completely from the old entry before the assignment
             // replaces it, so reading and overwriting the same entry is fine.
             entry = Doc::array({entry["name"], entry["shape"], entry["offset"], entry["nbytes"]});
         }
     }),
     ""},
    {"ArrayTooShort", on_json([](Doc& d) {
         // D is left off, which leaves four of the five fields. A short array is reported with the
         // record's name and full length, while one that is too long gets a different text.
         d["net_config"] = Doc::array({24, 8, 8, 4});
     }),
     "weights.json: invalid length 4, expected struct NetConfig with 5 elements"},
    {"ArrayTooLong", on_json([](Doc& d) {
         // Five elements for a record of four. The count of three does not belong in the array
         // form and is treated as a surplus element.
         d["features"] = Doc::array({1e-6, 1e-5, 2048, 8.0, 3});
     }),
     "weights.json: invalid length 5, expected fewer elements in array"},
    {"ArrayElementCheckedBeforeLength", on_json([](Doc& d) {
         // Two faults again: the array has two of four elements, and the second is not a sequence.
         // Elements are converted as they are reached, so the type is reported rather than the
         // length.
         d["layers"][0] = Doc::array({"stem.weight", 3});
     }),
     "weights.json: invalid type: integer `3`, expected a sequence"},
    {"UnknownKeysIgnored", on_json([](Doc& d) {
         // Extra keys are tolerated in nested records and in directory entries, whatever kind of
         // value they hold.
         d["post"]["extra"] = {{"nested", true}};
         d["layers"][3]["comment"] = "x";
     }),
     ""},

    // Optional header keys.
    {"OptionalKeysAbsent", on_json([](Doc& d) {
         // Each of these keys is checked only when present, so a header without them skips the
         // comparisons they would take part in.
         for (const char* key : {"format", "dtype", "total_bytes", "D"}) d.erase(key);
     }),
     ""},
    {"OptionalKeysNull", on_json([](Doc& d) {
         // An explicit null counts as absent, unlike in a required field such as post.threshold,
         // where null is a type error.
         for (const char* key : {"format", "dtype", "total_bytes", "D"}) d[key] = nullptr;
     }),
     ""},
    {"LongerBlobWithoutTotalBytes",
     both(on_json([](Doc& d) { d.erase("total_bytes"); }), on_blob([](Blob& b) { b.resize(b.size() + 10); })), ""},
    {"UnsupportedFormat", on_json([](Doc& d) { d["format"] = "parvolin-v2"; }),
     "weights.json: unsupported format `parvolin-v2`"},
    {"UnsupportedDtype", on_json([](Doc& d) { d["dtype"] = "f16"; }),
     "weights.json: unsupported dtype `f16` (want f32le)"},
    {"TotalBytesIsLayoutError", on_json([](Doc& d) { d["total_bytes"] = 80460; }),
     "weights layout: total_bytes 80460 does not match weights.bin length 80464"},
    {"FormatBeforeTotalBytes", on_json([](Doc& d) {
         // A total of 1 cannot match the blob either, but the format is examined first.
         d["total_bytes"] = 1;
         d["format"] = "x";
     }),
     "weights.json: unsupported format `x`"},
    {"TopLevelDIsJsonError", on_json([](Doc& d) { d["D"] = 511; }),
     "weights.json: top-level D 511 disagrees with net_config.D 512"},

    // Network settings.
    {"ZeroChannels", on_json([](Doc& d) { d["net_config"]["C"] = 0; }),
     "weights.json: net_config NetConfig { c: 0, blocks: 8, stem_k: 8, stride: 4, d: 512 }: C must be > 0"},
    {"ZeroBlocks", on_json([](Doc& d) { d["net_config"]["blocks"] = 0; }),
     "weights.json: net_config NetConfig { c: 24, blocks: 0, stem_k: 8, stride: 4, d: 512 }: blocks must be in "
     "1..=16"},
    {"SeventeenBlocks", on_json([](Doc& d) { d["net_config"]["blocks"] = 17; }),
     "weights.json: net_config NetConfig { c: 24, blocks: 17, stem_k: 8, stride: 4, d: 512 }: blocks must be in "
     "1..=16"},
    {"StrideEight", on_json([](Doc& d) { d["net_config"]["stride"] = 8; }),
     "weights.json: net_config NetConfig { c: 24, blocks: 8, stem_k: 8, stride: 8, d: 512 }: stride must be 4 (the "
     "streaming interface emits 4 logits per frame)"},
    {"StemShorterThanStride", on_json([](Doc& d) { d["net_config"]["stem_k"] = 3; }),
     "weights.json: net_config NetConfig { c: 24, blocks: 8, stem_k: 3, stride: 4, d: 512 }: stem_k must be >= "
     "stride"},
    {"ChannelsCheckedBeforeBlocks", on_json([](Doc& d) {
         // Both settings are out of range; the text names C alone yet prints the whole record, so
         // the zero block count is visible there too.
         d["net_config"]["C"] = 0;
         d["net_config"]["blocks"] = 0;
     }),
     "weights.json: net_config NetConfig { c: 0, blocks: 0, stem_k: 8, stride: 4, d: 512 }: C must be > 0"},

    // Feature settings.
    {"WindowZero", on_json([](Doc& d) { d["features"]["NW"] = 0; }),
     "weights.json: features " + embedded_features_with_nw_0 + ": NW must be in 1..=1048576"},
    {"WindowTooLong", on_json([](Doc& d) { d["features"]["NW"] = 1048577; }),
     "weights.json: features FeatureConfig { eps: 1e-6, floor: 1e-5, nw: 1048577, asinh_scale: 8.0 }: NW must be "
     "in 1..=1048576"},
    {"WindowLongestLoads", on_json([](Doc& d) { d["features"]["NW"] = 1048576; }), ""},
    {"WindowBeforeFloats", on_json([](Doc& d) {
         // The integer 0 is accepted where a double is wanted and is printed as 0.0. The window
         // length is judged before the floats.
         d["features"]["NW"] = 0;
         d["features"]["EPS"] = 0;
     }),
     "weights.json: features FeatureConfig { eps: 0.0, floor: 1e-5, nw: 0, asinh_scale: 8.0 }: NW must be in "
     "1..=1048576"},
    {"EpsZero", on_json([](Doc& d) { d["features"]["EPS"] = 0; }),
     "weights.json: features FeatureConfig { eps: 0.0, floor: 1e-5, nw: 2048, asinh_scale: 8.0 }: EPS must be "
     "finite and > 0"},
    {"FloorNegative", on_json([](Doc& d) { d["features"]["FLOOR"] = -0.25; }),
     "weights.json: features FeatureConfig { eps: 1e-6, floor: -0.25, nw: 2048, asinh_scale: 8.0 }: FLOOR must be "
     "finite and > 0"},
    {"ScaleZeroAfterFloor", on_json([](Doc& d) {
         // FLOOR is judged before ASINH_SCALE, whichever of them was changed first.
         d["features"]["ASINH_SCALE"] = 0;
         d["features"]["FLOOR"] = 0;
     }),
     "weights.json: features FeatureConfig { eps: 1e-6, floor: 0.0, nw: 2048, asinh_scale: 0.0 }: FLOOR must be "
     "finite and > 0"},
    {"SubnormalScaleLoads", on_json([](Doc& d) { d["features"]["ASINH_SCALE"] = 5e-324; }), ""},

    // Region-forming floats.
    {"ThresholdBeyondFloat", on_json([](Doc& d) { d["post"]["threshold"] = 1e39; }),
     "weights.json: post.threshold must be finite, got inf"},
    {"DropBeyondFloat", on_json([](Doc& d) { d["post"]["ext_drop"] = -1e39; }),
     "weights.json: post.ext_drop must be finite, got -inf"},
    {"ContrastBeyondFloat", on_json([](Doc& d) { d["post"]["min_contrast"] = 3.5e38; }),
     "weights.json: post.min_contrast must be finite, got inf"},
    {"LargestFloatLoads", on_json([](Doc& d) { d["post"]["min_contrast"] = 3.4028234e38; }), ""},
    {"ThresholdBeforeContrast", on_json([](Doc& d) {
         // 1e39 is an ordinary double, but the largest float is about 3.4e38, so it becomes
         // infinity when narrowed. The finiteness check therefore has to look at the narrowed
         // value.
         d["post"]["min_contrast"] = 1e39;
         d["post"]["threshold"] = 1e39;
     }),
     "weights.json: post.threshold must be finite, got inf"},

    // The tensor directory against the blob.
    {"EmptyLayers", on_json([](Doc& d) { d["layers"] = Doc::array(); }),
     "weights layout: missing tensor `stem.weight`"},
    {"LastTensorMissing", on_json([](Doc& d) { d["layers"].erase(37); }),
     "weights layout: missing tensor `head2.bias`"},
    {"TensorListedTwice", on_json([](Doc& d) { d["layers"].push_back(d["layers"][0]); }),
     "weights layout: duplicate tensor `stem.weight`"},
    {"DuplicateBeforeLaterShapeFault", on_json([](Doc& d) {
         // The directory is checked entry by entry: the duplicate at index 1 is reported before
         // the bad shape at index 2 is reached.
         d["layers"][1] = d["layers"][0];
         d["layers"][2]["shape"] = {1};
     }),
     "weights layout: duplicate tensor `stem.weight`"},
    {"UnexpectedTensor", on_json([](Doc& d) { d["layers"][2]["name"] = "blocks.8.dil.weight"; }),
     "weights layout: unexpected tensor `blocks.8.dil.weight`"},
    {"WrongShape", on_json([](Doc& d) {
         // The byte count no longer fits this shape either (24 * 3 * 7 * 4 = 2016 against 2304),
         // so the case also shows that the shape is compared with the network settings first.
         d["layers"][0]["shape"] = {24, 3, 7};
     }),
     "weights layout: tensor `stem.weight` has shape [24, 3, 7], expected [24, 3, 8] for net_config " + embedded_net},
    {"ExtraDimension", on_json([](Doc& d) {
         // The element count and byte count are still right, 4 * 1 floats in 16 bytes. Only the
         // number of dimensions differs, and that alone is enough to refuse the tensor.
         layer(d, "head2.bias")["shape"] = {4, 1};
     }),
     "weights layout: tensor `head2.bias` has shape [4, 1], expected [4] for net_config " + embedded_net},
    {"WrongByteCount", on_json([](Doc& d) { layer(d, "stem.bias")["nbytes"] = 95; }),
     "weights layout: tensor `stem.bias`: nbytes 95 does not match shape [24] (f32)"},
    {"OffsetTwo", on_json([](Doc& d) { d["layers"][0]["offset"] = 2; }),
     "weights layout: tensor `stem.weight`: offset 2 is not 4-byte aligned"},
    {"EndOneBytePastBlob",
     both(on_json([](Doc& d) { d.erase("total_bytes"); }), on_blob([](Blob& b) { b.pop_back(); })),
     "weights layout: tensor `head2.bias`: bytes 80448..80448+16 exceed weights.bin length 80463"},
    {"OffsetNearWrap", on_json([](Doc& d) { layer(d, "stem.bias")["offset"] = 18446744073709551612ull; }),
     "weights layout: tensor `stem.bias`: bytes 18446744073709551612..18446744073709551612+96 exceed weights.bin "
     "length 80464"},
    {"OverlappingTensorsLoad", on_json([](Doc& d) { layer(d, "head2.bias")["offset"] = 0; }), ""},
    {"NanInHead2Weight", on_blob([](Blob& b) { put_float(b, head2_weight_offset + 16, std::nanf("")); }),
     "weights layout: tensor `head2.weight`: non-finite value at index 4"},
    {"InfinityFirstValue", on_blob([](Blob& b) { put_float(b, 0, -INFINITY); }),
     "weights layout: tensor `stem.weight`: non-finite value at index 0"},
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// Mutation. Without it, failure messages would show the parameter in a generic form instead of by
// name.
void PrintTo(const Mutation& mutation, std::ostream* out) {
    *out << mutation.name;
}

// Needs no state of its own: the parameter is the whole table row, and each test starts from new
// copies of the embedded pair.
class ModelMutation : public testing::TestWithParam<Mutation> {};

TEST_P(ModelMutation, YieldsItsExactText) {
    std::string header = embedded_header();
    Blob blob = embedded_blob();
    GetParam().edit(header, blob);
    EXPECT_EQ(load_outcome(header, blob), GetParam().expected);
}

// Uses the row's name in place of the default index, so a single case can be selected with a test
// filter.
INSTANTIATE_TEST_SUITE_P(Loading, ModelMutation, testing::ValuesIn(mutations),
                         [](const testing::TestParamInfo<Mutation>& info) { return info.param.name; });

// Element counts that overflow, or whose byte count wraps to the declared
// nbytes, must never reach the bounds check.
TEST(ModelLoading, RejectsElementCountsBeyondAddressableSize) {
    // `nbytes` is the size the header declares and `shape` the debug form expected in the message.
    // The byte counts are chosen so that a wrapped product would agree with them.
    struct Case {
        std::uint64_t channels;
        const char* tensor;
        std::uint64_t nbytes;
        const char* shape;
    };
    const Case cases[] = {
        // 3 * 2^62 elements: four times that wraps to 0.
        {std::uint64_t(1) << 31, "blocks.0.dil.weight", 0, "[2147483648, 2147483648, 3]"},
        // 2^64 elements overflow the product itself.
        {std::uint64_t(1) << 32, "blocks.0.mix.weight", 0, "[4294967296, 4294967296, 1]"},
    };
    for (const Case& c : cases) {
        Doc doc = Doc::parse(embedded_header());
        doc["net_config"]["C"] = c.channels;
        // Has to repeat the settings left in the embedded header, so that the shape taken from it
        // below is the one the loader expects.
        const NetConfig config{c.channels, 8, 8, 4, 512};
        std::vector<std::uint64_t> shape;
        for (const TensorSpec& spec : expected_shapes(config)) {
            if (spec.name == c.tensor) shape = spec.shape;
        }
        // One entry is enough, because the faults of a listed tensor are reported before the
        // absence of the others. The matching shape gets it past the shape comparison and on to
        // the byte count.
        doc["layers"] = Doc::array({{{"name", c.tensor}, {"shape", shape}, {"offset", 0}, {"nbytes", c.nbytes}}});
        EXPECT_EQ(load_outcome(doc.dump(), embedded_blob()), std::string("weights layout: tensor `") + c.tensor +
                                                                 "`: nbytes 0 does not match shape " + c.shape +
                                                                 " (f32)");
    }
}

TEST(ModelLoading, ReorderedLayersKeepHeaderOrder) {
    Doc doc = Doc::parse(embedded_header());
    // Each entry carries its own offset, so reversing the directory changes the order of the
    // tensors but not the bytes each one decodes.
    std::reverse(doc["layers"].begin(), doc["layers"].end());
    const auto model = Model::from_json_and_bin(doc.dump(1), embedded_blob());
    ASSERT_TRUE(model) << display(model.error());
    ASSERT_EQ(model->tensors.size(), 38u);
    EXPECT_EQ(model->tensors.front().name, "head2.bias");
    EXPECT_EQ(model->tensors.back().name, "stem.weight");
    EXPECT_EQ(model->tensor("stem.weight").values, Model::embedded().tensor("stem.weight").values);
}

TEST(ModelLoading, AcceptsOneToSixteenBlocksAndDecodesLittleEndianValues) {
    // The two ends of the accepted range of block counts.
    for (const std::uint64_t blocks : {1u, 16u}) {
        const NetConfig config{20, blocks, 12, 4, 96};
        const auto [header, blob] = synthetic_model(config);
        const auto model = Model::from_json_and_bin(header, blob);
        ASSERT_TRUE(model) << display(model.error());
        EXPECT_EQ(model->net_config, config);
        // Four tensors per block, plus weight and bias for the stem and the two heads: 10 in total
        // for one block, 70 for sixteen.
        EXPECT_EQ(model->tensors.size(), 4 * blocks + 6);
        const std::string last_block = "blocks." + std::to_string(blocks - 1) + ".mix.bias";
        ASSERT_NE(model->find_tensor(last_block), nullptr);
        const Tensor& stem = model->tensor("stem.weight");
        EXPECT_EQ(stem.shape, (std::vector<std::uint64_t>{20, 3, 12}));
        ASSERT_EQ(stem.values.size(), 720u);
        EXPECT_EQ(stem.values[0], 0.0f);
        // 719.0f is stored as 00 C0 33 44, which reads as a quite different number when the bytes
        // are taken in the opposite order. The zero at index 0 could not show that.
        EXPECT_EQ(stem.values[719], 719.0f);
    }
    // A 16-block header must list all sixteen blocks of tensors.
    auto [header, blob] = synthetic_model({20, 16, 12, 4, 96});
    Doc doc = Doc::parse(header);
    auto& layers = doc["layers"];
    // Drops the four directory entries of the last block while their bytes stay in the blob. The
    // first of them in expected order, the dil weight, is the one reported.
    layers.erase(std::remove_if(layers.begin(), layers.end(),
                                [](const Doc& e) { return e["name"].get<std::string>().starts_with("blocks.15."); }),
                 layers.end());
    EXPECT_EQ(load_outcome(doc.dump(), blob), "weights layout: missing tensor `blocks.15.dil.weight`");
}

TEST(ModelLoading, TheEmbeddedModelLoadsWithItsSettings) {
    EXPECT_EQ(embedded::weights_json().size(), 5136u);
    EXPECT_EQ(embedded::weights_bin().size(), 80464u);

    const Model model = Model::embedded();
    EXPECT_EQ(model.net_config, (NetConfig{24, 8, 8, 4, 512}));
    EXPECT_EQ(model.features, (FeatureConfig{1e-6, 1e-5, 2048, 8.0}));
    EXPECT_EQ(model.post, (PostConfig{2.75f, 1.8f, 7, 1, 0, 480, 24.0f, 50}));
    std::vector<std::size_t> counts;
    for (const Tensor& t : model.tensors) counts.push_back(t.values.size());
    // With 24 channels, the dil weight has 24 * 24 * 3 = 1728 values and the mix weight 24 * 24 *
    // 1 = 576, each followed by a bias of 24.
    const std::vector<std::size_t> block = {1728, 24, 576, 24};
    std::vector<std::size_t> expected = {576, 24};
    for (int i = 0; i < 8; ++i) expected.insert(expected.end(), block.begin(), block.end());
    expected.insert(expected.end(), {576, 24, 96, 4});
    EXPECT_EQ(counts, expected);
    // 600 for the stem, 8 * 2352 for the blocks and 700 for the heads make 20116; at four bytes
    // each that is 80464, the length of the whole blob.
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), std::size_t(0)), 20116u);

    std::vector<std::string> names;
    for (const Tensor& t : model.tensors) names.push_back(t.name);
    std::vector<std::string> expected_names;
    for (const TensorSpec& spec : expected_shapes(model.net_config)) expected_names.push_back(spec.name);
    EXPECT_EQ(names, expected_names);
    EXPECT_EQ(names[2], "blocks.0.dil.weight");
    // Two stem tensors, then 7 * 4 for the earlier blocks, then the fourth tensor of the last
    // block: 2 + 28 + 3 = 33.
    EXPECT_EQ(names[33], "blocks.7.mix.bias");
}

TEST(ModelLoading, EmbeddedHeaderKeepsItsKeyOrderAndIndentation) {
    const std::string header = embedded_header();
    // Kept in a named variable because items() only refers to the document, which must outlive the
    // loop.
    const Doc doc = Doc::parse(header);
    std::vector<std::string> keys;
    for (const auto& [key, value] : doc.items()) keys.push_back(key);
    // An ordered document is needed for this check; the library's default object type would return
    // the keys sorted.
    EXPECT_THAT(keys, testing::ElementsAre("format", "dtype", "total_bytes", "layers", "net_config", "D",
                                           "receptive_field", "features", "post", "layout"));
    EXPECT_TRUE(header.starts_with("{\n \"format\": \"parvolin-v1-weights\",\n \"dtype\": \"f32le\",\n"));
    // The text edits in the table search for literal fragments such as a quoted key, a colon and
    // one space, so a change in the header's formatting would break them too.
    EXPECT_NE(header.find("\n  \"EPS\": 1e-06,\n"), std::string::npos);
}

TEST(ModelTensorLookup, StopsOnANameNoModelHas) {
    const Model model = Model::embedded();
    EXPECT_EQ(model.find_tensor("head3.weight"), nullptr);
    // The call ends the process, so GoogleTest runs it in a child process and matches the message
    // it leaves on stderr. find_tensor is the way to ask about a name that may be absent.
    EXPECT_DEATH((void)model.tensor("head3.weight"), "model has no tensor `head3.weight`");
}

// The display form adds a prefix and leaves the message as it is. The debug form quotes it and
// escapes quotes, backslashes and control characters, so a backslash already in the message comes
// out doubled.
TEST(ModelErrorForms, DisplayAndDebug) {
    const ModelError json = ModelError::json("invalid type: string \"a\\b\", expected u64");
    const ModelError layout = ModelError::layout("tab\there\x01");
    EXPECT_EQ(display(json), "weights.json: invalid type: string \"a\\b\", expected u64");
    EXPECT_EQ(display(layout), "weights layout: tab\there\x01");
    EXPECT_EQ(debug(json), "Json(\"invalid type: string \\\"a\\\\b\\\", expected u64\")");
    EXPECT_EQ(debug(layout), "Layout(\"tab\\there\\u{1}\")");
    // NUL and the second block of control characters (U+0085 here) are escaped too;
    // other non-ASCII text stays as it is.
    EXPECT_EQ(debug(ModelError::json(std::string("nul\0 c1\xc2\x85 \xc3\xa9", 12))),
              "Json(\"nul\\0 c1\\u{85} \xc3\xa9\")");
}

TEST(ModelDebugForms, FloatsInShortestFormSwitchingToExponentOutsideTheUsualRange) {
    // The pairs bracket the points where the form changes: 1e-4 and 1e15 are written out in full,
    // 1.5e-5 and 1e16 with an exponent. Whole numbers keep a trailing `.0` in the plain form, and
    // the sign of negative zero survives.
    const std::pair<double, const char*> cases[] = {
        {1e-6, "1e-6"},
        {1.5e-5, "1.5e-5"},
        {1e-4, "0.0001"},
        {8.0, "8.0"},
        {123.25, "123.25"},
        {0.1, "0.1"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.25e20, "1.25e20"},
        {5e-324, "5e-324"},
        {-2.5, "-2.5"},
        {-0.0, "-0.0"},
        {NAN, "NaN"},
        {-INFINITY, "-inf"},
    };
    for (const auto& [value, text] : cases) {
        // Only the rendering is under test, so the record may hold values that validate() would
        // refuse, such as NaN.
        EXPECT_EQ(debug(FeatureConfig{value, 1.0, 7, 2.0}),
                  std::string("FeatureConfig { eps: ") + text + ", floor: 1.0, nw: 7, asinh_scale: 2.0 }");
    }
    EXPECT_EQ(debug(NetConfig{24, 8, 8, 4, 512}), "NetConfig { c: 24, blocks: 8, stem_k: 8, stride: 4, d: 512 }");
    EXPECT_EQ(debug(std::vector<std::uint64_t>{24, 3, 8}), "[24, 3, 8]");
    EXPECT_EQ(debug(std::vector<std::uint64_t>{}), "[]");
}

TEST(FeatureConfigValidate, RejectsNonFiniteAndNonPositiveFloats) {
    const FeatureConfig good{1e-6, 1e-5, 2048, 8.0};
    EXPECT_TRUE(good.validate());
    struct Case {
        FeatureConfig config;
        const char* reason;
    };
    // The last row breaks two settings and expects the NW text, so the window is checked before
    // the floats here as it is in the loader.
    const Case cases[] = {
        {{NAN, 1e-5, 2048, 8.0}, "EPS must be finite and > 0"},
        {{1e-6, INFINITY, 2048, 8.0}, "FLOOR must be finite and > 0"},
        {{1e-6, 1e-5, 2048, -8.0}, "ASINH_SCALE must be finite and > 0"},
        {{1e-6, 1e-5, 1048577, NAN}, "NW must be in 1..=1048576"},
    };
    for (const Case& c : cases) {
        const auto result = c.config.validate();
        ASSERT_FALSE(result);
        // Compares rendered text rather than the settings themselves, which matters for the NaN
        // rows because NaN never equals itself.
        EXPECT_EQ(result.error(), ModelError::json("features " + debug(c.config) + ": " + c.reason));
    }
}

TEST(ExpectedShapes, ListsStemBlocksAndHeadsInOrder) {
    // Two blocks are enough to show the repeated group and its numbering. The stem length 12
    // appears in stem.weight alone, and D, here 96, appears in no shape.
    const auto specs = expected_shapes({20, 2, 12, 4, 96});
    std::vector<std::string> rendered;
    for (const TensorSpec& s : specs) rendered.push_back(s.name + " " + debug(s.shape));
    EXPECT_THAT(rendered, testing::ElementsAre(
                              "stem.weight [20, 3, 12]", "stem.bias [20]", "blocks.0.dil.weight [20, 20, 3]",
                              "blocks.0.dil.bias [20]", "blocks.0.mix.weight [20, 20, 1]", "blocks.0.mix.bias [20]",
                              "blocks.1.dil.weight [20, 20, 3]", "blocks.1.dil.bias [20]",
                              "blocks.1.mix.weight [20, 20, 1]", "blocks.1.mix.bias [20]", "head1.weight [20, 20, 1]",
                              "head1.bias [20]", "head2.weight [4, 20, 1]", "head2.bias [4]"));
}

}  // namespace
}  // namespace lathe
