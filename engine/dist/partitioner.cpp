/*
 * Moves partitioners between three forms: the polymorphic object that holds a rule, the
 * Partitioner wrapper that owns one, and the byte stream. The number from GetKind ties them
 * together, since it indexes the name table, the payload writers and the payload readers. Saving
 * goes from the wrapper to the kind and then to the writer for that kind, and loading takes the
 * same path back. Copying a wrapper goes through Clone, so two wrappers do not share a rule. The
 * key hashing itself is not done here, only the construction, comparison and storage of its key
 * list.
 */
#include "engine/dist/partitioner.h"

#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

// Indexed by kind, like kSavers and kLoaders below; the order in all three must match the numbers
// that the GetKind overrides return.
constexpr const char* kKindNames[3] = {"CopyAll", "HashKey", "Gather"};
constexpr const char kLoadKindName[] = "qor::zo::engine::detail::<unnamed>::Load::operator()";

void Fill(std::uint64_t count, std::uint64_t value, std::uint64_t* targets) {
  for (std::uint64_t i = 0; i < count; ++i) targets[i] = value;
}

// --- persistent payloads by kind -------------------------------------------

void SaveNothing(const BasePartitioner&, Stream*) {}
// The unchecked downcast holds because Save picks the writer by the kind of the same object that
// it passes in.
void SaveKeys(const BasePartitioner& p, Stream* stream) {
  serialization::Save(static_cast<const HashKeyPartitioner&>(p).KeyColumns(), stream);
}
void SaveTarget(const BasePartitioner& p, Stream* stream) {
  serialization::Save(static_cast<const GatherPartitioner&>(p).TargetIndex(), stream);
}
using SaveFn = void (*)(const BasePartitioner&, Stream*);
constexpr SaveFn kSavers[3] = {&SaveNothing, &SaveKeys, &SaveTarget};

std::unique_ptr<BasePartitioner> LoadCopyAll(Stream*) { return std::make_unique<CopyAllPartitioner>(); }
std::unique_ptr<BasePartitioner> LoadHashKey(Stream* stream) {
  try {
    qor::vector<std::uint16_t> keys = serialization::Load<qor::vector<std::uint16_t>>(stream);
    return std::make_unique<HashKeyPartitioner>(std::move(keys));
  } catch (...) {
    RethrowWithTrail(kLoadKindName);
  }
}
std::unique_ptr<BasePartitioner> LoadGather(Stream* stream) {
  try {
    return std::make_unique<GatherPartitioner>(serialization::Load<std::uint64_t>(stream));
  } catch (...) {
    RethrowWithTrail(kLoadKindName);
  }
}
using LoadFn = std::unique_ptr<BasePartitioner> (*)(Stream*);
// The index comes from stored data, so Load tests its range before it reads this table.
constexpr LoadFn kLoaders[3] = {&LoadCopyAll, &LoadHashKey, &LoadGather};

}  // namespace

PartitionParameter::~PartitionParameter() = default;
BasePartitioner::~BasePartitioner() = default;

// Serves the kinds that need no per-column data; HashKeyPartitioner overrides it and returns the
// derived parameter that its ComputeTargets casts to.
std::unique_ptr<PartitionParameter> BasePartitioner::CreateParameter(std::uint64_t num_data_nodes,
                                                                     const Relation* relation) const {
  return std::make_unique<PartitionParameter>(num_data_nodes, relation);
}

// --- CopyAll and Gather ---------------------------------------------------

void CopyAllPartitioner::ComputeTargets(const PartitionParameter& parameter, std::uint64_t count, const std::uint64_t*,
                                        std::uint64_t* targets) const {
  // The node count is one past the last node index, so it cannot be mistaken for a single node:
  // with 3 nodes the indexes are 0 to 2 and each target is 3.
  Fill(count, parameter.num_data_nodes_, targets);
}

std::unique_ptr<BasePartitioner> CopyAllPartitioner::Clone() const {
  try {
    return std::make_unique<CopyAllPartitioner>();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::CopyAllPartitioner::Clone");
  }
}

void GatherPartitioner::ComputeTargets(const PartitionParameter&, std::uint64_t count, const std::uint64_t*,
                                       std::uint64_t* targets) const {
  // Neither the row ids nor the parameter is read, so a null row goes to the same node as the
  // others.
  Fill(count, target_index_, targets);
}

std::unique_ptr<BasePartitioner> GatherPartitioner::Clone() const {
  try {
    return std::make_unique<GatherPartitioner>(target_index_);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::GatherPartitioner::Clone");
  }
}

// The cast does not check the kind; Partitioner::operator== compares the kinds before it calls
// this.
bool GatherPartitioner::Equals(const BasePartitioner& other) const {
  return target_index_ == static_cast<const GatherPartitioner&>(other).target_index_;
}

// --- HashKey (targets and parameter: partitioner_targets.cpp) ------------

HashKeyPartitioner::HashKeyPartitioner(qor::vector<std::uint16_t>&& key_columns) noexcept
    : key_columns_(std::move(key_columns)) {
  // Makes the source empty whatever state the vector's move leaves it in.
  key_columns.clear();
}

HashKeyPartitioner::HashKeyPartitioner(HashKeyPartitioner&& other) noexcept
    : key_columns_(std::move(other.key_columns_)) {
  other.key_columns_.clear();
}

std::unique_ptr<BasePartitioner> HashKeyPartitioner::Clone() const {
  try {
    // Passing the allocator keeps the copy on the source's heap. CreateParameter later takes its
    // heap from this list, so a clone's parameters are allocated there too.
    qor::vector<std::uint16_t> copy(key_columns_, key_columns_.get_allocator());
    return std::make_unique<HashKeyPartitioner>(std::move(copy));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::HashKeyPartitioner::Clone");
  }
}

bool HashKeyPartitioner::Equals(const BasePartitioner& other) const {
  const auto& keys = static_cast<const HashKeyPartitioner&>(other).key_columns_;
  // The size test comes first because std::equal reads as many elements from key_columns_ as keys
  // holds. Order counts: {1, 2} and {2, 1} differ, as the hash mixes the columns in list order.
  return keys.size() == key_columns_.size() && std::equal(keys.begin(), keys.end(), key_columns_.begin());
}

// --- Partitioner ----------------------------------------------------------

Partitioner::Partitioner(const Partitioner& other)
    : partitioner_(other.partitioner_ == nullptr ? nullptr : other.partitioner_->Clone()) {}
Partitioner& Partitioner::operator=(const Partitioner& other) {
  // Clone finishes before the old rule is released, so the target keeps its value if Clone throws.
  if (this != &other) partitioner_ = other.partitioner_ == nullptr ? nullptr : other.partitioner_->Clone();
  return *this;
}
// The argument has no state to copy, so a fresh object is equal to it.
Partitioner::Partitioner(const CopyAllPartitioner&) : partitioner_(std::make_unique<CopyAllPartitioner>()) {}
Partitioner::Partitioner(HashKeyPartitioner&& partitioner)
    : partitioner_(std::make_unique<HashKeyPartitioner>(std::move(partitioner))) {}
Partitioner::Partitioner(const GatherPartitioner& partitioner)
    : partitioner_(std::make_unique<GatherPartitioner>(partitioner.TargetIndex())) {}
Partitioner::~Partitioner() = default;

int Partitioner::GetKind() const { return partitioner_->GetKind(); }
const char* Partitioner::GetKindName() const { return kKindNames[partitioner_->GetKind()]; }

std::unique_ptr<PartitionParameter> Partitioner::CreateParameter(std::uint64_t num_data_nodes,
                                                                 const Relation* relation) const {
  return partitioner_->CreateParameter(num_data_nodes, relation);
}

void Partitioner::ComputeTargets(const PartitionParameter& parameter, std::uint64_t count, const std::uint64_t* row_ids,
                                 std::uint64_t* targets) const {
  partitioner_->ComputeTargets(parameter, count, row_ids, targets);
}

bool Partitioner::operator==(const Partitioner& other) const {
  // Handles empty wrappers before the dereferences below, so comparing them is allowed although
  // GetKind on one is not.
  if (partitioner_ == nullptr || other.partitioner_ == nullptr) {
    return partitioner_ == nullptr && other.partitioner_ == nullptr;
  }
  return partitioner_->GetKind() == other.partitioner_->GetKind() && partitioner_->Equals(*other.partitioner_);
}

void Partitioner::Save(Stream* stream) const {
  try {
    // Must precede GetKind, which would dereference the null pointer.
    if (partitioner_ == nullptr) serialization::detail::ThrowNullPointer();
    const std::int32_t kind = partitioner_->GetKind();
    serialization::detail::CheckStream(stream);
    // The kind goes first because Load needs it to choose the reader. A Gather to node 5 becomes
    // the i32 2 and the u64 5, 12 bytes in all; a HashKey on columns {0, 3} takes 4 + 8 + 4 = 16.
    serialization::Save(kind, stream);
    kSavers[kind](*partitioner_, stream);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Partitioner::Save");
  }
}

Partitioner Partitioner::Load(Stream* stream) {
  try {
    serialization::detail::CheckStream(stream);
    const auto kind = serialization::Load<std::int32_t>(stream);
    // The value is signed, so both ends are tested before it indexes kLoaders.
    if (kind < 0 || kind > 2) serialization::detail::ThrowBadStream("invalid partitioner kind.");
    Partitioner result;
    result.partitioner_ = kLoaders[kind](stream);
    return result;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Partitioner::Load");
  }
}

}  // namespace qor::zo::engine
