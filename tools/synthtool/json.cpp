/*
 * Builds a JSON document as text, one call at a time. first_ has one entry per open object or
 * array and stays true until that container's first element is written. beforeValue uses it to
 * decide on the comma, and its depth sets the indentation of each new line. afterKey_ keeps the
 * value that follows key() on the key's line. Each begin must be matched by its end, and key()
 * belongs inside an object, just before its value.
 */
#include "json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace synthtool {

namespace {

std::string quoted(const std::string& s) {
  std::string q = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        q += "\\\"";
        break;
      case '\\':
        q += "\\\\";
        break;
      case '\n':
        q += "\\n";
        break;
      case '\r':
        q += "\\r";
        break;
      case '\t':
        q += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          q += buf;
        } else {
          q += static_cast<char>(c);
        }
    }
  }
  return q + "\"";
}

}  // namespace

void JsonWriter::newline() {
  out_ += '\n';
  out_.append(2 * first_.size(), ' ');
}

// Right after a key, the value follows ": " with no comma or newline; otherwise every element but
// the first in a container gets a comma, and each goes on its own line.
void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    newline();
  }
}

void JsonWriter::raw(const std::string& s) {
  beforeValue();
  out_ += s;
}

JsonWriter& JsonWriter::beginObject() {
  raw("{");
  first_.push_back(true);
  return *this;
}

void JsonWriter::close(char bracket) {
  // An empty container closes on the same line as it opened, giving {} or [].
  const bool empty = first_.back();
  first_.pop_back();
  if (!empty) newline();
  out_ += bracket;
}

JsonWriter& JsonWriter::endObject() {
  close('}');
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  raw("[");
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  close(']');
  return *this;
}

JsonWriter& JsonWriter::key(const std::string& k) {
  raw(quoted(k) + ": ");
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(const std::string& s) {
  raw(quoted(s));
  return *this;
}

JsonWriter& JsonWriter::value(const char* s) { return value(std::string(s)); }

JsonWriter& JsonWriter::value(int64_t v) {
  raw(std::to_string(v));
  return *this;
}

JsonWriter& JsonWriter::value(double v) {
  // NaN and the infinities have no JSON form.
  if (!std::isfinite(v)) return null();
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest exact form
  raw(std::string(buf, r.ptr));
  return *this;
}

JsonWriter& JsonWriter::value(bool v) {
  raw(v ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::null() {
  raw("null");
  return *this;
}

}  // namespace synthtool
