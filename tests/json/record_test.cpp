// The record layer: keyed and array forms, defaults, optional keys, duplicates, errors.
#include "json/record.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace rt {

// Checks the mapping between C++ structs or enums and JSON, in both directions. The types declared
// first are registered with their keys and with what happens when a key is missing; the tests then
// read them from text and from a parsed value and compare results or exact error texts. The
// writing tests hold the direct writers, the value tree and the sorted forms against each other,
// so a change in one way of writing shows up as a difference from another.
enum class Color { red, dark_blue };

struct Inner {
  std::string name;
  std::uint32_t size = 0;
};

// The registration below lists these nine members in this same order, and that order is the
// position of each in the array form and in the unsorted output. Adding or moving a member changes
// the expected texts, such as "with 9 elements" in `bad_records`.
struct Sample {
  std::string id;
  std::string kind = "local";
  std::optional<std::string> note;
  std::vector<std::string> tags;
  std::map<std::string, std::int64_t> counts;
  std::optional<Inner> inner;
  std::optional<std::string> left_out;
  Color color = Color::red;
  bool flag = false;
};

// A record of one key, for the singular "1 element" in the length error.
struct Single {
  std::vector<std::string> items;
};

// Every kind of member the writers lay out.
struct Mixed {
  vl::json::Value extra;
  double ratio = 0;
  std::int64_t delta = 0;
  std::unordered_map<std::string, int> by_name;
  std::vector<Color> colors;
  std::vector<Inner> inners;
  std::optional<std::string> gone;
};

// Its one member is left out when empty, so this record can be written with no members at all.
struct Sparse {
  std::optional<std::string> only;
};

}  // namespace rt

// A `required` key must be there, an `optional` one may be missing and leaves the member empty,
// and a `default_value` one keeps the member's initializer, such as "local" for `kind`. A default
// covers a missing key only: an explicit null for `kind` is still a type error.
VL_RECORD(rt::Single, vl::json::field("items", &rt::Single::items, vl::json::Presence::required))
VL_RECORD(rt::Inner,
          vl::json::field("name", &rt::Inner::name, vl::json::Presence::required),
          vl::json::field("size", &rt::Inner::size, vl::json::Presence::default_value))
VL_ENUM(rt::Color, {rt::Color::red, "red"}, {rt::Color::dark_blue, "dark_blue"})
VL_RECORD(rt::Mixed,
          vl::json::field("extra", &rt::Mixed::extra, vl::json::Presence::default_value),
          vl::json::field("ratio", &rt::Mixed::ratio, vl::json::Presence::default_value),
          vl::json::field("delta", &rt::Mixed::delta, vl::json::Presence::default_value),
          vl::json::field("by_name", &rt::Mixed::by_name, vl::json::Presence::default_value),
          vl::json::field("colors", &rt::Mixed::colors, vl::json::Presence::default_value),
          vl::json::field("inners", &rt::Mixed::inners, vl::json::Presence::default_value),
          vl::json::field("gone", &rt::Mixed::gone, vl::json::Presence::optional, vl::json::omit_when_empty))
VL_RECORD(rt::Sparse,
          vl::json::field("only", &rt::Sparse::only, vl::json::Presence::optional, vl::json::omit_when_empty))
VL_RECORD(rt::Sample,
          vl::json::field("id", &rt::Sample::id, vl::json::Presence::required),
          vl::json::field("kind", &rt::Sample::kind, vl::json::Presence::default_value, vl::json::also_read("type")),
          vl::json::field("note", &rt::Sample::note, vl::json::Presence::optional),
          vl::json::field("tags", &rt::Sample::tags, vl::json::Presence::required),
          vl::json::field("counts", &rt::Sample::counts, vl::json::Presence::default_value),
          vl::json::field("inner", &rt::Sample::inner, vl::json::Presence::optional),
          vl::json::field("left_out", &rt::Sample::left_out, vl::json::Presence::optional, vl::json::omit_when_empty),
          vl::json::field("color", &rt::Sample::color, vl::json::Presence::default_value),
          vl::json::field("flag", &rt::Sample::flag, vl::json::Presence::default_value))

namespace {

using rt::Sample;
using vl::json::read_text;
using vl::json::read_value;

// One input with the errors of both ways to read it. Reading from text adds the line and column;
// reading from a parsed value gives the message alone, since the value has no positions.
struct Bad {
  std::string text;
  std::string from_text;
  std::string from_value;  // empty: the text does not parse as a value
};

// A wrong value is reported at its last character: in the row with `size` -1 the number ends at
// column 49. 4294967296 is one more than a u32 holds. `kind` and `type` fill the same member, so
// giving both is a duplicate of `kind`. Keys match with case, hence `ID` leaves `id` missing, and
// the value of an unknown key must still be valid JSON, as the `extra` row shows.
const Bad bad_records[] = {
    {"{}", "missing field `id` at line 1 column 2", "missing field `id`"},
    {R"({"id":"a"})", "missing field `tags` at line 1 column 10", "missing field `tags`"},
    {R"({"id":"a","tags":[],"id":"b"})", "duplicate field `id` at line 1 column 24", ""},
    {R"({"id":"a","tags":[],"kind":"x","type":"y"})", "duplicate field `kind` at line 1 column 37", ""},
    {R"({"id":5,"tags":[]})", "invalid type: integer `5`, expected a string at line 1 column 7",
     "invalid type: integer `5`, expected a string"},
    {R"({"id":"a","tags":[],"kind":null})", "invalid type: null, expected a string at line 1 column 31",
     "invalid type: null, expected a string"},
    {R"({"id":"a","tags":[1]})", "invalid type: integer `1`, expected a string at line 1 column 19",
     "invalid type: integer `1`, expected a string"},
    {R"({"id":"a","tags":{}})", "invalid type: map, expected a sequence at line 1 column 17",
     "invalid type: map, expected a sequence"},
    {R"({"id":"a","tags":[],"inner":{"name":"n","size":-1}})",
     "invalid value: integer `-1`, expected u32 at line 1 column 49", "invalid value: integer `-1`, expected u32"},
    {R"({"id":"a","tags":[],"inner":{"name":"n","size":4294967296}})",
     "invalid value: integer `4294967296`, expected u32 at line 1 column 57",
     "invalid value: integer `4294967296`, expected u32"},
    {R"({"id":"a","tags":[],"inner":{"name":"n","size":1.5}})",
     "invalid type: floating point `1.5`, expected u32 at line 1 column 50",
     "invalid type: floating point `1.5`, expected u32"},
    {R"({"id":"a","tags":[],"inner":"x"})", "invalid type: string \"x\", expected struct Inner at line 1 column 31",
     "invalid type: string \"x\", expected struct Inner"},
    {R"({"id":"a","tags":[],"color":"blue"})",
     "unknown variant `blue`, expected `red` or `dark_blue` at line 1 column 34",
     "unknown variant `blue`, expected `red` or `dark_blue`"},
    {R"({"id":"a","tags":[],"flag":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 32",
     "invalid type: string \"yes\", expected a boolean"},
    {"true", "invalid type: boolean `true`, expected struct Sample at line 1 column 4",
     "invalid type: boolean `true`, expected struct Sample"},
        // `kind` has a default, so the first key that fails is `note`, at position 2.
    {R"(["a"])", "invalid length 2, expected struct Sample with 9 elements at line 1 column 5",
     "invalid length 2, expected struct Sample with 9 elements"},
    {R"(["a","k",null])", "invalid length 3, expected struct Sample with 9 elements at line 1 column 14",
     "invalid length 3, expected struct Sample with 9 elements"},
    {R"(["a","k",null,[],{},null,null,"red",true,1])", "trailing characters at line 1 column 42",
     "invalid length 10, expected fewer elements in array"},
    {R"(["a","k",null,[],{},null,null,"red",true,])", "trailing comma at line 1 column 42", ""},
    {R"({"id":"a","tags":[],"extra":[1,})", "expected value at line 1 column 32", ""},
    {R"({"ID":"a","tags":[]})", "missing field `id` at line 1 column 20", "missing field `id`"},
};

TEST(Record, RejectsWhatBreaksItsRules) {
  for (const auto& c : bad_records) {
    SCOPED_TRACE(c.text);
    const auto from_text = read_text<Sample>(c.text);
    ASSERT_FALSE(from_text.ok());
    EXPECT_EQ(from_text.error().text, c.from_text);
    // Rows without a second message are checked as text only.
    if (c.from_value.empty()) continue;
    const auto value = vl::json::parse(c.text);
    // The parse itself must succeed here, so that the error compared below comes from the record
    // layer and not from the JSON syntax.
    ASSERT_TRUE(value.ok()) << value.error().text;
    const auto from_value = read_value<Sample>(*value);
    ASSERT_FALSE(from_value.ok());
    EXPECT_EQ(from_value.error().text, c.from_value);
  }
}

TEST(Record, FillsDefaultsAndSkipsExtraKeys) {
  // The unknown key `x` comes twice and is skipped both times; only a repeated key of the record
  // itself is an error. Inside `counts`, which is a map, a repeated key is accepted and the last
  // value stays, so `k` is 2.
  const auto r = read_text<Sample>(R"({"x":{"deep":[1,{"y":null}]},"id":"a","tags":["t"],"x":2,"counts":{"k":1,"k":2}})");
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->kind, "local");
  EXPECT_FALSE(r->note.has_value());
  EXPECT_EQ(r->counts.at("k"), 2);
  // Two empty optionals, two results: `note` is written as null, while `left_out` is registered
  // with `omit_when_empty` and does not appear.
  EXPECT_EQ(vl::json::to_compact(*r),
            R"({"id":"a","kind":"local","note":null,"tags":["t"],"counts":{"k":2},"inner":null,"color":"red","flag":false})");
}

TEST(Record, ReadsTheAlternateNameAndTheArrayForm) {
  const auto keyed = read_text<Sample>(R"({"id":"a","type":"file","tags":[],"left_out":"v","color":"dark_blue"})");
  ASSERT_TRUE(keyed.ok()) << keyed.error().text;
  EXPECT_EQ(keyed->kind, "file");
  EXPECT_EQ(keyed->color, rt::Color::dark_blue);
  EXPECT_NE(vl::json::to_compact(*keyed).find(R"("left_out":"v")"), std::string::npos);

  // Keys with defaults may be left off the end of the array form.
  const auto array = read_text<Sample>(R"(["a","k",null,["t"],{},null,null])");
  // The seven elements reach as far as `left_out`, so `color` and `flag` take their defaults. The
  // empty optionals before that point need an explicit null to hold their positions.
  ASSERT_TRUE(array.ok()) << array.error().text;
  EXPECT_EQ(array->tags, std::vector<std::string>{"t"});
  EXPECT_FALSE(array->flag);
}

TEST(Record, IndentedFormKeepsDeclarationOrder) {
  rt::Inner inner{"n", 3};
  EXPECT_EQ(vl::json::to_indented(inner), "{\n  \"name\": \"n\",\n  \"size\": 3\n}");
}

// The written names read back as whole texts with case; anything else is no value.
TEST(Record, EnumFromTextReadsOnlyTheWrittenNames) {
  struct Case {
    std::string_view text;
    std::optional<rt::Color> color;
  };
  const Case cases[] = {
      {"red", rt::Color::red}, {"dark_blue", rt::Color::dark_blue}, {"Red", std::nullopt},
      {"red ", std::nullopt},  {"", std::nullopt},                  {"dark", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(vl::json::enum_from_text<rt::Color>(c.text), c.color) << c.text;
  // Being a `static_assert`, this also requires both functions to work at compile time.
  static_assert(vl::json::enum_from_text<rt::Color>(vl::json::enum_text(rt::Color::dark_blue)) == rt::Color::dark_blue);
}

// The texts are written straight from the records: they must be those of the value tree, in both
// layouts and sorted or not, at the top and deeper in, for every kind of member, empty containers
// and records included.
TEST(Record, TextWrittenFromTheRecordIsTheTreesText) {
  rt::Mixed full;
  // An object of the program's own in the order it was made, one key twice: sorted, the last stays.
  vl::json::Object made;
  made.append("z", vl::json::Value(vl::json::Array{1, "two", nullptr}));
  made.append("a", true);
  made.append("m", vl::json::Value::object({{"y", 1}, {"b", 2}}));
  made.append("a", false);
  full.extra = vl::json::Value(std::move(made));
  full.ratio = -0.125;
  full.delta = -42;
  // An unordered_map promises no order of its own, so the direct writer and the tree have to
  // arrive at the same one. The quote inside a key makes sure that keys are escaped too.
  full.by_name = {{"zeta", 1}, {"alpha", -2}, {"mid\"q", 3}};
  // 7 is none of the registered colors. The test does not say what is written for it, only that
  // both ways write the same.
  full.colors = {rt::Color::dark_blue, static_cast<rt::Color>(7), rt::Color::red};
  // Covers a line break and a control character in a string, an empty string, and the largest u32.
  full.inners = {{"a\nb\x01", 0}, {"", 4294967295u}};
  full.gone = "kept";
  rt::Sample sample;
  sample.id = "tab\there";
  sample.note = "n";
  sample.tags = {"x", ""};
  sample.counts = {{"b", -1}, {"a", 9223372036854775807}};
  sample.inner = rt::Inner{"i", 1};
  sample.color = rt::Color::dark_blue;
  sample.flag = true;

  // Compares the direct text with the text of the tree for one value: first in declaration order,
  // indented and compact, then sorted.
  auto same = [](const auto& v, const char* what) {
    EXPECT_EQ(vl::json::to_indented(v), vl::json::write_indented(vl::json::to_value(v))) << what;
    EXPECT_EQ(vl::json::to_compact(v), vl::json::write_compact(vl::json::to_value(v))) << what;
    // Pairs of indent and starting depth: indented from the top, without indentation, and indented
    // as if already three levels deep, where the inner lines must start further in.
    for (const auto& [indent, depth] : {std::pair{2, 0}, std::pair{0, 0}, std::pair{2, 3}}) {
      // Both buffers start with a bracket, so the comparison also shows that the functions add to
      // the text they are given instead of replacing it.
      std::string direct = "[";
      std::string from_tree = "[";
      vl::json::append_sorted(direct, v, indent, depth);
      vl::json::append_value(from_tree, vl::json::to_sorted_value(v), indent, depth);
      EXPECT_EQ(direct, from_tree) << what << ", sorted, indent " << indent << ", depth " << depth;
    }
  };
  same(full, "every member set");
  same(rt::Mixed{}, "every member empty");
  same(rt::Sparse{}, "no member written");
  same(rt::Sparse{"x"}, "one member");
  same(sample, "sample");
  // Puts records inside a list, with a null between a filled one and a default one, so that
  // separators and depth are tested below the top level.
  same(std::vector<std::optional<rt::Sample>>{sample, std::nullopt, rt::Sample{}}, "a list with a null");
  same(std::vector<rt::Mixed>{}, "an empty list");
  same(std::map<std::string, rt::Inner>{{"k", {"v", 2}}}, "a map of records");
}

}  // namespace

namespace {

TEST(Record, SortedValueOrdersTheKeysOfEveryObject) {
  rt::Sample s;
  s.id = "a";
  s.inner = rt::Inner{"n", 2};
  s.counts = {{"b", 1}, {"a", 2}};
  vl::json::Value v = vl::json::to_sorted_value(s);
  EXPECT_EQ(vl::json::write_compact(v),
            R"({"color":"red","counts":{"a":2,"b":1},"flag":false,"id":"a","inner":{"name":"n","size":2},)"
            R"("kind":"local","note":null,"tags":[]})");
  // Keys stay findable, and an array of objects is sorted element by element.
  EXPECT_NE(v.find("inner"), nullptr);
  // Starts from the tree in declaration order and sorts it afterwards; the element must equal `v`,
  // which was made sorted from the start.
  const auto list = vl::json::with_sorted_keys(vl::json::Value(vl::json::Array{vl::json::to_value(s)}));
  EXPECT_EQ(list.as_array().at(0), v);

  // Made sorted directly, a list of records (members left out or set, optional and not) writes the
  // same text as the tree made in declaration order and sorted afterwards.
  rt::Sample other = s;
  other.left_out = "kept";
  other.note = "n";
  other.inner.reset();
  // Deliberately out of order: sorting applies to the keys of objects, and both ways must treat
  // the elements of an array alike.
  other.tags = {"z", "a"};
  const std::vector<std::optional<rt::Sample>> samples = {s, std::nullopt, other};
  EXPECT_EQ(vl::json::write_compact(vl::json::to_sorted_value(samples)),
            vl::json::write_compact(vl::json::with_sorted_keys(vl::json::to_value(samples))));
}

}  // namespace

namespace {

TEST(Record, ArrayFormOfOneKeyNamesOneElement) {
  // The brackets are read as the array form of the record, not as its `items` list. With no
  // element at position 0 the required key is missing, which is reported as a length of 0.
  const auto r = vl::json::read_text<rt::Single>("[]");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "invalid length 0, expected struct Single with 1 element at line 1 column 2");
}

}  // namespace

namespace {

// A listing handed over whole (an rvalue) is taken apart rather than copied: the same text, and
// its long strings keep their buffers. One read as an lvalue is left as it was.
TEST(Record, AnRvalueMovesItsStringsAndWritesTheSameText) {
  // Long enough to be stored on the heap. A short string may live inside the string object itself,
  // and its address would change even on a move, so the pointer checks below need this length.
  const std::string cover(4096, 'c');
  rt::Sample full;
  full.id = "a";
  full.note = cover;
  full.tags = {cover, "t"};
  full.counts = {{"b", 1}};
  full.inner = rt::Inner{cover, 7};
  full.left_out = "kept";
  full.color = rt::Color::dark_blue;
  rt::Sample bare;
  bare.id = "b";
  const std::vector<std::optional<rt::Sample>> samples = {full, std::nullopt, bare};

  for (const bool sorted : {false, true}) {
    // Passes its argument on as the lvalue or rvalue it was given, so that one helper reaches both
    // the copying and the moving conversion, sorted or not.
    auto make = [&](auto&& v) {
      return sorted ? vl::json::to_sorted_value(std::forward<decltype(v)>(v))
                    : vl::json::to_value(std::forward<decltype(v)>(v));
    };
    std::vector<std::optional<rt::Sample>> moved = samples;
    // The addresses are noted before the move, since `moved` gives up its contents below. They
    // cover a string in an optional, one in a list and one in a nested record.
    const char* note = moved[0]->note->data();
    const char* tag = moved[0]->tags[0].data();
    const char* inner = moved[0]->inner->name.data();
    // `samples` is a const lvalue, so this conversion has to copy, and its text serves as the
    // reference for the moved one.
    const vl::json::Value copied_value = make(samples);
    const vl::json::Value moved_value = make(std::move(moved));
    EXPECT_EQ(vl::json::write_compact(moved_value), vl::json::write_compact(copied_value)) << sorted;
    EXPECT_EQ(samples[0]->note, cover);  // the lvalue was only read

    const vl::json::Value& first = moved_value.as_array().at(0);
    // The same address as before means the buffer itself was handed over; a copy would have its
    // own while `cover` and `samples` keep theirs.
    EXPECT_EQ(first.find("note")->as_string().data(), note) << sorted;
    EXPECT_EQ(first.find("tags")->as_array().at(0).as_string().data(), tag) << sorted;
    EXPECT_EQ(first.find("inner")->find("name")->as_string().data(), inner) << sorted;
  }
}

}  // namespace
