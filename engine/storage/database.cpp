// The Database handle, its forwarding to the catalogue, and the registry.
#include "engine/storage/database.h"

#include <mutex>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/storage/catalogue.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

// Keeps the catalogue's type out of the header, which only forward declares detail::Database.
struct Database::Impl {
  Impl(const std::string& name, const std::string& aux_text, int temp_database_index)
      : catalogue(name, aux_text, temp_database_index) {}
  virtual ~Impl() = default;
  detail::Database catalogue;
};

namespace {

// Guards the name map, the vector, the next index and the file callbacks together. constinit makes
// it ready before any dynamic initialisation, so a static initialiser elsewhere may already use
// the registry.
constinit detail::RecursiveRWSpinLock registry_lock_;
// Equals databases.size() whenever the registry lock is free: the position the next push_back
// fills. After the 65,536th creation it wraps from 65535 to 0, but the size check then refuses
// further creations before that 0 is used.
std::uint16_t next_database_index_ = 0;
constexpr std::size_t kMaxDatabases = 65536;

// The registry lock alone can't guard the first creation of the containers: FindDatabase and
// GetDatabaseList hold it shared, so two threads may be in Names() at once. Each container has its
// own mutex for that moment.
std::mutex names_mutex;
std::mutex databases_mutex;
std::atomic<Database::DatabaseList*> database_names_{nullptr};
std::atomic<std::vector<std::shared_ptr<Database>>*> databases_{nullptr};

// Created on first use and kept for the life of the process.
Database::DatabaseList& Names() {
  // Pairs with the release store below: a thread that sees the pointer also sees the finished map
  // behind it, without taking the mutex.
  Database::DatabaseList* names = database_names_.load(std::memory_order_acquire);
  if (names == nullptr) {
    std::lock_guard<std::mutex> guard(names_mutex);
    // Looked at again under the mutex, since another thread may have made the map between the
    // first load and the lock. Relaxed is enough here because the mutex already orders the two
    // threads.
    names = database_names_.load(std::memory_order_relaxed);
    if (names == nullptr) {
      names = new Database::DatabaseList();
      database_names_.store(names, std::memory_order_release);
    }
  }
  return *names;
}

std::vector<std::shared_ptr<Database>>& Databases() {
  auto* databases = databases_.load(std::memory_order_acquire);
  if (databases == nullptr) {
    std::lock_guard<std::mutex> guard(databases_mutex);
    databases = databases_.load(std::memory_order_relaxed);
    if (databases == nullptr) {
      databases = new std::vector<std::shared_ptr<Database>>();
      databases_.store(databases, std::memory_order_release);
    }
  }
  return *databases;
}

// Swaps a callback under the exclusive registry lock and returns the old one. f is the setter's
// own by-value parameter, so it can be moved from.
template <class F>
F Replace(F& slot, F& f, const char* trail) {
  try {
    // Declared outside the locked block so that the old function is handed back, and destroyed if
    // the caller drops it, after the lock is released.
    F previous;
    {
      detail::ExclusiveHold hold(detail::RegistryLock());
      previous = std::move(slot);
      slot = std::move(f);
    }
    return previous;
  } catch (...) {
    qor::zo::RethrowWithTrail(trail);
  }
}

}  // namespace

namespace detail {

RecursiveRWSpinLock& RegistryLock() noexcept { return registry_lock_; }

// Only the whole names "." and ".." are refused: "a..b" and "..." pass. The search for NUL covers
// the full std::string, because a C string path would end at an embedded one.
void CheckDatabaseName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    throw qor::zo::Exception(error::kBadState, "invalid database name.");
}

}  // namespace detail

Database::Database(const std::string& name, const std::string& aux_text) : Database(name, aux_text, 0) {}

Database::Database(const std::string& name, const std::string& aux_text, int temp_database_index) {
  detail::CheckDatabaseName(name);
  // Built after the name check, so a refused name never gets a catalogue.
  impl_ = std::make_unique<Impl>(name, aux_text, temp_database_index);
}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
Database::~Database() = default;

// For a name already registered, the existing database is returned, and aux_text and
// temp_database_index are ignored. The exclusive hold spans lookup and insertion, so two threads
// asking for one new name get the same database.
std::shared_ptr<Database> Database::CreateDatabaseIfNotExists(const std::string& name, const std::string& aux_text,
                                                              int temp_database_index) {
  try {
    detail::ExclusiveHold hold(registry_lock_);
    DatabaseList& names = Names();
    std::vector<std::shared_ptr<Database>>& databases = Databases();
    auto it = names.find(name);
    if (it == names.end()) {
      if (databases.size() >= kMaxDatabases) throw qor::zo::Exception(error::kBadState, "too many databases.");
      // May throw, for instance on an invalid name; nothing has been registered yet, so the
      // registry stays as it was.
      auto database = std::make_shared<Database>(name, aux_text, temp_database_index);
      const std::uint16_t index = next_database_index_;
      databases.push_back(database);
      try {
        it = names.emplace(name, index).first;
      } catch (...) {
        // Undoes the push_back when the map insertion fails. Otherwise the vector would be one
        // longer than next_database_index_, and later names would point at the wrong slot.
        databases.pop_back();
        throw;
      }
      ++next_database_index_;
    }
    return databases[it->second];
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::Database::CreateDatabaseIfNotExists");
  }
}

// Returns an empty pointer for an unknown name. The returned pointer shares ownership, so the
// database outlives a later DropDatabase for as long as the caller holds it.
std::shared_ptr<Database> Database::FindDatabase(const std::string& name) {
  try {
    detail::SharedHold hold(registry_lock_);
    const DatabaseList& names = Names();
    const auto it = names.find(name);
    if (it == names.end()) return {};
    const std::vector<std::shared_ptr<Database>>& databases = Databases();
    return it->second < databases.size() ? databases[it->second] : nullptr;
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::Database::FindDatabase");
  }
}

// Empties the slot but keeps it in the vector, so the positions of other databases stay valid.
// With "a" at 0 and "b" at 1, dropping "a" leaves slot 0 null and "b" at 1; creating "a" again
// puts it at 2. An unknown name is ignored.
void Database::DropDatabase(const std::string& name) {
  try {
    detail::ExclusiveHold hold(registry_lock_);
    DatabaseList& names = Names();
    const auto it = names.find(name);
    if (it == names.end()) return;
    std::vector<std::shared_ptr<Database>>& databases = Databases();
    if (it->second < databases.size()) std::shared_ptr<Database>(std::move(databases[it->second])).reset();
    names.erase(it);
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::Database::DropDatabase");
  }
}

void Database::DropAllDatabase() {
  try {
    detail::ExclusiveHold hold(registry_lock_);
    DatabaseList& names = Names();
    std::vector<std::shared_ptr<Database>>& databases = Databases();
    for (const auto& [name, index] : names)
      if (index < databases.size()) std::shared_ptr<Database>(std::move(databases[index])).reset();
    databases.clear();
    names.clear();
    // Reset together with the clearing of the vector, so index and size agree again. Only here do
    // positions become free for reuse.
    next_database_index_ = 0;
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::Database::DropAllDatabase");
  }
}

// Returns a copy made while the shared hold lasts; later creations and drops don't show in it.
Database::DatabaseList Database::GetDatabaseList() {
  try {
    detail::SharedHold hold(registry_lock_);
    return Names();
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::Database::GetDatabaseList");
  }
}

const std::string& Database::GetName() const { return impl_->catalogue.GetName(); }
// Gives a mutable catalogue even from a const handle, since constness doesn't pass through
// unique_ptr. The reference is good only while this handle lives.
detail::Database& Database::Catalogue() const { return impl_->catalogue; }

// The forwarders from here to TryLock don't take the registry lock, which covers the registry and
// the file callbacks, not the relations of one database.
std::uint32_t Database::FindRelationID(const std::string& name) const { return Catalogue().FindRelationID(name); }
std::shared_ptr<Relation> Database::GetRelation(std::uint32_t id) const { return Catalogue().GetRelation(id); }
std::shared_ptr<const Relation> Database::GetConstRelation(std::uint32_t id) const {
  return Catalogue().GetConstRelation(id);
}
bool Database::IsRelationFlagged(std::uint32_t id) const { return Catalogue().IsRelationFlagged(id); }
void Database::SetFreeIDBitmap(std::uint32_t id, bool free) { Catalogue().SetFreeIDBitmap(id, free); }

std::uint32_t Database::SetRelation(std::uint32_t id, const Definition& definition,
                                    std::shared_ptr<Relation> relation) {
  try {
    return Catalogue().SetRelation(id, definition, std::move(relation));
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::Database::SetRelation");
  }
}

std::uint32_t Database::RegisterRelation(const Definition& definition, std::shared_ptr<Relation> relation) {
  try {
    return Catalogue().RegisterRelation(definition, std::move(relation));
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::Database::RegisterRelation");
  }
}

std::uint32_t Database::AddTempRelation(const Definition& definition, std::shared_ptr<Relation> relation) {
  try {
    return Catalogue().AddTempRelation(definition, std::move(relation));
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::Database::AddTempRelation");
  }
}

std::uint32_t Database::SetTempRelation(std::uint32_t id, const Definition& definition,
                                        std::shared_ptr<Relation> relation) {
  try {
    return Catalogue().SetTempRelation(id, definition, std::move(relation));
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::Database::SetTempRelation");
  }
}

// Same as passing true for free_id.
void Database::RemoveRelation(std::uint32_t id) { Catalogue().RemoveRelation(id, true); }
void Database::RemoveRelation(std::uint32_t id, bool free_id) { Catalogue().RemoveRelation(id, free_id); }
Definition Database::GetDefinition(std::uint32_t id) const { return Catalogue().GetDefinition(id); }
detail::TableLockGuard Database::TryLock(std::uint32_t id) { return Catalogue().TryLock(id); }

// --- file callbacks ------------------------------------------------------

DeleteDirectoryFunction Database::SetDeleteDirectory(DeleteDirectoryFunction f) {
  // The trail text names the public setter, so an error raised inside the shared Replace still
  // tells which callback was being set.
  return Replace(detail::DeleteDirectoryCallback(), f, "qor::zo::engine::Database::SetDeleteDirectory");
}
AccessFunction Database::SetAccess(AccessFunction f) {
  return Replace(detail::AccessCallback(), f, "qor::zo::engine::Database::SetAccess");
}
MakeDirectoryFunction Database::SetMakeDirectory(MakeDirectoryFunction f) {
  return Replace(detail::MakeDirectoryCallback(), f, "qor::zo::engine::Database::SetMakeDirectory");
}
CreateStreamFunction Database::SetCreateStream(CreateStreamFunction f) {
  return Replace(detail::CreateStreamCallback(), f, "qor::zo::engine::Database::SetCreateStream");
}
RecreateStreamFunction Database::SetRecreateStream(RecreateStreamFunction f) {
  return Replace(detail::RecreateStreamCallback(), f, "qor::zo::engine::Database::SetRecreateStream");
}

}  // namespace qor::zo::engine
