// The formula language of TVFCLib: seven formulas compiled once and executed
// 10^6 times over rows served by a host callback, in number mode 0 and in a
// decimal mode, beside a plain C++ function that computes the same value
// from the same row (doubles in mode 0; the library's Num* operations in the
// decimal mode, the limit of any formula over decimals; std::chrono for the
// date and snprintf with the grouping done by hand for the picture in both);
// compilations per second; and execution on 8 threads (a workspace each)
// against 1. Before the runs every formula's value is compared with the
// plain function's on the first rows.
//
// After the table it prints, per formula and mode, executions per second of
// the formula and of the plain function and their ratio, and the 8-thread
// throughput over the 1-thread one, with the usable core count.
//
// A second set ("Row/...") runs formulas over a row of two numbers, a name
// and three date texts: the formulas bench/fcl_python_peer.py also gives to
// Python's eval with a dict per row, and the era and two-digit-year
// formulas, whose time per call is printed beside CTOD of an eight-digit
// date (the era table and the century rule come from the settings file).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/run_times_reporter.h"
#include "fclib/fcl.h"
#include "fclib/number.h"

namespace {

constexpr int kRows = 1024;
constexpr int kExecutions = 1'000'000;
constexpr int kRepetitions = 5;

struct Row {
  double price;
  int32_t qty;
  double discount;
  uint8_t age;
  char code[4];
  char name[16];
  uint16_t id;
  double x;
  char d[12];     // a date text YYYY/MM/DD
  double amount;  // quarters, so that two decimals print it exactly
};

std::vector<Row> MakeRows() {
  std::vector<Row> rows(kRows);
  const char* names[] = {"Tanaka", "Suzuki", "Sato", "Ito"};
  for (int i = 0; i < kRows; ++i) {
    Row& r = rows[static_cast<std::size_t>(i)];
    r.price = 100.0 + (i % 97) * 0.25;
    r.qty = 1 + i % 13;
    r.discount = (i % 7) * 1.5;
    r.age = static_cast<uint8_t>(10 + i % 60);
    std::strcpy(r.code, i % 3 == 0 ? "JP" : "US");
    std::strcpy(r.name, names[i % 4]);
    r.id = static_cast<uint16_t>(i * 31);
    r.x = 1000.0 + i * 3.75;
    std::snprintf(r.d, sizeof r.d, "%04d/%02d/%02d", 1990 + i % 40, 1 + i % 12, 1 + i % 28);
    r.amount = (i % 2 == 0 ? 1 : -1) * (i * 1234.25 + 0.5);
  }
  return rows;
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = MakeRows();
  return rows;
}

template <typename T>
uint16_t Put(void* datum, uint16_t* kind, uint16_t type, uint16_t representation, T value) {
  std::memcpy(datum, &value, sizeof value);
  *kind = static_cast<uint16_t>(representation << 8 | type);
  return 0;
}

// The host: type queries from the names, fetches from the current row.
uint16_t Callback(void* context, const char* name, void* datum, uint16_t* kind) {
  const Row* row = static_cast<const Row*>(context);
  const bool query = datum == nullptr;
  auto text = [&](const char* value, uint16_t type) -> uint16_t {
    if (!query) std::strcpy(static_cast<char*>(datum), value);
    *kind = type;
    return 0;
  };
  auto number = [&](auto value, uint16_t representation) -> uint16_t {
    if (query) {
      *kind = FCL_NUMBER;
      return 0;
    }
    return Put(datum, kind, FCL_NUMBER, representation, value);
  };
  // The names resolved as a host's field index would: by their first
  // letter, then one comparison.
  auto is = [name](const char* field) { return std::strcmp(name + 1, field + 1) == 0; };
  switch (name[0]) {
    case 'p': if (is("price")) return number(row->price, 0x80); break;
    case 'q': if (is("qty")) return number(row->qty, 0xC0); break;
    case 'd':
      if (name[1] == '\0') return text(row->d, FCL_STRING);
      if (is("discount")) return number(row->discount, 0x80);
      break;
    case 'a':
      if (is("age")) return number(row->age, 0x10);
      if (is("amount")) return number(row->amount, 0x80);
      break;
    case 'i': if (is("id")) return number(row->id, 0x20); break;
    case 'x': if (name[1] == '\0') return number(row->x, 0x80); break;
    case 'c': if (is("code")) return text(row->code, FCL_STRING); break;
    case 'n': if (is("name")) return text(row->name, FCL_STRING); break;
    default: break;
  }
  return 1;
}

const char* const kFormulas[] = {
    "[price] * [qty] - [discount]",
    "[age] >= 18 AND [code] = \"JP\"",
    "LEFT([name], 3) + STR([id])",
    "ROUND([x] * 1.08, 2)",
    "IF([qty] > 10, [price] * 0.9, [price])",
    "ADATE(CTOD([d]), 30)",
    "FORMAT([amount], \"ZZZ,ZZ9.99\")",
};
const char* const kShortNames[] = {"price*qty-discount", "age>=18 AND code", "LEFT+STR", "ROUND(x*1.08,2)",
                                   "IF(qty>10,..)",      "ADATE(CTOD(d),30)", "FORMAT(amount)"};
constexpr int kFormulaCount = sizeof kFormulas / sizeof kFormulas[0];

// ADATE(CTOD(d), 30) through the standard calendar.
void PlainDate(const Row& r, unsigned char* out) {
  using namespace std::chrono;
  int y = 0;
  unsigned m = 0, d = 0;
  std::sscanf(r.d, "%d/%u/%u", &y, &m, &d);
  const year_month_day later{sys_days{year{y} / month{m} / day{d}} + days{30}};
  out[0] = FCL_DATE;
  std::snprintf(reinterpret_cast<char*>(out + 1), FCL_VALUE_MAX - 1, "%04d%02u%02u", static_cast<int>(later.year()),
                static_cast<unsigned>(later.month()), static_cast<unsigned>(later.day()));
}

// FORMAT(amount, "ZZZ,ZZ9.99"): two decimals, groups of three, a floating
// minus, right-aligned in the picture's ten places.
void PlainPicture(const Row& r, unsigned char* out) {
  char digits[64];
  const int n = std::snprintf(digits, sizeof digits, "%.2f", std::fabs(r.amount));
  char grouped[64];
  int k = 0;
  if (r.amount < 0) grouped[k++] = '-';
  const int integer = n - 3;
  for (int i = 0; i < integer; ++i) {
    if (i > 0 && (integer - i) % 3 == 0) grouped[k++] = ',';
    grouped[k++] = digits[i];
  }
  for (int i = integer; i < n; ++i) grouped[k++] = digits[i];
  grouped[k] = '\0';
  out[0] = FCL_STRING;
  std::snprintf(reinterpret_cast<char*>(out + 1), FCL_VALUE_MAX - 1, "%10s", grouped);
}

// Plain functions: the same value from the same row, written as a value of
// the formula's result (type byte and payload).
void PlainDouble(int formula, const Row& r, unsigned char* out) {
  switch (formula) {
    case 0: {
      out[0] = FCL_NUMBER;
      const double v = r.price * r.qty - r.discount;
      std::memcpy(out + 1, &v, sizeof v);
      return;
    }
    case 1:
      out[0] = FCL_LOGICAL;
      out[1] = r.age >= 18 && std::strcmp(r.code, "JP") == 0;
      return;
    case 2:
      out[0] = FCL_STRING;
      std::snprintf(reinterpret_cast<char*>(out + 1), FCL_VALUE_MAX - 1, "%.3s%f", r.name, static_cast<double>(r.id));
      return;
    case 4: {
      out[0] = FCL_NUMBER;
      const double v = r.qty > 10 ? r.price * 0.9 : r.price;
      std::memcpy(out + 1, &v, sizeof v);
      return;
    }
    case 5: PlainDate(r, out); return;
    case 6: PlainPicture(r, out); return;
    default: {
      out[0] = FCL_NUMBER;
      const double y = r.x * 1.08;
      const double v = y >= 0 ? std::floor(y * std::pow(10.0, -2) + 0.5) * std::pow(10.0, 2)
                              : std::ceil(y * std::pow(10.0, -2) - 0.5) * std::pow(10.0, 2);
      std::memcpy(out + 1, &v, sizeof v);
      return;
    }
  }
}

void PlainDecimal(int formula, const Row& r, unsigned char* out) {
  NUMBER a, b;
  char* text = reinterpret_cast<char*>(out + 1);
  switch (formula) {
    case 0:
      NumFromDbl(&a, r.price);
      NumFromInt(&b, r.qty);
      NumMul(&a, &b);
      NumFromDbl(&b, r.discount);
      NumSub(&a, &b);
      out[0] = FCL_NUMBER;
      NumToStr(&a, text, 1, -1);
      return;
    case 1:
      NumFromInt(&a, r.age);
      NumFromInt(&b, 18);
      out[0] = FCL_LOGICAL;
      out[1] = NumComp(&a, &b) >= 0 && std::strcmp(r.code, "JP") == 0;
      return;
    case 2: {
      out[0] = FCL_STRING;
      std::memcpy(text, r.name, 3);
      text[3] = '\0';
      NumFromInt(&a, r.id);
      NumToStr(&a, text + std::strlen(text), 0, -1);
      return;
    }
    case 4:
      NumFromDbl(&a, r.price);
      if (r.qty > 10) {
        NumFromStr(&b, "0.9");
        NumMul(&a, &b);
      }
      out[0] = FCL_NUMBER;
      NumToStr(&a, text, 1, -1);
      return;
    case 5: PlainDate(r, out); return;
    case 6: PlainPicture(r, out); return;
    default: {
      NumFromDbl(&a, r.x);
      NumFromStr(&b, "1.08");
      NumMul(&a, &b);
      NumFromStr(&b, "50");
      NumAdd(&a, &b);
      NumFromStr(&b, "100");
      NumDiv(&a, &b);
      NumInt(&a);
      NumMul(&a, &b);
      out[0] = FCL_NUMBER;
      NumToStr(&a, text, 1, -1);
      return;
    }
  }
}


// The row of the Python peer and the date formulas.
struct PeerRow {
  double a;
  double b;
  char s[16];
  char d8[12];  // YYYYMMDD
  char d6[8];   // YYMMDD
};

std::vector<PeerRow> MakePeerRows() {
  std::vector<PeerRow> rows(kRows);
  const char* names[] = {"Tanaka", "Suzuki", "Sato", "Ito"};
  for (int i = 0; i < kRows; ++i) {
    PeerRow& r = rows[static_cast<std::size_t>(i)];
    // The same values as bench/fcl_python_peer.py builds.
    r.a = (i % 200) * 0.75 - 20.0;
    r.b = 50.0 + (i * 7 % 120) * 0.5;
    std::snprintf(r.s, sizeof r.s, "%s", names[i % 4]);
    std::snprintf(r.d8, sizeof r.d8, "%04d%02d%02d", 1990 + i % 40, 1 + i % 12, 1 + i % 28);
    std::snprintf(r.d6, sizeof r.d6, "%02d%02d%02d", (1990 + i % 40) % 100, 1 + i % 12, 1 + i % 28);
  }
  return rows;
}

const std::vector<PeerRow>& PeerRows() {
  static const std::vector<PeerRow> rows = MakePeerRows();
  return rows;
}

uint16_t PeerCallback(void* context, const char* name, void* datum, uint16_t* kind) {
  const PeerRow* row = static_cast<const PeerRow*>(context);
  const char* text = nullptr;
  if (name[0] == 'a' && name[1] == '\0') {
    if (datum != nullptr) std::memcpy(datum, &row->a, sizeof row->a);
    *kind = 0x80 << 8 | FCL_NUMBER;
    return 0;
  }
  if (name[0] == 'b' && name[1] == '\0') {
    if (datum != nullptr) std::memcpy(datum, &row->b, sizeof row->b);
    *kind = 0x80 << 8 | FCL_NUMBER;
    return 0;
  }
  if (name[0] == 's' && name[1] == '\0') text = row->s;
  if (name[0] == 'd' && name[1] == '8' && name[2] == '\0') text = row->d8;
  if (name[0] == 'd' && name[1] == '6' && name[2] == '\0') text = row->d6;
  if (text == nullptr) return 1;
  if (datum != nullptr) std::strcpy(static_cast<char*>(datum), text);
  *kind = FCL_STRING;
  return 0;
}

// The first four are the Python peer's (same order and short names there).
const char* const kPeerFormulas[] = {
    "[a] * 1.08 + [b]",
    "IF([a] > [b], [a] - [b], ROUND([b] / 3, -2))",
    "[a] >= 10 AND [b] < 100 OR [a] = [b]",
    "LEFT([s], 3) + STR([a])",
    "SEI2WA([d8])",
    "CTOD([d6])",
    "CTOD([d8])",
};
const char* const kPeerNames[] = {"a*1.08+b", "IF(a>b,..)", "AND/OR", "LEFT+STR", "SEI2WA(d8)", "CTOD(d6)", "CTOD(d8)"};
constexpr int kPeerCount = sizeof kPeerFormulas / sizeof kPeerFormulas[0];
constexpr int kPythonCount = 4;

std::string PeerName(int formula, int mode) {
  return std::string("Row/") + kPeerNames[formula] + (mode == 0 ? "/mode0" : "/decimal");
}

void BM_Row(benchmark::State& state, int formula, int /*mode*/) {
  std::vector<unsigned char> code(FCL_CODE_MAX);
  uint16_t length = 0;
  FCLHANDLE ws = FCLCREATEHANDLE();
  PeerRow first = PeerRows()[0];
  if (FCLCOMPILE2(PeerCallback, &first, kPeerFormulas[formula], code.data(), &length, ws) != 0) {
    state.SkipWithError("compile failed");
  }
  unsigned char result[FCL_VALUE_MAX];
  const std::vector<PeerRow>& rows = PeerRows();
  std::size_t i = 0;
  uint16_t failed = 0;
  for (auto _ : state) {
    failed |= FCLEXECUTE2(PeerCallback, const_cast<PeerRow*>(&rows[i % kRows]), code.data(), result, ws);
    benchmark::DoNotOptimize(result);
    ++i;
  }
  FCLRELEASEHANDLE(ws);
  if (failed != 0) state.SkipWithError("execution failed");
  state.SetItemsProcessed(state.iterations());
}

std::vector<unsigned char> CompileOnce(int formula) {
  std::vector<unsigned char> code(FCL_CODE_MAX);
  uint16_t length = 0;
  Row row = Rows()[0];
  FCLHANDLE ws = FCLCREATEHANDLE();
  const uint16_t st = FCLCOMPILE2(Callback, &row, kFormulas[formula], code.data(), &length, ws);
  FCLRELEASEHANDLE(ws);
  if (st != 0) std::fprintf(stderr, "compile %s: %u\n", kFormulas[formula], st);
  return code;
}

void BM_Execute(benchmark::State& state, int formula, int /*mode*/) {
  const std::vector<unsigned char> code = CompileOnce(formula);
  FCLHANDLE ws = FCLCREATEHANDLE();
  unsigned char result[FCL_VALUE_MAX];
  const std::vector<Row>& rows = Rows();
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 131;
  uint16_t failed = 0;
  for (auto _ : state) {
    Row row = rows[i % kRows];
    failed |= FCLEXECUTE2(Callback, &row, code.data(), result, ws);
    benchmark::DoNotOptimize(result);
    ++i;
  }
  FCLRELEASEHANDLE(ws);
  if (failed != 0) state.SkipWithError("execution failed");
  state.SetItemsProcessed(state.iterations());
}

void BM_Plain(benchmark::State& state, int formula, int mode) {
  const std::vector<Row>& rows = Rows();
  unsigned char result[FCL_VALUE_MAX];
  std::size_t i = 0;
  for (auto _ : state) {
    const Row row = rows[i % kRows];
    if (mode == 0) {
      PlainDouble(formula, row, result);
    } else {
      PlainDecimal(formula, row, result);
    }
    benchmark::DoNotOptimize(result);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Compile(benchmark::State& state, int formula, int /*mode*/) {
  FCLHANDLE ws = FCLCREATEHANDLE();
  unsigned char code[FCL_CODE_MAX];
  uint16_t length = 0;
  Row row = Rows()[0];
  for (auto _ : state) {
    benchmark::DoNotOptimize(FCLCOMPILE2(Callback, &row, kFormulas[formula], code, &length, ws));
    benchmark::DoNotOptimize(code);
  }
  FCLRELEASEHANDLE(ws);
  state.SetItemsProcessed(state.iterations());
}

std::string Name(const char* kind, int formula, int mode) {
  return std::string(kind) + "/" + kShortNames[formula] + (mode == 0 ? "/mode0" : "/decimal");
}

// The number mode is set before a benchmark's threads start.
void ModeZero(const benchmark::State&) { FCLSETMODE(0); }
void DecimalMode(const benchmark::State&) { FCLSETMODE(1); }

void Register() {
  for (int mode : {0, 1}) {
    void (*setup)(const benchmark::State&) = mode == 0 ? ModeZero : DecimalMode;
    for (int f = 0; f < kFormulaCount; ++f) {
      benchmark::RegisterBenchmark(Name("Execute", f, mode).c_str(), BM_Execute, f, mode)
          ->Setup(setup)
          ->Iterations(kExecutions)
          ->Repetitions(kRepetitions)
          ->UseRealTime();
      benchmark::RegisterBenchmark(Name("Plain", f, mode).c_str(), BM_Plain, f, mode)
          ->Iterations(kExecutions)
          ->Repetitions(kRepetitions)
          ->UseRealTime();
      benchmark::RegisterBenchmark(Name("Compile", f, mode).c_str(), BM_Compile, f, mode)
          ->Setup(setup)
          ->Repetitions(kRepetitions)
          ->UseRealTime();
      benchmark::RegisterBenchmark(Name("Threads", f, mode).c_str(), BM_Execute, f, mode)
          ->Setup(setup)
          ->Iterations(kExecutions / 4)
          ->Repetitions(kRepetitions)
          ->Threads(1)
          ->Threads(8)
          ->UseRealTime();
    }
    for (int f = 0; f < kPeerCount; ++f) {
      benchmark::RegisterBenchmark(PeerName(f, mode).c_str(), BM_Row, f, mode)
          ->Setup(setup)
          ->Repetitions(kRepetitions)
          ->UseRealTime();
    }
  }
}

// Keeps per benchmark and thread count the median items per second and
// the repetitions' coefficient of variation.
class FormulaReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Aggregate) continue;
      const std::string key = run.run_name.function_name + "#" + std::to_string(run.threads);
      const auto it = run.counters.find("items_per_second");
      if (run.aggregate_name == "median" && it != run.counters.end()) rate_[key] = it->second;
      if (run.aggregate_name == "cv" && it != run.counters.end()) cv_[key] = it->second * 100;
    }
  }

  void PrintPairs() const {
    std::printf("\nFormulas, %d usable cores, %d repetitions (median; spread as coefficient of variation):\n",
                tv_bench::UsableCores(), kRepetitions);
    std::printf("%-34s %14s %14s %8s %14s %9s\n", "formula / mode", "formula /s", "plain /s", "ratio", "compiles /s",
                "8t vs 1t");
    for (int mode : {0, 1}) {
      for (int f = 0; f < kFormulaCount; ++f) {
        const double exec = Rate(Name("Execute", f, mode), 1), plain = Rate(Name("Plain", f, mode), 1);
        const double t1 = Rate(Name("Threads", f, mode), 1), t8 = Rate(Name("Threads", f, mode), 8);
        std::printf("%-34s %14.0f %14.0f %8.2f %14.0f %9.2f   (cv %.1f%% / %.1f%% / %.1f%%)\n",
                    (std::string(kShortNames[f]) + (mode == 0 ? " mode 0" : " decimal")).c_str(), exec, plain,
                    plain > 0 ? exec / plain : 0.0, Rate(Name("Compile", f, mode), 1), t1 > 0 ? t8 / t1 : 0.0,
                    Cv(Name("Execute", f, mode), 1), Cv(Name("Plain", f, mode), 1), Cv(Name("Threads", f, mode), 8));
      }
    }
    std::printf("\nRow formulas (ns per execution, median; the date formulas also over CTOD(d8)):\n");
    for (int mode : {0, 1}) {
      const double base = Rate(PeerName(kPeerCount - 1, mode), 1);
      for (int f = 0; f < kPeerCount; ++f) {
        const double rate = Rate(PeerName(f, mode), 1);
        if (rate <= 0) continue;
        std::printf("%-34s %10.1f ns", (std::string(kPeerNames[f]) + (mode == 0 ? " mode 0" : " decimal")).c_str(),
                    1e9 / rate);
        if (f >= kPythonCount && base > 0) std::printf("   %6.2f x CTOD(d8)", base / rate);
        std::printf("   (cv %.1f%%)\n", Cv(PeerName(f, mode), 1));
      }
    }
  }

 private:
  double Rate(const std::string& name, int threads) const {
    const auto it = rate_.find(name + "#" + std::to_string(threads));
    return it == rate_.end() ? 0.0 : it->second;
  }
  double Cv(const std::string& name, int threads) const {
    const auto it = cv_.find(name + "#" + std::to_string(threads));
    return it == cv_.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> rate_, cv_;
};

}  // namespace

// The value of a formula and of its plain function on the first rows.
bool SameValue(const unsigned char* a, const unsigned char* b) {
  if (a[0] != b[0]) return false;
  if (a[0] == FCL_NUMBER && FCLMODE() == 0) return std::memcmp(a + 1, b + 1, sizeof(double)) == 0;
  if (a[0] == FCL_LOGICAL) return a[1] == b[1];
  return std::strcmp(reinterpret_cast<const char*>(a + 1), reinterpret_cast<const char*>(b + 1)) == 0;
}

void CheckValues() {
  for (int mode : {0, 1}) {
    FCLSETMODE(mode);
    for (int f = 0; f < kFormulaCount; ++f) {
      const std::vector<unsigned char> code = CompileOnce(f);
      FCLHANDLE ws = FCLCREATEHANDLE();
      for (int i = 0; i < 64; ++i) {
        Row row = Rows()[static_cast<std::size_t>(i)];
        unsigned char formula[FCL_VALUE_MAX] = {}, plain[FCL_VALUE_MAX] = {};
        FCLEXECUTE2(Callback, &row, code.data(), formula, ws);
        (mode == 0 ? PlainDouble : PlainDecimal)(f, row, plain);
        if (!SameValue(formula, plain)) {
          std::fprintf(stderr, "value differs: %s mode %d row %d\n", kFormulas[f], mode, i);
          break;
        }
      }
      FCLRELEASEHANDLE(ws);
    }
  }
  FCLSETMODE(0);
}

int main(int argc, char** argv) {
  CheckValues();
  Register();
  return tv_bench::RunAndPrintPairs<FormulaReporter>(argc, argv);
}
