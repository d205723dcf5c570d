#pragma once
// Test side of the formula language: a scripted host that answers type
// queries and fetches from a table of names, and helpers that compile and
// execute a formula and show its value as text ("S:abc", "N:2.5", "L:1",
// "T:123456", "D:20240131"; a failure as "E1003 " and the empty value).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fclib/fcl.h"
#include "fclib/number.h"
#include "fclib/setup.h"
#include "platform/settings.h"
#include "tests/fclib/fclib_client.h"

namespace fcl_test {

struct HostValue {
  uint16_t type = FCL_NUMBER;  // answered to the type query
  uint16_t kind = FCL_NUMBER;  // answered to a fetch: representation << 8 | type
  std::string datum;           // bytes written to the datum buffer
  bool refuse_fetch = false;
};

// Aggregate functions call the callback with a request code or a function
// name in place of the context (their own protocol); the host tells its own
// calls apart by a tag at its start and answers the others with no data.
inline constexpr uint32_t kHostTag = 0x54534F48;  // "HOST"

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

  uint32_t tag = kHostTag;  // first member

  static uint16_t Callback(void* context, const char* name, void* datum, uint16_t* kind) {
    if (context == nullptr) return 1;
    uint32_t first;
    std::memcpy(&first, context, sizeof first);  // a request code or a name has 4 bytes too
    if (first != kHostTag) {
      *kind = 0xFFFF;
      return 0;
    }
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

// A number value in a decimal mode shows as the exchange text of its
// decimal text: "N:2.5" becomes "N:" and the exchange text of 2.5 (a
// leading "E<status> " is kept).
inline std::string InDecimal(const std::string& expected) {
  std::string head, body = expected;
  if (body.rfind("E", 0) == 0) {
    const std::size_t space = body.find(' ');
    head = body.substr(0, space + 1);
    body = body.substr(space + 1);
  }
  if (body.rfind("N:", 0) != 0) return expected;
  return head + "N:" + Exchange(body.c_str() + 2);
}

// A formula's outcome in number mode 0 and in a decimal mode (mode 1).
struct ModeCase {
  const char* formula;
  const char* mode0;
  const char* decimal;  // null: mode0 through InDecimal
};

// literal: the decimal column is compared as written (null still derives
// it from mode0 through InDecimal).
inline void CheckModes(const ModeCase* cases, std::size_t n, ScriptedHost* host, bool literal = false) {
  for (std::size_t i = 0; i < n; ++i) {
    const ModeCase& c = cases[i];
    {
      ModeScope mode(0);
      EXPECT_EQ(Eval(c.formula, host), c.mode0) << "mode 0: " << c.formula;
    }
    ModeScope mode(1);
    const std::string want =
        c.decimal == nullptr ? InDecimal(c.mode0) : (literal ? std::string(c.decimal) : InDecimal(c.decimal));
    EXPECT_EQ(Eval(c.formula, host), want) << "decimal: " << c.formula;
  }
}

// A settings folder of its own for a scope, with the settings file's text.
class SettingsScope {
 public:
  explicit SettingsScope(const std::string& body = "") : dir_(fclib_test::MakeTempDir()) {
    setenv("TVFCLIB_WINDIR", dir_.c_str(), 1);
    if (!body.empty()) Write(body);
  }
  ~SettingsScope() {
    fclib_test::RemoveDir(dir_);
    unsetenv("TVFCLIB_WINDIR");
  }
  SettingsScope(const SettingsScope&) = delete;
  SettingsScope& operator=(const SettingsScope&) = delete;
  // Written and read again at once (not a tick of the clock later).
  void Write(const std::string& body) const {
    Rewrite(body);
    tv::platform::ReloadSettings();
  }
  // Written as another program writes it: seen at the library's next look.
  void Rewrite(const std::string& body) const { fclib_test::WriteFile(dir_ + "/RIZIVIVI.INI", body); }

 private:
  std::string dir_;
};

// The "DateError" and "TimeError" policies for a scope.
class PolicyScope {
 public:
  PolicyScope(int date_error, int time_error)
      : date_(tv::fclib::Settings().date_error), time_(tv::fclib::Settings().time_error) {
    tv::fclib::Settings().date_error = date_error;
    tv::fclib::Settings().time_error = time_error;
  }
  ~PolicyScope() {
    tv::fclib::Settings().date_error = date_;
    tv::fclib::Settings().time_error = time_;
  }
  PolicyScope(const PolicyScope&) = delete;
  PolicyScope& operator=(const PolicyScope&) = delete;

 private:
  int date_, time_;
};

#define FCL_CHECK_MODES(table, host) fcl_test::CheckModes(table, sizeof(table) / sizeof(table[0]), host)
#define FCL_CHECK_MODES_LITERAL(table, host) \
  fcl_test::CheckModes(table, sizeof(table) / sizeof(table[0]), host, true)

}  // namespace fcl_test
