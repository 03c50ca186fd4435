// Reads the command and event names that the interface's TypeScript passes to the bridge: the
// first argument of every call of `invokeCommand`, `invoke` and `listen` (and of names they are
// imported as). A small lexer, not a pattern over lines: comments, strings, template texts,
// regular expressions, type arguments (`invokeCommand<{ a: B }>(`) and line breaks anywhere in a
// call are read as TypeScript reads them. A call whose name is not one string literal cannot be
// checked, and is reported as such.
#pragma once

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace vl::test {

struct TsToken {
  enum class Kind { identifier, string, templ, regex, punct };
  Kind kind;
  std::string text;  // a string's value without its quotes
  std::size_t line;
};

namespace detail {

inline bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// After these a `/` starts a regular expression rather than a division.
inline bool regex_may_follow(const std::vector<TsToken>& tokens) {
  if (tokens.empty()) return true;
  const TsToken& last = tokens.back();
  if (last.kind == TsToken::Kind::punct) return last.text != ")" && last.text != "]" && last.text != "}";
  if (last.kind == TsToken::Kind::identifier) {
    static const std::set<std::string> words = {"return", "typeof", "case", "in", "of", "delete", "void", "throw"};
    return words.contains(last.text);
  }
  return false;
}

class TsLexer {
 public:
  explicit TsLexer(std::string_view text) : s_(text) {}

  std::vector<TsToken> run() {
    while (i_ < s_.size()) step();
    return std::move(out_);
  }

 private:
  void step() {
    const char c = s_[i_];
    if (c == '\n') {
      ++line_;
      ++i_;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i_;
    } else if (s_.substr(i_, 2) == "//") {
      while (i_ < s_.size() && s_[i_] != '\n') ++i_;
    } else if (s_.substr(i_, 2) == "/*") {
      const std::size_t end = s_.find("*/", i_ + 2);
      const std::size_t stop = end == std::string_view::npos ? s_.size() : end + 2;
      for (; i_ < stop; ++i_) line_ += s_[i_] == '\n';
    } else if (c == '\'' || c == '"') {
      quoted(c);
    } else if (c == '`') {
      templ();
    } else if (c == '/' && regex_may_follow(out_) && !(i_ > 0 && s_[i_ - 1] == '<')) {  // not JSX's "</"
      regex();
    } else if (ident_char(c)) {
      const std::size_t start = i_;
      while (i_ < s_.size() && ident_char(s_[i_])) ++i_;
      out_.push_back({TsToken::Kind::identifier, std::string(s_.substr(start, i_ - start)), line_});
    } else if (s_.substr(i_, 2) == "=>") {
      out_.push_back({TsToken::Kind::punct, "=>", line_});
      i_ += 2;
    } else {
      out_.push_back({TsToken::Kind::punct, std::string(1, c), line_});
      ++i_;
    }
  }

  // A quoted string never spans a line; a quote that finds no partner on its line is text of
  // JSX ("Don't"), not a string.
  void quoted(char quote) {
    std::string value;
    for (std::size_t k = i_ + 1; k < s_.size() && s_[k] != '\n'; ++k) {
      if (s_[k] == '\\' && k + 1 < s_.size()) {
        value += s_[++k];
      } else if (s_[k] == quote) {
        out_.push_back({TsToken::Kind::string, std::move(value), line_});
        i_ = k + 1;
        return;
      } else {
        value += s_[k];
      }
    }
    out_.push_back({TsToken::Kind::punct, std::string(1, quote), line_});
    ++i_;
  }

  // A template text, its `${...}` parts skipped with the braces, strings and templates inside.
  void templ() {
    const std::size_t line = line_;
    std::string value;
    std::size_t k = i_ + 1;
    while (k < s_.size() && s_[k] != '`') {
      if (s_[k] == '\\') {
        k += 2;
        continue;
      }
      if (s_.substr(k, 2) == "${") {
        value += "${}";
        k = skip_braces(k + 2);
        continue;
      }
      line_ += s_[k] == '\n';
      value += s_[k++];
    }
    out_.push_back({TsToken::Kind::templ, std::move(value), line});
    i_ = k + 1;
  }

  std::size_t skip_braces(std::size_t k) {
    for (int depth = 1; k < s_.size() && depth > 0; ++k) {
      const char c = s_[k];
      line_ += c == '\n';
      if (c == '{') ++depth;
      if (c == '}') --depth;
      if (c == '\'' || c == '"' || c == '`') {
        const std::size_t end = s_.find(c, k + 1);
        k = end == std::string_view::npos ? s_.size() : end;
      }
    }
    return k;
  }

  void regex() {
    std::size_t k = i_ + 1;
    bool in_class = false;
    for (; k < s_.size() && s_[k] != '\n'; ++k) {
      if (s_[k] == '\\') {
        ++k;
      } else if (s_[k] == '[') {
        in_class = true;
      } else if (s_[k] == ']') {
        in_class = false;
      } else if (s_[k] == '/' && !in_class) {
        break;
      }
    }
    out_.push_back({TsToken::Kind::regex, std::string(s_.substr(i_, k + 1 - i_)), line_});
    i_ = k + 1;
    while (i_ < s_.size() && ident_char(s_[i_])) ++i_;  // flags
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::vector<TsToken> out_;
};

}  // namespace detail

inline std::vector<TsToken> lex_typescript(std::string_view text) { return detail::TsLexer(text).run(); }

struct NameUse {
  std::string name;
  std::string where;  // file:line
};

struct InterfaceNames {
  std::vector<NameUse> commands;
  std::vector<NameUse> events;
  // Calls whose name is not one string literal, as file:line and what stands there.
  std::vector<NameUse> unreadable;
};

namespace detail {

// Index of the token after a balanced `<...>` that starts at `k`, or `k` when there is none.
inline std::size_t after_type_arguments(const std::vector<TsToken>& t, std::size_t k) {
  if (k >= t.size() || t[k].kind != TsToken::Kind::punct || t[k].text != "<") return k;
  int depth = 0;
  int braces = 0;  // an object type's members end with ";" too
  for (; k < t.size(); ++k) {
    if (t[k].kind != TsToken::Kind::punct) continue;
    if (t[k].text == "{") ++braces;
    if (t[k].text == "}") --braces;
    if (t[k].text == "<") ++depth;
    if (t[k].text == ">" && --depth == 0) return k + 1;
    if (t[k].text == ";" && braces <= 0) return k;  // a comparison, not type arguments
  }
  return k;
}

inline bool is_punct(const std::vector<TsToken>& t, std::size_t k, std::string_view p) {
  return k < t.size() && t[k].kind == TsToken::Kind::punct && t[k].text == p;
}

}  // namespace detail

// The names of one file's calls. `file` only labels the uses.
inline void scan_interface_file(std::string_view file, std::string_view text, InterfaceNames& out) {
  const std::vector<TsToken> t = lex_typescript(text);
  std::set<std::string> command_callers = {"invokeCommand", "invoke"};
  std::set<std::string> event_callers = {"listen"};
  // `import { invokeCommand as call }` makes `call` a caller too.
  for (std::size_t k = 0; k + 2 < t.size(); ++k) {
    if (t[k + 1].kind != TsToken::Kind::identifier || t[k + 1].text != "as") continue;
    if (command_callers.contains(t[k].text)) command_callers.insert(t[k + 2].text);
    if (event_callers.contains(t[k].text)) event_callers.insert(t[k + 2].text);
  }
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (t[k].kind != TsToken::Kind::identifier) continue;
    const bool command = command_callers.contains(t[k].text);
    if (!command && !event_callers.contains(t[k].text)) continue;
    if (k > 0 && t[k - 1].kind == TsToken::Kind::identifier && t[k - 1].text == "function") continue;
    std::size_t a = detail::after_type_arguments(t, k + 1);
    if (!detail::is_punct(t, a, "(")) continue;
    ++a;
    const std::string where = std::string(file) + ":" + std::to_string(t[k].line);
    // A declaration's parameter (`invoke(cmd: string, ...)`) names no command.
    if (a + 1 < t.size() && t[a].kind == TsToken::Kind::identifier && detail::is_punct(t, a + 1, ":")) continue;
    const bool literal = a < t.size() && t[a].kind == TsToken::Kind::string &&
                         (detail::is_punct(t, a + 1, ",") || detail::is_punct(t, a + 1, ")"));
    if (!literal) {
      out.unreadable.push_back({a < t.size() ? t[a].text : std::string(), where});
      continue;
    }
    (command ? out.commands : out.events).push_back({t[a].text, where});
  }
}

inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every .ts and .tsx file under `root` but the tests, the test helpers and `skip` (paths relative
// to `root`, the bridge modules that pass a name through).
inline InterfaceNames scan_interface_tree(const std::filesystem::path& root, const std::set<std::string>& skip) {
  InterfaceNames out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::filesystem::path& path = entry.path();
    const std::string relative = path.lexically_relative(root).generic_string();
    const std::string name = path.filename().string();
    if (path.extension() != ".ts" && path.extension() != ".tsx") continue;
    if (name.find(".test.") != std::string::npos || relative.starts_with("testing/") || skip.contains(relative)) {
      continue;
    }
    scan_interface_file(relative, read_whole_file(path), out);
  }
  return out;
}

}  // namespace vl::test
