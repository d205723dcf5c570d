#pragma once
// An in-memory relation for catalogue and base-class tests: a row count, an
// optional visible-row bitmap and a tag that tells instances apart. Column
// queries answer fixed values; MakeReference shares the bitmap. It reports
// kind 4, which names no relation class, so a reader that dispatches on the
// kind refuses it instead of reading it as another class.
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "engine/storage/relation.h"

namespace tv_test {

class FakeRelation : public qor::zo::engine::Relation {
 public:
  explicit FakeRelation(std::uint64_t rows = 0, int tag = 0, std::atomic<int>* destroyed = nullptr)
      : rows_(rows), tag_(tag), destroyed_(destroyed) {}
  ~FakeRelation() override {
    if (destroyed_ != nullptr) destroyed_->fetch_add(1);
  }

  int Tag() const { return tag_; }

  std::int32_t GetKind() const override { return 4; }
  std::uint64_t GetNumAllocatedRows() const override { return rows_; }
  std::uint16_t GetNumColumns() const override { return 1; }
  std::int32_t GetDataType(std::uint16_t) const override { return 1; }
  std::uint64_t GetNumKeys(std::uint16_t) const override { return 0; }
  bool HasNotNull(std::uint16_t) const override { return false; }
  bool HasUnique(std::uint16_t) const override { return false; }
  std::int32_t Precision(std::uint16_t) const override { return 0; }
  std::int32_t Scale(std::uint16_t) const override { return 0; }
  qor::zo::engine::ResultBitmap GetResultBitmap() const override { return std::atomic_load(&bitmap_); }
  void SetResultBitmap(qor::zo::engine::ResultBitmap bitmap) override {
    if (bitmap) bitmap = std::make_shared<const qor::zo::BaseDynamicBitmap>(*bitmap);
    std::atomic_store(&bitmap_, std::move(bitmap));
  }
  void ReferResultBitmap(qor::zo::engine::ResultBitmap bitmap) override { std::atomic_store(&bitmap_, std::move(bitmap)); }
  bool HasNullValue(std::uint16_t) const override { return true; }
  std::shared_ptr<qor::zo::engine::Relation> MakeReference() const override {
    auto copy = std::make_shared<FakeRelation>(rows_, tag_);
    copy->ReferResultBitmap(GetResultBitmap());
    return copy;
  }

 private:
  std::uint64_t rows_;
  int tag_;
  std::atomic<int>* destroyed_;
  qor::zo::engine::ResultBitmap bitmap_;
};

}  // namespace tv_test
