#pragma once
// Test side of the formula language: a scripted host that answers type
// queries and fetches from a table of names, and helpers that compile and
// execute a formula and show its value as text ("S:abc", "N:2.5", "L:1",
// "T:123456", "D:20240131"; a failure as "E1003 " and the empty value).
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fclib/fcl.h"
#include "fclib/number.h"

namespace fcl_test {

struct HostValue {
  uint16_t type = FCL_NUMBER;  // answered to the type query
  uint16_t kind = FCL_NUMBER;  // answered to a fetch: representation << 8 | type
  std::string datum;           // bytes written to the datum buffer
  bool refuse_fetch = false;
};

class ScriptedHost {
 public:
  // A text datum (written with its terminator).
  void Text(const std::string& name, uint16_t type, const std::string& text) {
    values_[name] = HostValue{type, type, text + std::string(1, '\0'), false};
  }
  // A datum of a binary representation (0x10 ... 0x80).
  template <typename T>
  void Binary(const std::string& name, uint16_t type, uint16_t representation, T value) {
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    values_[name] = HostValue{type, static_cast<uint16_t>(representation << 8 | type), bytes, false};
  }
  HostValue& operator[](const std::string& name) { return values_[name]; }

  static uint16_t Callback(void* context, const char* name, void* datum, uint16_t* kind) {
    auto* self = static_cast<ScriptedHost*>(context);
    const auto it = self->values_.find(name);
    if (it == self->values_.end()) return 1;
    if (datum == nullptr) {
      ++self->type_queries;
      *kind = it->second.type;
      return 0;
    }
    ++self->fetches;
    self->last_preset = *kind;
    if (it->second.refuse_fetch) return 7;
    std::memcpy(datum, it->second.datum.data(), it->second.datum.size());
    *kind = it->second.kind;
    return 0;
  }

  int type_queries = 0;
  int fetches = 0;
  uint16_t last_preset = 0;

 private:
  std::map<std::string, HostValue> values_;
};

struct Compiled {
  uint16_t status = 0;
  std::vector<unsigned char> code;
};

inline Compiled Compile(const std::string& text, ScriptedHost* host = nullptr, FCLHANDLE ws = nullptr) {
  unsigned char out[FCL_CODE_MAX + 16];
  std::memset(out, 0xCC, sizeof out);
  uint16_t length = 0;
  Compiled c;
  c.status = ws != nullptr ? FCLCOMPILE2(&ScriptedHost::Callback, host, text.c_str(), out, &length, ws)
                           : FCLCOMPILE(&ScriptedHost::Callback, host, text.c_str(), out, &length);
  c.code.assign(out, out + length);
  return c;
}

inline std::string Show(const unsigned char* v) {
  const char* text = reinterpret_cast<const char*>(v + 1);
  switch (v[0]) {
    case FCL_STRING: return std::string("S:") + text;
    case FCL_TIME: return std::string("T:") + text;
    case FCL_DATE: return std::string("D:") + text;
    case FCL_LOGICAL: return std::string("L:") + std::to_string(v[1]);
    case FCL_NUMBER: {
      if (FCLMODE() != 0) return std::string("N:") + text;
      double d;
      std::memcpy(&d, v + 1, sizeof d);
      char buf[64];
      const auto r = std::to_chars(buf, buf + sizeof buf, d);
      return "N:" + std::string(buf, r.ptr);
    }
    default: return "?" + std::to_string(v[0]);
  }
}

struct Outcome {
  uint16_t status = 0;
  std::vector<unsigned char> value;
  std::string Text() const {
    const std::string shown = value.empty() ? "" : Show(value.data());
    return status == 0 ? shown : "E" + std::to_string(status) + " " + shown;
  }
};

inline Outcome Execute(const std::vector<unsigned char>& code, ScriptedHost* host = nullptr, FCLHANDLE ws = nullptr) {
  unsigned char result[FCL_VALUE_MAX];
  std::memset(result, 0xCC, sizeof result);
  Outcome o;
  o.status = ws != nullptr ? FCLEXECUTE2(&ScriptedHost::Callback, host, code.data(), result, ws)
                           : FCLEXECUTE(&ScriptedHost::Callback, host, code.data(), result);
  o.value.assign(result, result + sizeof result);
  return o;
}

// Compiles and executes; a failed compilation shows as "C<status>".
inline std::string Eval(const std::string& text, ScriptedHost* host = nullptr) {
  const Compiled c = Compile(text, host);
  if (c.status != 0) return "C" + std::to_string(c.status);
  return Execute(c.code, host).Text();
}

// Sets the number mode for a scope.
class ModeScope {
 public:
  explicit ModeScope(int mode) : saved_(FCLMODE()) { FCLSETMODE(mode); }
  ~ModeScope() { FCLSETMODE(saved_); }
  ModeScope(const ModeScope&) = delete;
  ModeScope& operator=(const ModeScope&) = delete;

 private:
  int saved_;
};

// A number item of number mode 0.
inline std::vector<unsigned char> NumberItem(double v) {
  std::vector<unsigned char> item(9, 0);
  item[0] = FCL_NUMBER;
  std::memcpy(item.data() + 1, &v, sizeof v);
  return item;
}

inline std::vector<unsigned char> Join(std::initializer_list<std::vector<unsigned char>> parts) {
  std::vector<unsigned char> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The library's exchange text of a decimal text (digits and exponent).
inline std::string Exchange(const char* text) {
  NUMBER n;
  NumFromStr(&n, text);
  char out[NUM_TEXT_SIZE];
  NumToStr(&n, out, 1, -1);
  return out;
}

inline std::vector<unsigned char> Bytes(std::initializer_list<int> bytes) {
  std::vector<unsigned char> v;
  for (int b : bytes) v.push_back(static_cast<unsigned char>(b));
  return v;
}

}  // namespace fcl_test
