#pragma once
// Partitioners: the rule by which a data node that ships the rows of a local
// relation decides, row by row, which data node receives each row.
//
//   kind 0 CopyAll  every row to every node (targets all equal the count)
//   kind 1 HashKey  the node chosen by a hash of the row's key values
//   kind 2 Gather   every row to one node
//
// Partitioner is the value wrapper that the engine passes around, compares,
// names and persists. A partitioner is fixed once built; copies are deep.
// CreateParameter runs once per relation and node count; ComputeTargets may
// then run on several threads at once with that parameter.
//
// Persistent form, little-endian, no padding: i32 kind, then the payload:
// nothing (CopyAll), u64 n and n u16 key column indices (HashKey), u64
// target index (Gather). A stored kind other than 0 to 2 is refused.
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"

namespace qor::zo {
class Stream;
}

namespace qor::zo::engine {

class Relation;
class Dictionary;

// The per-relation input of ComputeTargets.
struct PartitionParameter {
  PartitionParameter(std::uint64_t num_data_nodes, const Relation* relation) noexcept
      : num_data_nodes_(num_data_nodes), relation_(relation) {}
  virtual ~PartitionParameter();
  std::uint64_t num_data_nodes_;
  const Relation* relation_;  // not owned
};

// Per key column, in key order: the relation's column object (of the class
// the relation's kind names; not owned) and its dictionary.
struct HashKeyPartitionParameter : PartitionParameter {
  using PartitionParameter::PartitionParameter;
  qor::vector<const void*> columns_;
  qor::vector<std::shared_ptr<Dictionary>> dictionaries_;
};

class BasePartitioner {
 public:
  virtual ~BasePartitioner();
  virtual int GetKind() const = 0;
  // One target (a data-node index) per row id; a row id of all ones is a
  // null row.
  virtual void ComputeTargets(const PartitionParameter& parameter, std::uint64_t count, const std::uint64_t* row_ids,
                              std::uint64_t* targets) const = 0;
  virtual std::unique_ptr<PartitionParameter> CreateParameter(std::uint64_t num_data_nodes,
                                                              const Relation* relation) const;
  virtual std::unique_ptr<BasePartitioner> Clone() const = 0;
  // other is of the same kind.
  virtual bool Equals(const BasePartitioner& other) const = 0;
};

class CopyAllPartitioner final : public BasePartitioner {
 public:
  int GetKind() const override { return 0; }
  void ComputeTargets(const PartitionParameter& parameter, std::uint64_t count, const std::uint64_t* row_ids,
                      std::uint64_t* targets) const override;
  std::unique_ptr<BasePartitioner> Clone() const override;
  bool Equals(const BasePartitioner&) const override { return true; }
};

// Rows with equal key values go to one node whichever node ships them: the
// target hashes the values, never node ids.
class HashKeyPartitioner final : public BasePartitioner {
 public:
  // Takes the list over, leaving key_columns empty.
  explicit HashKeyPartitioner(qor::vector<std::uint16_t>&& key_columns) noexcept;
  HashKeyPartitioner(HashKeyPartitioner&& other) noexcept;

  int GetKind() const override { return 1; }
  // FNV-1a over the key values, one mixing step per key column (a null
  // value hashes as 0), then the remainder by the node count.
  void ComputeTargets(const PartitionParameter& parameter, std::uint64_t count, const std::uint64_t* row_ids,
                      std::uint64_t* targets) const override;
  // Looks up the key columns' column objects and dictionaries; every key
  // column must be a column of the relation, and the node count above 0.
  std::unique_ptr<PartitionParameter> CreateParameter(std::uint64_t num_data_nodes,
                                                      const Relation* relation) const override;
  std::unique_ptr<BasePartitioner> Clone() const override;
  bool Equals(const BasePartitioner& other) const override;

  const qor::vector<std::uint16_t>& KeyColumns() const noexcept { return key_columns_; }

 private:
  qor::vector<std::uint16_t> key_columns_;
};

class GatherPartitioner final : public BasePartitioner {
 public:
  explicit GatherPartitioner(std::uint64_t target_index) noexcept : target_index_(target_index) {}
  int GetKind() const override { return 2; }
  void ComputeTargets(const PartitionParameter& parameter, std::uint64_t count, const std::uint64_t* row_ids,
                      std::uint64_t* targets) const override;
  std::unique_ptr<BasePartitioner> Clone() const override;
  bool Equals(const BasePartitioner& other) const override;
  std::uint64_t TargetIndex() const noexcept { return target_index_; }

 private:
  std::uint64_t target_index_;
};

class Partitioner {
 public:
  Partitioner() noexcept = default;
  Partitioner(const Partitioner& other);
  Partitioner(Partitioner&& other) noexcept = default;
  Partitioner& operator=(const Partitioner& other);
  Partitioner& operator=(Partitioner&& other) noexcept = default;
  Partitioner(const CopyAllPartitioner& partitioner);
  Partitioner(HashKeyPartitioner&& partitioner);
  Partitioner(const GatherPartitioner& partitioner);
  ~Partitioner();

  bool Empty() const noexcept { return partitioner_ == nullptr; }
  // The following four need a held partitioner.
  int GetKind() const;
  const char* GetKindName() const;
  std::unique_ptr<PartitionParameter> CreateParameter(std::uint64_t num_data_nodes, const Relation* relation) const;
  void ComputeTargets(const PartitionParameter& parameter, std::uint64_t count, const std::uint64_t* row_ids,
                      std::uint64_t* targets) const;
  const BasePartitioner* Get() const noexcept { return partitioner_.get(); }

  // Two empty wrappers are equal; otherwise equal kinds and Equals.
  bool operator==(const Partitioner& other) const;
  bool operator!=(const Partitioner& other) const { return !(*this == other); }

  // An empty wrapper raises 0x9005FFFF "saved ptr is null.".
  void Save(Stream* stream) const;
  static Partitioner Load(Stream* stream);

 private:
  std::unique_ptr<BasePartitioner> partitioner_;
};

}  // namespace qor::zo::engine
