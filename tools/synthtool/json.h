// A minimal streaming JSON writer for the --json outputs: objects, arrays,
// strings, integers and numbers (a number that is not finite is written as
// null), indented two spaces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace synthtool {

class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  // The key of the next value inside an object.
  JsonWriter& key(const std::string& k);
  JsonWriter& value(const std::string& s);
  JsonWriter& value(const char* s);
  JsonWriter& value(int64_t v);
  JsonWriter& value(int v) { return value(static_cast<int64_t>(v)); }
  JsonWriter& value(double v);
  JsonWriter& value(bool v);
  JsonWriter& null();

  // The document, ending in a newline.
  std::string str() const { return out_ + "\n"; }

 private:
  void beforeValue();
  void newline();
  void raw(const std::string& s);
  void close(char bracket);

  std::string out_;
  std::vector<bool> first_;  // per open container: no element written yet
  bool afterKey_ = false;
};

}  // namespace synthtool
