#include "memgauge/json_value_count.h"

#include <picojson.h>

namespace memgauge {
namespace {

// A picojson parse context that builds nothing: it counts every value and
// key and stops the parse once the count passes the limit. Nesting is
// limited as picojson's own context limits it.
class CountingContext {
 public:
  explicit CountingContext(std::size_t limit) : limit_(limit) {}

  std::size_t count() const { return count_; }

  bool set_null() { return Count(); }
  bool set_bool(bool) { return Count(); }
#ifdef PICOJSON_USE_INT64
  bool set_int64(int64_t) { return Count(); }
#endif
  bool set_number(double) { return Count(); }
  template <typename Iter>
  bool parse_string(picojson::input<Iter>& in) {
    Discard text;
    return Count() && picojson::_parse_string(text, in);
  }
  bool parse_array_start() { return Enter(); }
  template <typename Iter>
  bool parse_array_item(picojson::input<Iter>& in, std::size_t) {
    return picojson::_parse(*this, in);
  }
  bool parse_array_stop(std::size_t) {
    ++depth_left_;
    return true;
  }
  bool parse_object_start() { return Enter(); }
  template <typename Iter>
  bool parse_object_item(picojson::input<Iter>& in, const std::string&) {
    return Count() && picojson::_parse(*this, in);  // the key, then its value
  }
  bool parse_object_stop() {
    ++depth_left_;
    return true;
  }

 private:
  struct Discard {
    void push_back(int) {}
  };

  bool Count() { return ++count_ <= limit_; }
  bool Enter() {
    if (depth_left_ == 0 || !Count()) return false;
    --depth_left_;
    return true;
  }

  std::size_t limit_;
  std::size_t count_ = 0;
  std::size_t depth_left_ = picojson::DEFAULT_MAX_DEPTHS;
};

}  // namespace

std::size_t CountJsonValues(const std::string& text, std::size_t limit) {
  CountingContext context(limit);
  // No error text: picojson's would copy the rest of the line, which may be
  // the whole text.
  picojson::_parse(context, text.begin(), text.end(), static_cast<std::string*>(nullptr));
  return context.count();
}

}  // namespace memgauge
