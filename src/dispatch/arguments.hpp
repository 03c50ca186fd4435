// Turns the JSON argument object of a command into the typed arguments of its body. This is the
// only place that writes argument-error texts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "commands/context.hpp"
#include "json/record.hpp"

namespace vl::app {

// A string literal usable as a template argument: the argument keys of a command.
template <std::size_t N>
struct Key {
  char text[N]{};
  constexpr Key(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

std::string argument_error(std::string_view key, std::string_view command, std::string_view cause);

template <class T>
bool decode_argument(const json::Value& args, std::string_view key, std::string_view command, T& out,
                     std::string& error) {
  const json::Value* value = args.find(key);
  if (!value) {
    if constexpr (json::detail::is_optional<T>::value) {
      out.reset();
      return true;
    } else {
      error = argument_error(key, command, "command " + std::string(command) + " missing required key " + std::string(key));
      return false;
    }
  }
  json::ValueSource source(*value);
  if (!json::decode(source, out)) {
    error = argument_error(key, command, source.fault().message);
    return false;
  }
  return true;
}

template <class F>
struct BodyTraits;
template <class... A>
struct BodyTraits<commands::Reply (*)(commands::Context&, A...)> {
  using args = std::tuple<std::decay_t<A>...>;
};

// The wrapper of one command: keys are decoded in parameter order, the first failing key is the
// reply and the body does not run.
template <Key Name, auto Body, Key... Keys>
void adapt(commands::Context& ctx, const json::Value& args, const std::function<void(commands::Reply)>& reply) {
  using Args = typename BodyTraits<decltype(Body)>::args;
  static_assert(std::tuple_size_v<Args> == sizeof...(Keys), "argument keys do not match the body's parameters");
  Args decoded;
  std::string error;
  const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    constexpr std::string_view keys[] = {std::string_view{}, Keys.view()...};
    return (decode_argument(args, keys[I + 1], Name.view(), std::get<I>(decoded), error) && ...);
  }(std::make_index_sequence<sizeof...(Keys)>{});
  if (!ok) {
    reply(fail_text(std::move(error)));
    return;
  }
  reply(std::apply([&](auto&&... a) { return Body(ctx, std::move(a)...); }, std::move(decoded)));
}

}  // namespace vl::app
