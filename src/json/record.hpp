// The record layer: each record is declared once as a field table, and one generic reader and
// writer serve every record, from JSON text (positions, duplicate keys) or from a parsed value.
//
//   struct Item { std::string id; std::optional<std::string> note; };
//   VL_RECORD(Item,
//       field("id", &Item::id, Presence::required),
//       field("note", &Item::note, Presence::optional, omit_when_empty));
//
// Reading: keyed form or array form (values in key order); extra keys skipped; a key of the
// record repeated in text fails; missing keys take their default (the struct's own initialiser)
// or fail when required. Writing: keys in declaration order, optional values as null unless the
// field is left out when empty.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/reader.hpp"
#include "json/result.hpp"
#include "json/value.hpp"
#include "json/value_source.hpp"
#include "json/writer.hpp"

namespace vl::json {

enum class Presence : std::uint8_t {
  required,       // absent fails ("missing field"); an optional member is never missing
  default_value,  // absent keeps the struct's initialiser, in both forms
  optional,       // std::optional member: absent or null is no value; required in array form
};

struct AlsoRead {
  std::string_view name;
};
constexpr AlsoRead also_read(std::string_view name) { return {name}; }

struct OmitWhenEmpty {};
inline constexpr OmitWhenEmpty omit_when_empty{};

template <class R, class M>
struct Field {
  using record_type = R;
  using member_type = M;
  std::string_view key;
  M R::*member;
  Presence presence;
  std::string_view alias{};
  bool omit_empty = false;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, Presence presence) {
  return {key, member, presence};
}
template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, Presence presence, AlsoRead alias) {
  return {key, member, presence, alias.name};
}
template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, Presence presence, OmitWhenEmpty) {
  return {key, member, presence, {}, true};
}
template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, Presence presence, AlsoRead alias,
                            OmitWhenEmpty) {
  return {key, member, presence, alias.name, true};
}

// Specialised once per record by VL_RECORD.
template <class T>
inline constexpr bool is_record = false;
template <class T>
inline constexpr std::string_view record_name = "";
template <class T>
inline constexpr auto fields_of = std::tuple<>{};

// Specialised once per written enumeration by VL_ENUM: {value, "text"} pairs.
template <class E>
inline constexpr bool is_named_enum = false;
template <class E>
inline constexpr std::array<std::pair<E, std::string_view>, 0> enum_names{};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};
template <class T, class H, class E, class A>
struct is_string_map<std::unordered_map<std::string, T, H, E, A>> : std::true_type {};

template <class T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// "vl::model::ProjectMetadata" -> "ProjectMetadata": messages name the record alone.
constexpr std::string_view bare_type_name(std::string_view qualified) {
  const auto at = qualified.rfind("::");
  return at == std::string_view::npos ? qualified : qualified.substr(at + 2);
}

inline std::string struct_name(std::string_view name) { return "struct " + std::string(name); }

template <class Src>
bool fail_here(Src& src, std::string message) {
  src.custom(std::move(message));
  src.fix_position();
  return false;
}

template <class E>
std::string expected_variants() {
  const auto& names = enum_names<E>;
  if (names.size() == 1) return "`" + std::string(names[0].second) + "`";
  if (names.size() == 2)
    return "`" + std::string(names[0].second) + "` or `" + std::string(names[1].second) + "`";
  std::string out = "one of ";
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k) out += ", ";
    // Appended piece by piece: "`" + std::string draws a false -Wrestrict from GCC 12 at -O3.
    out += '`';
    out += names[k].second;
    out += '`';
  }
  return out;
}

}  // namespace detail

template <class Src, class T>
bool decode(Src& src, T& out);

template <class Src, class R>
bool decode_record(Src& src, R& out);

template <class Src, class T>
bool decode(Src& src, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    return src.read_string(out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return src.read_bool(out);
  } else if constexpr (detail::Integer<T>) {
    constexpr std::string_view name = detail::integer_name<T>();
    Number n;
    if (!src.read_number(n, name)) return false;
    const std::string expected = ", expected " + std::string(name);
    switch (n.kind) {
      case Number::Kind::floating:
        return detail::fail_here(src, "invalid type: " + describe_number(n) + expected);
      case Number::Kind::unsigned_int:
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
          return detail::fail_here(src, "invalid value: " + describe_number(n) + expected);
        out = static_cast<T>(n.u);
        return true;
      case Number::Kind::signed_int:
        if constexpr (std::is_unsigned_v<T>) {
          return detail::fail_here(src, "invalid value: " + describe_number(n) + expected);
        } else {
          if (n.i < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
            return detail::fail_here(src, "invalid value: " + describe_number(n) + expected);
          out = static_cast<T>(n.i);
          return true;
        }
    }
    return false;
  } else if constexpr (std::is_floating_point_v<T>) {
    Number n;
    if (!src.read_number(n, "f64")) return false;
    out = static_cast<T>(n.as_double());
    return true;
  } else if constexpr (std::is_same_v<T, Value>) {
    return src.read_any(out);
  } else if constexpr (detail::is_optional<T>::value) {
    bool is_null = false;
    if (!src.read_null(is_null)) return false;
    if (is_null) {
      out.reset();
      return true;
    }
    typename T::value_type inner{};
    if (!decode(src, inner)) return false;
    out = std::move(inner);
    return true;
  } else if constexpr (detail::is_vector<T>::value) {
    if (!src.begin_seq("a sequence")) return false;
    T items;
    for (;;) {
      bool has = false;
      if (!src.next_element(has)) break;
      if (!has) {
        if (!src.end_seq()) return false;
        out = std::move(items);
        return true;
      }
      typename T::value_type item{};
      if (!decode(src, item)) break;
      items.push_back(std::move(item));
    }
    src.close_quietly(true);
    src.fix_position();
    return false;
  } else if constexpr (detail::is_string_map<T>::value) {
    if (!src.begin_map("a map")) return false;
    T entries;
    for (;;) {
      bool has = false;
      std::string key;
      if (!src.next_key(has, key)) break;
      if (!has) {
        if (!src.end_map()) return false;
        out = std::move(entries);
        return true;
      }
      typename T::mapped_type item{};
      if (!decode(src, item)) break;
      entries.insert_or_assign(std::move(key), std::move(item));  // a repeated key keeps its last value
    }
    src.close_quietly(false);
    src.fix_position();
    return false;
  } else if constexpr (is_named_enum<T>) {
    // A value is its name as a string, or the object form {"name": null}.
    Value v;
    if (!src.read_any(v)) return false;
    std::string text;
    if (v.is_string()) {
      text = v.as_string();
    } else if (v.is_object() && v.as_object().size() == 1) {
      const auto& [name, unit] = *v.as_object().begin();
      if (!unit.is_null()) return detail::fail_here(src, "invalid type: " + describe_value(unit) + ", expected unit");
      text = name;
    } else if (v.is_object()) {
      return detail::fail_here(src, "invalid value: map, expected map with a single key");
    } else {
      return detail::fail_here(src, "invalid type: " + describe_value(v) + ", expected string or map");
    }
    for (const auto& [value, name] : enum_names<T>) {
      if (name == text) {
        out = value;
        return true;
      }
    }
    return detail::fail_here(src, "unknown variant `" + text + "`, expected " + detail::expected_variants<T>());
  } else {
    static_assert(is_record<T>, "no JSON form for this type");
    return decode_record(src, out);
  }
}

namespace detail {

template <class Src, class R, class F>
bool read_member(Src& src, R& out, const F& f) {
  return decode(src, out.*(f.member));
}

// Calls fn(field, index) for every field of the table, in order.
template <class Tuple, class Fn>
constexpr void for_each_field(const Tuple& fields, Fn&& fn) {
  std::size_t index = 0;
  std::apply([&](const auto&... f) { (fn(f, index++), ...); }, fields);
}

template <class Src, class R>
bool visit_map(Src& src, R& out) {
  constexpr auto& fields = fields_of<R>;
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  std::array<bool, n> seen{};
  std::string key;
  for (;;) {
    bool has = false;
    if (!src.next_key(has, key)) return false;
    if (!has) break;
    bool matched = false;
    bool ok = true;
    for_each_field(fields, [&](const auto& f, std::size_t index) {
      if (matched || !(f.key == key || (!f.alias.empty() && f.alias == key))) return;
      matched = true;
      if (seen[index]) {
        ok = src.custom("duplicate field `" + std::string(f.key) + "`");
        return;
      }
      seen[index] = true;
      ok = read_member(src, out, f);
    });
    if (!ok) return false;
    if (!matched && !src.skip_value()) return false;
  }
  bool ok = true;
  for_each_field(fields, [&](const auto& f, std::size_t index) {
    using M = typename std::remove_cvref_t<decltype(f)>::member_type;
    if (ok && !seen[index] && f.presence == Presence::required && !is_optional<M>::value)
      ok = src.custom("missing field `" + std::string(f.key) + "`");
  });
  return ok;
}

template <class Src, class R>
bool visit_seq(Src& src, R& out) {
  constexpr auto& fields = fields_of<R>;
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  bool ok = true;
  bool ended = false;
  for_each_field(fields, [&](const auto& f, std::size_t index) {
    if (!ok) return;
    if (!ended) {
      bool has = false;
      if (!src.next_element(has)) {
        ok = false;
        return;
      }
      ended = !has;
    }
    if (!ended) {
      ok = read_member(src, out, f);
    } else if (f.presence != Presence::default_value) {
      // The position counts every key before this one, defaulted ones included; a record of one
      // key is "with 1 element".
      ok = src.custom("invalid length " + std::to_string(index) + ", expected " + struct_name(record_name<R>) +
                      " with " + std::to_string(n) + (n == 1 ? " element" : " elements"));
    }
  });
  return ok;
}

}  // namespace detail

template <class Src, class R>
bool decode_record(Src& src, R& out) {
  bool is_array = false;
  if (!src.begin_struct(detail::struct_name(record_name<R>), is_array)) return false;
  R record{};
  const bool ok = is_array ? detail::visit_seq(src, record) : detail::visit_map(src, record);
  if (!ok) {
    src.close_quietly(is_array);
    src.fix_position();
    return false;
  }
  if (!(is_array ? src.end_seq() : src.end_map())) return false;
  out = std::move(record);
  return true;
}

// Whole-text and parsed-value entry points.
template <class T>
Result<T> read_text(std::string_view text) {
  TextReader reader(text);
  T out{};
  if (!decode(reader, out) || !reader.end()) return fail_text(reader.fault().text());
  return out;
}

template <class T>
Result<T> read_value(const Value& value) {
  ValueSource source(value);
  T out{};
  if (!decode(source, out)) return fail_text(source.fault().text());
  return out;
}

// Writing.
// The same tree with the keys of every object in ascending byte order, as documents that the
// program assembles as value trees (the manifests) are written.
inline Value with_sorted_keys(Value v) {
  if (v.is_array()) {
    for (Value& item : v.as_array()) item = with_sorted_keys(std::move(item));
  } else if (v.is_object()) {
    std::vector<Member> members;
    members.reserve(v.as_object().size());
    for (auto& [key, item] : v.as_object()) members.emplace_back(std::move(key), with_sorted_keys(std::move(item)));
    return Value(Object::from_parsed(std::move(members)));
  }
  return v;
}

namespace detail {
template <class M>
bool is_empty_member(const M& m) {
  if constexpr (is_optional<M>::value) {
    return !m.has_value();
  } else if constexpr (requires { m.empty(); }) {
    return m.empty();
  } else {
    return false;
  }
}

// A part of `whole` as the walk passes it on: moved out when the whole was handed over as an
// rvalue (its strings then change hands rather than being copied), read only otherwise.
template <class Whole, class Part>
constexpr auto&& part_of(Part& part) {
  if constexpr (std::is_lvalue_reference_v<Whole>) return std::as_const(part);
  else return std::move(part);
}

// The one walk of both writers. With `sorted`, every object comes out with its keys in ascending
// byte order, each record's members sorted as they are made rather than made in declaration order
// and then rebuilt: the manifests hold thousands of records. A value handed over as an rvalue is
// taken apart as it is walked: a listing of thousands of cover images is not copied once more.
template <bool sorted, class T>
Value value_of(T&& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, Value>) {
    if constexpr (sorted) return with_sorted_keys(std::forward<T>(v));
    else return Value(std::forward<T>(v));
  } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, bool>) {
    return Value(std::forward<T>(v));
  } else if constexpr (Integer<U>) {
    if constexpr (std::is_signed_v<U>) return Value(static_cast<long long>(v));
    else return Value(static_cast<unsigned long long>(v));
  } else if constexpr (std::is_floating_point_v<U>) {
    return Value(static_cast<double>(v));
  } else if constexpr (is_optional<U>::value) {
    return v ? value_of<sorted>(part_of<T>(*v)) : Value();
  } else if constexpr (is_vector<U>::value) {
    Array items;
    items.reserve(v.size());
    for (auto& item : v) items.push_back(value_of<sorted>(part_of<T>(item)));
    return Value(std::move(items));
  } else if constexpr (is_string_map<U>::value) {
    std::vector<Member> members;
    members.reserve(v.size());
    for (auto& [key, item] : v) members.emplace_back(key, value_of<sorted>(part_of<T>(item)));
    return Value(Object::from_parsed(std::move(members)));
  } else if constexpr (is_named_enum<U>) {
    for (const auto& [value, name] : enum_names<U>) {
      if (value == v) return Value(std::string(name));
    }
    return Value();
  } else {
    static_assert(is_record<U>, "no JSON form for this type");
    std::vector<Member> members;  // sorted: gathered, then sorted once
    Object o;                     // else: in declaration order
    if constexpr (sorted) members.reserve(std::tuple_size_v<std::decay_t<decltype(fields_of<U>)>>);
    auto add = [&](std::string_view key, Value item) {
      if constexpr (sorted) members.emplace_back(std::string(key), std::move(item));
      else o.append(std::string(key), std::move(item));
    };
    std::apply(
        [&](const auto&... f) {
          ((f.omit_empty && is_empty_member(v.*(f.member)) ? void()
                                                           : add(f.key, value_of<sorted>(part_of<T>(v.*(f.member))))),
           ...);
        },
        fields_of<U>);
    if constexpr (sorted) return Value(Object::from_parsed(std::move(members)));
    else return Value(std::move(o));
  }
}

template <class R>
constexpr auto field_keys() {
  return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
                    fields_of<R>);
}

// The positions of a record's fields in ascending byte order of their keys, the order in which
// a sorted object of the record holds its members.
template <class R>
constexpr auto sorted_field_order() {
  constexpr auto keys = field_keys<R>();
  std::array<std::size_t, keys.size()> order{};
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  return order;
}
template <class R>
inline constexpr auto sorted_fields = sorted_field_order<R>();

// A sorted object keeps one member of each key, so a table written sorted must name each key once.
template <class R>
constexpr bool has_distinct_keys() {
  const auto keys = field_keys<R>();
  const auto& order = sorted_fields<R>;
  for (std::size_t k = 1; k < order.size(); ++k) {
    if (keys[order[k - 1]] == keys[order[k]]) return false;
  }
  return true;
}

// The text of value_of<sorted>(v) as the writers lay it out, written straight from `v`: no tree of
// copies is made first (the navigation of a large pack holds thousands of records, the manifests
// thousands more).
template <bool sorted, class U>
void write_of(std::string& out, const U& v, int indent, int depth) {
  if constexpr (std::is_same_v<U, Value>) {
    if constexpr (sorted) append_value(out, with_sorted_keys(v), indent, depth);
    else append_value(out, v, indent, depth);
  } else if constexpr (std::is_same_v<U, std::string>) {
    append_string(out, v);
  } else if constexpr (std::is_same_v<U, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (Integer<U>) {
    if constexpr (std::is_signed_v<U>) append_number(out, Number::from_signed(static_cast<long long>(v)));
    else append_number(out, Number::from_unsigned(static_cast<unsigned long long>(v)));
  } else if constexpr (std::is_floating_point_v<U>) {
    append_double(out, static_cast<double>(v));
  } else if constexpr (is_optional<U>::value) {
    if (v) write_of<sorted>(out, *v, indent, depth);
    else out += "null";
  } else if constexpr (is_vector<U>::value) {
    ListLayout list(out, '[', ']', indent, depth);
    for (const auto& item : v) {
      list.item();
      write_of<sorted>(out, item, indent, depth + 1);
    }
    list.end();
  } else if constexpr (is_string_map<U>::value) {
    // In key order, as the tree's object of the map has them.
    std::vector<const typename U::value_type*> members;
    members.reserve(v.size());
    for (const auto& member : v) members.push_back(&member);
    std::stable_sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    ListLayout list(out, '{', '}', indent, depth);
    for (const auto* member : members) {
      list.item();
      list.key(member->first);
      write_of<sorted>(out, member->second, indent, depth + 1);
    }
    list.end();
  } else if constexpr (is_named_enum<U>) {
    for (const auto& [value, name] : enum_names<U>) {
      if (value == v) {
        append_string(out, name);
        return;
      }
    }
    out += "null";
  } else {
    static_assert(is_record<U>, "no JSON form for this type");
    ListLayout list(out, '{', '}', indent, depth);
    auto add = [&](const auto& f) {
      if (f.omit_empty && is_empty_member(v.*(f.member))) return;
      list.item();
      list.key(f.key);
      write_of<sorted>(out, v.*(f.member), indent, depth + 1);
    };
    if constexpr (sorted) {
      static_assert(has_distinct_keys<U>(), "a record written sorted names each key once");
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (add(std::get<sorted_fields<U>[I]>(fields_of<U>)), ...);
      }(std::make_index_sequence<sorted_fields<U>.size()>{});
    } else {
      std::apply([&](const auto&... f) { (add(f), ...); }, fields_of<U>);
    }
    list.end();
  }
}
}  // namespace detail

// The JSON form of `v`; an rvalue is moved from, member by member.
template <class T>
Value to_value(T&& v) {
  return detail::value_of<false>(std::forward<T>(v));
}

// with_sorted_keys(to_value(v)), made in one pass.
template <class T>
Value to_sorted_value(T&& v) {
  return detail::value_of<true>(std::forward<T>(v));
}

// write_compact(to_value(v)) and write_indented(to_value(v)), written without the tree.
template <class T>
std::string to_compact(const T& v) {
  std::string out;
  detail::write_of<false>(out, v, 0, 0);
  return out;
}
template <class T>
std::string to_indented(const T& v) {
  std::string out;
  detail::write_of<false>(out, v, 2, 0);
  return out;
}

// append_value(out, to_sorted_value(v), indent, depth), written without the tree.
template <class T>
void append_sorted(std::string& out, const T& v, int indent, int depth) {
  detail::write_of<true>(out, v, indent, depth);
}

// Name of an enumeration value, as written.
template <class E>
  requires is_named_enum<E>
constexpr std::string_view enum_text(E value) {
  for (const auto& [v, name] : enum_names<E>) {
    if (v == value) return name;
  }
  return {};
}

// The value written as `text`, compared whole and with case; none for any other text.
template <class E>
  requires is_named_enum<E>
constexpr std::optional<E> enum_from_text(std::string_view text) {
  for (const auto& [v, name] : enum_names<E>) {
    if (name == text) return v;
  }
  return std::nullopt;
}

}  // namespace vl::json

// Declares a record's name and field table once; use at global namespace scope.
#define VL_RECORD(Type, ...)                                                     \
  template <>                                                                    \
  inline constexpr bool vl::json::is_record<Type> = true;                        \
  template <>                                                                    \
  inline constexpr std::string_view vl::json::record_name<Type> =                \
      vl::json::detail::bare_type_name(#Type);                                   \
  template <>                                                                    \
  inline constexpr auto vl::json::fields_of<Type> = std::tuple{__VA_ARGS__};

// Declares the written names of an enumeration once: VL_ENUM(Kind, {Kind::a, "a"}, ...).
#define VL_ENUM(Type, ...)                                                                   \
  template <>                                                                                \
  inline constexpr bool vl::json::is_named_enum<Type> = true;                                \
  template <>                                                                                \
  inline constexpr auto vl::json::enum_names<Type> =                                         \
      std::to_array<std::pair<Type, std::string_view>>({__VA_ARGS__});
