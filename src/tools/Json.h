// A small writer of indented JSON for --json output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sfxtool {

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // Inside an object, each value is preceded by its key.
  JsonWriter& Key(std::string_view name);
  // Text is UTF-8, kept as it is: every character that IsPrintable refuses
  // is escaped (\uXXXX), and a byte that is not UTF-8 (a POSIX file name
  // may hold any) becomes the four characters \xNN, so the document is valid
  // whatever the text holds and a reader can still tell the byte.
  JsonWriter& String(std::string_view text);
  JsonWriter& Number(std::int64_t value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();

  // The document, ending with a newline.
  std::string Text() const { return out_ + "\n"; }

 private:
  void BeforeValue();
  void Open(char bracket);
  void Close(char bracket);

  struct Level {
    bool empty = true;
  };
  std::string out_;
  std::vector<Level> levels_;
  bool afterKey_ = false;
};

}  // namespace sfxtool
