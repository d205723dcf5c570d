#pragma once
// The two plainest views: they keep the rows of one sub-relation (row ids
// are the sub-relation's) and store no values.
//
// ProjectedRelation shows the sub-relation's columns in the order of a
// column map (entry c is the sub column of view column c; repeats allowed).
// It takes over the sub-relation's bitmap object at construction: a later
// change inside that object is seen, a later replacement is not.
//
// SelectedRelation shows all columns and the rows set in its bitmap, which
// references made from it share.
//
// Neither checks column ids against the map or the sub-relation.
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"
#include "engine/storage/nested_relation.h"

namespace qor::zo::engine {

class ProjectedRelation : public NestedRelation {
 public:
  ProjectedRelation(const std::shared_ptr<const Relation>& relation, qor::vector<std::uint16_t> columns);

  std::uint64_t GetNumAllocatedRows() const override;
  std::uint16_t GetNumColumns() const override { return static_cast<std::uint16_t>(columns_.size()); }
  std::unique_ptr<NestedRelation> MakeReferenceImpl() const override;
  bool KeepsRows() const override { return true; }
  std::pair<const std::uint64_t*, ScanType> Translate(std::uint16_t column, std::uint64_t count,
                                                      const std::uint64_t* rows, ScanType scan,
                                                      std::shared_ptr<const Relation>* out_relation,
                                                      std::uint16_t* out_column, std::uint64_t* buffer) const override;
  void Translate(std::uint16_t column, std::uint64_t row, std::shared_ptr<const Relation>* out_relation,
                 std::uint16_t* out_column, std::uint64_t* out_row) const override;

 private:
  std::shared_ptr<const Relation> relation_;
  qor::vector<std::uint16_t> columns_;
};

class SelectedRelation : public NestedRelation {
 public:
  SelectedRelation(const std::shared_ptr<const Relation>& relation, ResultBitmap bitmap);

  std::uint64_t GetNumAllocatedRows() const override;
  std::uint16_t GetNumColumns() const override;
  std::unique_ptr<NestedRelation> MakeReferenceImpl() const override;
  bool KeepsRows() const override { return true; }
  std::pair<const std::uint64_t*, ScanType> Translate(std::uint16_t column, std::uint64_t count,
                                                      const std::uint64_t* rows, ScanType scan,
                                                      std::shared_ptr<const Relation>* out_relation,
                                                      std::uint16_t* out_column, std::uint64_t* buffer) const override;
  void Translate(std::uint16_t column, std::uint64_t row, std::shared_ptr<const Relation>* out_relation,
                 std::uint16_t* out_column, std::uint64_t* out_row) const override;

 private:
  std::shared_ptr<const Relation> relation_;
};

}  // namespace qor::zo::engine
