// What a dictionary keeps derived from its values: made once however many
// readers ask at the same time, made again once a key is added, and made
// by another asker when the first one's making fails.
#include <gtest/gtest.h>

#include <oneapi/tbb/blocked_range.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/base/parallel.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/value_type.h"

namespace {

using namespace qor::zo::engine;

// Tests a dictionary's derived value under concurrent askers, with a small form that records the
// dictionary's key bound. Both tests build an int64 dictionary and call AskAtOnce, which sends 16
// requests through DerivedOr and returns what each received, null where the making threw. Two
// atomics owned by the test link it to the making callback: one counts the makings, the other sets
// how many of them throw. The tests then compare pointers, so askers must share one object and not
// merely equal ones.
struct CountForm {
  static constexpr int kDerivedSlot = 0;
  std::uint64_t keys = 0;
};

// Asks for the form from 16 pool parts at once; each making takes long
// enough for every asker to arrive, and runs a parallel pass of its own
// while the other askers wait.
std::vector<std::shared_ptr<const CountForm>> AskAtOnce(const Dictionary& dictionary, std::atomic<int>& makes,
                                                       std::atomic<int>& failures_left) {
  std::vector<std::shared_ptr<const CountForm>> got(16);
  // Ints rather than bools, because vector<bool> packs its elements into shared words and parallel
  // writes to neighbouring entries would race.
  std::vector<int> failed(16, 0);
  qor::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, got.size(), 1),
                    [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i < range.end(); ++i) {
                        try {
                          got[i] = dictionary.Get()->DerivedOr<CountForm>([&] {
                            makes.fetch_add(1);
                            std::this_thread::sleep_for(std::chrono::milliseconds(30));
                            std::atomic<std::uint64_t> counted{0};
                            qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, 64, 1),
                                              [&](const oneapi::tbb::blocked_range<std::uint64_t>& keys) {
                                                counted.fetch_add(keys.size());
                                              });
                            // fetch_sub returns the value before the subtraction: starting from 1,
                            // the first making sees 1 and throws, the second sees 0 and succeeds.
                            // Starting from 0, none throws.
                            if (failures_left.fetch_sub(1) > 0) throw std::runtime_error("no form");
                            auto form = std::make_shared<CountForm>();
                            // A nested pass that missed or repeated a key leaves 0 here, which
                            // fails the key count checked by the first test.
                            form->keys = counted.load() == 64 ? dictionary.KeyBound() : 0;
                            return std::shared_ptr<const CountForm>(std::move(form));
                          });
                        } catch (const std::runtime_error&) {
                          failed[i] = 1;
                        }
                      }
                    });
  int failures = 0;
  for (const int f : failed) failures += f;
  EXPECT_LE(failures, 1) << "a failed making reaches its own caller only";
  return got;
}

TEST(DictionaryDerived, MadeOnceForAllAskersAtOnceAndAgainAfterAKeyIsAdded) {
  Dictionary dictionary(type_code::kInt64, nullptr);
  dictionary.Set(std::int64_t{7});
  std::atomic<int> makes{0};
  std::atomic<int> failures_left{0};
  const auto first = AskAtOnce(dictionary, makes, failures_left);
  EXPECT_EQ(makes.load(), 1);
  for (const auto& form : first) {
    ASSERT_EQ(form, first[0]);
    EXPECT_EQ(form->keys, 1u);
  }

  dictionary.Set(std::int64_t{8});
  const auto second = AskAtOnce(dictionary, makes, failures_left);
  EXPECT_EQ(makes.load(), 2);
  // first still owns the earlier form, so its address cannot be reused and different pointers
  // prove a new object.
  ASSERT_NE(second[0], first[0]);
  for (const auto& form : second) EXPECT_EQ(form, second[0]);
  EXPECT_EQ(second[0]->keys, 2u);
}

TEST(DictionaryDerived, AFailedMakingLeavesTheSlotToTheNextAsker) {
  Dictionary dictionary(type_code::kInt64, nullptr);
  dictionary.Set(std::int64_t{7});
  std::atomic<int> makes{0};
  std::atomic<int> failures_left{1};
  const auto got = AskAtOnce(dictionary, makes, failures_left);
  // One making that throws plus one that succeeds for the askers left.
  EXPECT_EQ(makes.load(), 2);
  const CountForm* made = nullptr;
  int answered = 0;
  for (const auto& form : got) {
    // The asker whose making threw never had its entry assigned.
    if (form == nullptr) continue;
    ++answered;
    if (made == nullptr) made = form.get();
    EXPECT_EQ(form.get(), made);
  }
  // 16 askers less the one that received the exception.
  EXPECT_EQ(answered, 15);
}

}  // namespace
