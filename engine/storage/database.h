#pragma once
// A database handle and the process-wide registry of databases by name.
//
// The registry lives in memory only. Names are compared byte for byte. A
// name that could climb out of a directory ("", ".", "..", or one holding '/'
// or NUL) is refused with 0x9020FFFF "invalid database name.", since hosts
// build directory paths from database names. Registry indices are 16 bits:
// once 65,536 databases were created since the last DropAllDatabase, further
// creations are refused with 0x9020FFFF "too many databases." rather than
// wrapping onto a live database's position.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/storage/database_files.h"
#include "engine/storage/definition.h"
#include "engine/storage/relation.h"
#include "engine/storage/rw_spin_lock.h"

namespace qor::zo::engine {

namespace detail {
class Database;
// The lock of the registry and of the file callbacks.
RecursiveRWSpinLock& RegistryLock() noexcept;
// Throws 0x9020FFFF "invalid database name." for a name unfit for a path.
void CheckDatabaseName(const std::string& name);
}  // namespace detail

class Database {
 public:
  struct Impl;
  using DatabaseList = std::unordered_map<std::string, std::uint16_t>;

  Database(const std::string& name, const std::string& aux_text);
  Database(const std::string& name, const std::string& aux_text, int temp_database_index);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Registry.
  static std::shared_ptr<Database> CreateDatabaseIfNotExists(const std::string& name, const std::string& aux_text,
                                                             int temp_database_index);
  static std::shared_ptr<Database> FindDatabase(const std::string& name);
  static void DropDatabase(const std::string& name);
  static void DropAllDatabase();
  static DatabaseList GetDatabaseList();

  // File callbacks: each returns the function it replaced.
  static DeleteDirectoryFunction SetDeleteDirectory(DeleteDirectoryFunction f);
  static AccessFunction SetAccess(AccessFunction f);
  static MakeDirectoryFunction SetMakeDirectory(MakeDirectoryFunction f);
  static CreateStreamFunction SetCreateStream(CreateStreamFunction f);
  static RecreateStreamFunction SetRecreateStream(RecreateStreamFunction f);

  const std::string& GetName() const;

  // Catalogue.
  std::uint32_t FindRelationID(const std::string& name) const;
  std::shared_ptr<Relation> GetRelation(std::uint32_t id) const;
  std::shared_ptr<const Relation> GetConstRelation(std::uint32_t id) const;
  bool IsRelationFlagged(std::uint32_t id) const;
  void SetFreeIDBitmap(std::uint32_t id, bool free);
  std::uint32_t SetRelation(std::uint32_t id, const Definition& definition, std::shared_ptr<Relation> relation);
  std::uint32_t RegisterRelation(const Definition& definition, std::shared_ptr<Relation> relation);
  std::uint32_t AddTempRelation(const Definition& definition, std::shared_ptr<Relation> relation);
  std::uint32_t SetTempRelation(std::uint32_t id, const Definition& definition, std::shared_ptr<Relation> relation);
  void RemoveRelation(std::uint32_t id);
  void RemoveRelation(std::uint32_t id, bool free_id);
  Definition GetDefinition(std::uint32_t id) const;
  detail::TableLockGuard TryLock(std::uint32_t id);

  // The catalogue itself, for the engine's own use.
  detail::Database& Catalogue() const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qor::zo::engine
