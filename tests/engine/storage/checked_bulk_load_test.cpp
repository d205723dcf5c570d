// CheckedBulkLoad: with a check that passes, the keys and the dictionary
// are those of the plain load; a check that throws at any of its runs ends
// the load with its error, and the table is left whole (the sanitizers see
// its release), for values that ascend, repeat or come in disorder, as
// integers and as texts, on one and on four threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/checked_bulk_load.h"
#include "support/exception/exception.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace tv_test {
namespace {

constexpr std::uint64_t kValues = 100000;

struct Shape {
  const char* what;
  std::uint64_t (*value)(std::uint64_t i);
};

const Shape kShapes[] = {
    {"ascending", [](std::uint64_t i) { return i; }},
    {"a hundred values repeated", [](std::uint64_t i) { return i % 100; }},
    {"distinct, in disorder", [](std::uint64_t i) { return i * 7919 % kValues; }},
};

// The load of one column of type (1 or 0) with the shape's values; check
// null: the plain load.
std::vector<std::uint64_t> Load(int type, const Shape& shape, std::uint32_t threads,
                                const std::function<void()>* check) {
  auto table = MakeTable({{type}});
  std::vector<String> texts;
  texts.reserve(kValues);
  std::vector<std::uint64_t> slots(kValues), keys(kValues);
  for (std::uint64_t i = 0; i < kValues; ++i) {
    if (type == 0) {
      const std::string text = "v" + std::to_string(100000 + shape.value(i));
      texts.emplace_back(text.c_str());
      slots[i] = reinterpret_cast<std::uintptr_t>(&texts.back());
    } else {
      slots[i] = shape.value(i);
    }
  }
  const auto load = [&](auto tag) {
    using T = decltype(tag);
    if (check == nullptr) {
      table->BulkLoad<T>(0, kValues, slots.data(), nullptr, static_cast<std::int32_t>(threads), keys.data());
    } else {
      CheckedBulkLoad<T>(*table, 0, kValues, slots.data(), nullptr, static_cast<std::int32_t>(threads), keys.data(),
                         *check);
    }
  };
  if (type == 0) {
    load(String());
  } else {
    load(std::int64_t{0});
  }
  keys.push_back(table->GetNumKeys(0));
  return keys;
}

TEST(CheckedBulkLoad, AThrowingCheckEndsTheLoadAndLeavesTheTableWhole) {
  for (const int type : {1, 0}) {
    for (const Shape& shape : kShapes) {
      for (const std::uint32_t threads : {1u, 4u}) {
        SCOPED_TRACE(std::string(shape.what) + (type == 0 ? ", texts, " : ", integers, ") + std::to_string(threads) +
                     " threads");
        std::atomic<int> calls{0};
        const std::function<void()> count = [&calls] { ++calls; };
        EXPECT_EQ(Load(type, shape, threads, &count), Load(type, shape, threads, nullptr));
        ASSERT_GT(calls.load(), 0);
        for (const int at : {1, (calls.load() + 1) / 2, calls.load()}) {
          std::atomic<int> seen{0};
          const std::function<void()> stop = [&seen, at] {
            if (++seen >= at) throw qor::zo::Exception(static_cast<int>(0xA00A4001u), "canceled.");
          };
          const auto error = Catch([&] { Load(type, shape, threads, &stop); });
          ASSERT_TRUE(error.raised) << "stopped at check " << at << " of " << calls.load();
          EXPECT_EQ(static_cast<std::uint32_t>(error.code), 0xA00A4001u);
          EXPECT_EQ(error.text.rfind("canceled.@", 0), 0u) << error.text;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tv_test
