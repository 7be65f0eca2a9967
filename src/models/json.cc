/*
 * Turns JSON text into a tree of values by recursive descent, with one cursor moving forward over
 * the input. Each parsing step returns false on failure after recording a message with the byte
 * position, and its callers pass that false up until the entry point turns it into an error
 * result. Objects and arrays recurse through the general value step, which also enforces the depth
 * limit. Numbers are only checked for syntax and kept as text; conversion to an integer happens
 * later, when a reader asks for it.
 */
#include "models/json.h"

#include <charconv>

namespace velkor::json {
namespace {

// The top value has depth 0 and a value at depth 64 is still accepted. So 65 nested empty arrays
// parse, while any value inside the 65th is refused.
constexpr int kMaxDepth = 64;

// Serves a single document: the cursor is never rewound. It holds only a view, so the text must
// stay alive while parsing runs.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Value> document() {
    Value value;
    if (!parse_value(value, 0)) return Error{error_};
    skip_space();
    if (pos_ != text_.size()) return Error{"unexpected text after the JSON document"};
    return value;
  }

 private:
  // Returns false so that callers can report and leave in one statement. The position is the
  // cursor's, which inside strings has already moved past the rejected character.
  bool fail(const char* message) {
    error_ = std::string(message) + " at byte " + std::to_string(pos_);
    return false;
  }

  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) ++pos_;
  }

  bool literal(std::string_view word) {
    // substr shortens itself at the end of the text, so a truncated "tru" compares unequal instead
    // of being read past its end.
    if (text_.substr(pos_, word.size()) != word) return fail("invalid literal");
    pos_ += word.size();
    return true;
  }

  // Expects a fresh `out`, because the string, array and object steps append to what it holds.
  bool parse_value(Value& out, int depth) {
    if (depth > kMaxDepth) return fail("JSON nested too deeply");
    skip_space();
    if (pos_ >= text_.size()) return fail("unexpected end of JSON");
    char c = text_[pos_];
    switch (c) {
      case '{': return parse_object(out, depth);
      case '[': return parse_array(out, depth);
      case '"': out.kind = Value::Kind::String; return parse_string(out.text);
      case 't': out.kind = Value::Kind::Bool; out.boolean = true; return literal("true");
      case 'f': out.kind = Value::Kind::Bool; out.boolean = false; return literal("false");
      case 'n': out.kind = Value::Kind::Null; return literal("null");
      // Any other character lands here too, so a stray one is reported as an invalid value by the
      // number step.
      default: return parse_number(out);
    }
  }

  bool parse_object(Value& out, int depth) {
    out.kind = Value::Kind::Object;
    ++pos_;
    skip_space();
    // The empty object is settled before the loop, since the loop insists on a name after each
    // comma; that is what rejects {"a":1,}.
    if (pos_ < text_.size() && text_[pos_] == '}') { ++pos_; return true; }
    while (true) {
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != '"') return fail("expected a member name");
      std::string key;
      if (!parse_string(key)) return false;
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != ':') return fail("expected ':'");
      ++pos_;
      Value member;
      if (!parse_value(member, depth + 1)) return false;
      out.members.emplace_back(std::move(key), std::move(member));
      skip_space();
      if (pos_ < text_.size() && text_[pos_] == ',') { ++pos_; continue; }
      if (pos_ < text_.size() && text_[pos_] == '}') { ++pos_; return true; }
      return fail("expected ',' or '}'");
    }
  }

  bool parse_array(Value& out, int depth) {
    out.kind = Value::Kind::Array;
    ++pos_;
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == ']') { ++pos_; return true; }
    while (true) {
      Value item;
      // After a comma a value is required: in [1,] the bracket reaches the number step and fails.
      if (!parse_value(item, depth + 1)) return false;
      out.items.push_back(std::move(item));
      skip_space();
      if (pos_ < text_.size() && text_[pos_] == ',') { ++pos_; continue; }
      if (pos_ < text_.size() && text_[pos_] == ']') { ++pos_; return true; }
      return fail("expected ',' or ']'");
    }
  }

  // Expects a code point up to 0x10FFFF that is no surrogate, which the caller ensures. Example:
  // 0x20AC takes the three-byte form, 0xE0|2, 0x80|2, 0x80|0x2C, giving E2 82 AC.
  static void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool hex4(uint32_t& out) {
    // One check covers all four digits, so the loop can read without testing the end again.
    if (pos_ + 4 > text_.size()) return fail("truncated \\u escape");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char h = text_[pos_++];
      out <<= 4;
      if (h >= '0' && h <= '9') out |= h - '0';
      else if (h >= 'a' && h <= 'f') out |= h - 'a' + 10;
      else if (h >= 'A' && h <= 'F') out |= h - 'A' + 10;
      else return fail("invalid \\u escape");
    }
    return true;
  }

  bool parse_string(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      if (pos_ >= text_.size()) return fail("unterminated string");
      char c = text_[pos_++];
      if (c == '"') return true;
      // The cast matters where char is signed: bytes from 0x80 up would be negative and be
      // mistaken for control characters.
      if (static_cast<unsigned char>(c) < 0x20) return fail("control character in string");
      if (c != '\\') { out += c; continue; }
      if (pos_ >= text_.size()) return fail("unterminated escape");
      char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00) {
            uint32_t low = 0;
            if (text_.substr(pos_, 2) != "\\u") return fail("unpaired surrogate");
            pos_ += 2;
            if (!hex4(low) || low < 0xDC00 || low >= 0xE000) return fail("unpaired surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            return fail("unpaired surrogate");
          }
          append_utf8(out, cp);
          break;
        }
        default: return fail("invalid escape");
      }
    }
  }

  bool parse_number(Value& out) {
    size_t start = pos_;
    auto digits = [&] {
      size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ > from;
    };
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    // A leading zero stands alone. In "012" the number ends after the 0, and the caller then
    // rejects the 1 as unexpected text.
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return fail("invalid value");
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!digits()) return fail("invalid number");
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digits()) return fail("invalid number");
    }
    out.kind = Value::Kind::Number;
    out.text = std::string(text_.substr(start, pos_ - start));
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

const Value* Value::find(std::string_view key) const {
  const Value* found = nullptr;
  for (const auto& [name, value] : members) {
    // No early exit, so that a later duplicate replaces an earlier match. The pointer refers into
    // `members` and is valid only while that vector is unchanged.
    if (name == key) found = &value;
  }
  return found;
}

bool Value::as_u64(uint64_t& out) const {
  if (kind != Kind::Number || text.empty() || text[0] == '-') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars stops at the first non-digit, so the end test rejects "1.0" and "1e3", while 2^64
  // fails through `ec`. After "1.0" `out` already holds 1, so it means nothing when the result is
  // false.
  return ec == std::errc() && end == text.data() + text.size();
}

Result<Value> parse(std::string_view text) { return Parser(text).document(); }

}  // namespace velkor::json
