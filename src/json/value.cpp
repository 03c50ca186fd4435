// The JSON value tree: object member bookkeeping.
#include "json/value.hpp"

#include <algorithm>

namespace vl::json {

// Compares JSON values and maintains the members of an object. The flag sorted_ picks the lookup:
// while it holds, find and set use a binary search, and once append breaks the order they work by
// a scan from the front. No method here turns the flag back on. Numbers of different kinds are
// unequal, so an integer 1 differs from a floating 1.0.
bool operator==(const Number& a, const Number& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Number::Kind::unsigned_int: return a.u == b.u;
    case Number::Kind::signed_int: return a.i == b.i;
    case Number::Kind::floating: return a.f == b.f;
  }
  return false;
}

namespace {
auto lower_bound_key(std::vector<Member>& members, std::string_view key) {
  return std::lower_bound(members.begin(), members.end(), key,
                          [](const Member& m, std::string_view k) { return std::string_view(m.first) < k; });
}
}  // namespace

void Object::set(std::string key, Value value) {
  if (!sorted_) {
    if (Value* existing = find(key)) {
      *existing = std::move(value);
    } else {
      // With declaration order in force, a new key goes last and a replaced one keeps its place.
      members_.emplace_back(std::move(key), std::move(value));
    }
    return;
  }
  auto it = lower_bound_key(members_, key);
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    members_.emplace(it, std::move(key), std::move(value));
  }
}

void Object::append(std::string key, Value value) {
  // The comparison is strict, so appending a key equal to the last one also clears the flag.
  if (sorted_ && !members_.empty() && !(members_.back().first < key)) sorted_ = false;
  members_.emplace_back(std::move(key), std::move(value));
}

const Value* Object::find(std::string_view key) const {
  // The other overload modifies nothing, so both can share one search.
  return const_cast<Object*>(this)->find(key);
}

Value* Object::find(std::string_view key) {
  if (sorted_) {
    auto it = lower_bound_key(members_, key);
    if (it != members_.end() && it->first == key) return &it->second;
    return nullptr;
  }
  for (auto& m : members_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

bool Object::erase(std::string_view key) {
  // Removes the first match only; a duplicate added by append stays. The remaining order is
  // unchanged, so sorted_ still holds.
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->first == key) {
      members_.erase(it);
      return true;
    }
  }
  return false;
}

Object Object::from_parsed(std::vector<Member> members) {
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.first < b.first; });
  Object out;
  out.members_.reserve(members.size());
  for (auto& m : members) {
    // The stable sort leaves equal keys in text order, so overwriting keeps the last: a:1, b:2,
    // a:3 becomes a:3, b:2.
    if (!out.members_.empty() && out.members_.back().first == m.first) {
      out.members_.back().second = std::move(m.second);
    } else {
      out.members_.push_back(std::move(m));
    }
  }
  return out;
}

bool operator==(const Object& a, const Object& b) {
  if (a.size() != b.size()) return false;
  for (const auto& m : a) {
    // Looking up by key makes member order irrelevant to equality.
    const Value* other = b.find(m.first);
    if (!other || !(*other == m.second)) return false;
  }
  return true;
}

Value Value::object(std::initializer_list<std::pair<std::string_view, Value>> members) {
  Object o;
  for (const auto& [k, v] : members) o.set(std::string(k), v);
  return Value(std::move(o));
}

}  // namespace vl::json
