/*
 * Builds the document as text in out_, with one Level for each open object or array that records
 * whether it holds a value yet. BeforeValue writes the comma, newline and indent each value needs,
 * except straight after a Key, which has already written ": ". Callers must pair each Begin with
 * its End and give a Key before each value inside an object.
 */
#include "Json.h"

#include <cstdio>

#include "Printable.h"
#include "authoring/Utf8.h"

namespace sfxtool {

void JsonWriter::BeforeValue() {
  // A value right after a key stays on the key's line.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  // A top-level value gets no comma and no indent.
  if (levels_.empty()) return;
  if (!levels_.back().empty) out_ += ',';
  levels_.back().empty = false;
  out_ += '\n';
  // The indent is two spaces per open level, so a value in an object inside an array gets four.
  out_.append(levels_.size() * 2, ' ');
}

void JsonWriter::Open(char bracket) {
  BeforeValue();
  out_ += bracket;
  levels_.push_back({});
}

void JsonWriter::Close(char bracket) {
  // An empty container closes at once as {} or []. Otherwise the bracket goes on a new line,
  // indented to the enclosing level.
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) {
    out_ += '\n';
    out_.append(levels_.size() * 2, ' ');
  }
  out_ += bracket;
}

JsonWriter& JsonWriter::BeginObject() {
  Open('{');
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  Close('}');
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  Open('[');
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  Close(']');
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
  String(name);
  out_ += ": ";
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
  BeforeValue();
  out_ += '"';
  for (std::size_t i = 0; i < text.size();) {
    const authoring::Utf8Char ch = authoring::DecodeUtf8(text, i);
    // A length of zero marks a byte that does not start valid UTF-8, and only that one byte is
    // consumed.
    if (!ch.length) {
      // A byte that is no UTF-8 cannot be written in JSON at all: its value
      // is kept as text instead.
      char esc[6];
      // The output is two backslashes, an x and two hex digits, five characters in all. JSON reads
      // the pair as one escaped backslash, so the decoded string holds \xNN.
      std::snprintf(esc, sizeof esc, "\\\\x%02X", static_cast<unsigned char>(text[i]));
      out_ += esc;
      ++i;
      continue;
    }
    i += ch.length;
    const char32_t c = ch.c;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        if (!IsPrintable(c)) {
          char esc[7];
          std::snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(c));
          out_ += esc;
        } else {
          authoring::AppendUtf8(out_, c);
        }
    }
  }
  out_ += '"';
  return *this;
}

JsonWriter& JsonWriter::Number(std::int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

}  // namespace sfxtool
