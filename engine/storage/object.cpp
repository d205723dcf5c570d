// Object lifecycle: blocks of texts and Decimals on the Object's heap,
// release and copy through per-alternative tables; the views.
#include "engine/storage/object.h"

#include <bit>
#include <new>
#include <utility>

#include "engine/base/bad_alloc.h"
#include "engine/base/error_codes.h"
#include "engine/storage/object_detail.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace detail {

// Manages the life of a value that is one of several types, kept as a heap, a 64-bit word and an
// index. Numbers and dates sit in the word itself; texts and Decimals live in a block on the heap,
// and the word holds its address. The index selects the release and copy functions from two
// tables, so setters and tables must agree on it. ObjectRef owns nothing: it points to a text or
// Decimal, holds the other types by value and converts by way of a temporary Object.
void ThrowInvalidDataType() { throw Exception(error::kObjectInvalidDataType, "invalid data type."); }

void* CurrentHeap() noexcept {
  void* heap = qor::heap::ThisThreadHeap();
  return heap ? heap : qor::heap::SingletonHeap();
}

}  // namespace detail

namespace {

using String = Object::String;

void* AllocateBlock(void* heap, std::size_t bytes) {
  void* block = qor::heap::Allocate(heap, bytes);
  if (block == nullptr) throw qor::bad_allocation();
  return block;
}

std::uint64_t NewText(void* heap, const String* copy_from, String* move_from) {
  void* block = AllocateBlock(heap, sizeof(String));
  try {
    if (move_from != nullptr) {
      new (block) String(std::move(*move_from));
    } else {
      new (block) String(*copy_from);
    }
  } catch (...) {
    // No Object knows the block yet, so it would leak if String's constructor threw and it weren't
    // returned here.
    qor::heap::Deallocate(heap, block, sizeof(String));
    throw;
  }
  return reinterpret_cast<std::uintptr_t>(block);
}

std::uint64_t NewDecimal(void* heap, const Decimal& value) {
  void* block = AllocateBlock(heap, sizeof(Decimal));
  new (block) Decimal(value);
  return reinterpret_cast<std::uintptr_t>(block);
}

// Release of the value word, by alternative.
using ReleaseFn = void (*)(void* heap, std::uint64_t word);
void ReleaseNothing(void*, std::uint64_t) {}
void ReleaseText(void* heap, std::uint64_t word) {
  auto* text = reinterpret_cast<String*>(word);
  text->~String();
  qor::heap::Deallocate(heap, text, sizeof(String));
}
// Frees the block without a destructor call, which holds only while Decimal owns no resources of
// its own.
void ReleaseDecimal(void* heap, std::uint64_t word) {
  qor::heap::Deallocate(heap, reinterpret_cast<void*>(word), sizeof(Decimal));
}
// The position is the index the setters store: 0, 8 and 9 are texts and 3 is a Decimal. kCopy
// below must keep the same order, or a copy could share a block that both Objects then free.
constexpr ReleaseFn kRelease[detail::kAlternatives] = {ReleaseText,    ReleaseNothing, ReleaseNothing, ReleaseDecimal,
                                                       ReleaseNothing, ReleaseNothing, ReleaseNothing, ReleaseNothing,
                                                       ReleaseText,    ReleaseText,    ReleaseNothing};

// Copy of the value word onto a heap, by alternative.
using CopyFn = std::uint64_t (*)(void* heap, std::uint64_t word);
std::uint64_t CopyScalar(void*, std::uint64_t word) { return word; }
std::uint64_t CopyText(void* heap, std::uint64_t word) {
  return NewText(heap, reinterpret_cast<const String*>(word), nullptr);
}
std::uint64_t CopyDecimal(void* heap, std::uint64_t word) {
  return NewDecimal(heap, *reinterpret_cast<const Decimal*>(word));
}
constexpr CopyFn kCopy[detail::kAlternatives] = {CopyText,   CopyScalar, CopyScalar, CopyDecimal,
                                                 CopyScalar, CopyScalar, CopyScalar, CopyScalar,
                                                 CopyText,   CopyText,   CopyScalar};

}  // namespace

Object::Object() noexcept : heap_(qor::heap::SingletonHeap()) {}

Object::Object(void* heap) noexcept : heap_(heap ? heap : qor::heap::SingletonHeap()) {}

// Indexes kCopy without a null check, so kNullIndex must have an entry there. If the copy throws,
// the destructor doesn't run, as no Object has come into being.
Object::Object(const Object& other) : heap_(other.heap_) {
  value_ = kCopy[other.index_](heap_, other.value_);
  index_ = other.index_;
}

// The block changes owner without being copied. Its heap moves with it, since it must be freed on
// the heap it came from; the source is left null on the singleton heap.
Object::Object(Object&& other) noexcept : heap_(other.heap_), value_(other.value_), index_(other.index_) {
  other.heap_ = qor::heap::SingletonHeap();
  other.value_ = 0;
  other.index_ = kNullIndex;
}

Object& Object::operator=(const Object& other) {
  if (this == &other) return *this;
  // Copied before anything is released, so a failed allocation leaves this Object with its old
  // value.
  const std::uint64_t word = kCopy[other.index_](other.heap_, other.value_);
  // Frees on the old heap_, so it has to come before heap_ is replaced.
  Release();
  heap_ = other.heap_;
  value_ = word;
  index_ = other.index_;
  return *this;
}

Object& Object::operator=(Object&& other) noexcept {
  if (this == &other) return *this;
  Release();
  heap_ = other.heap_;
  value_ = other.value_;
  index_ = other.index_;
  other.heap_ = qor::heap::SingletonHeap();
  other.value_ = 0;
  other.index_ = kNullIndex;
  return *this;
}

Object::~Object() { Release(); }

// Leaves a null that can be released again without effect, which lets the setters and the
// destructor call it unconditionally. heap_ stays, so the next value is allocated on the same
// heap.
void Object::Release() noexcept {
  if (index_ == kNullIndex) return;
  kRelease[index_](heap_, value_);
  value_ = 0;
  index_ = kNullIndex;
}

void Object::Swap(Object& other) noexcept {
  if (this == &other) return;
  std::swap(heap_, other.heap_);
  std::swap(value_, other.value_);
  std::swap(index_, other.index_);
}

void Object::SetNull() noexcept { Release(); }

// index_ is set last: if NewText throws after the release, the Object is null rather than pointing
// at a freed block.
void Object::PlaceText(const String* copy_from, String* move_from, std::uint8_t index) {
  Release();
  value_ = NewText(heap_, copy_from, move_from);
  index_ = index;
}

void Object::SetString(const String& value) { PlaceText(&value, nullptr, 0); }
void Object::SetString(String&& value) { PlaceText(nullptr, &value, 0); }
void Object::SetString(String&& value, int index) {
  // Checked before the old value is released, so a refused index changes neither the Object nor
  // the text passed in.
  if (index != 0 && index != 8 && index != 9) detail::ThrowInvalidDataType();
  PlaceText(nullptr, &value, static_cast<std::uint8_t>(index));
}

void Object::SetInt64(std::int64_t value) noexcept {
  Release();
  value_ = static_cast<std::uint64_t>(value);
  index_ = 1;
}

void Object::SetDouble(double value) noexcept {
  Release();
  // Keeps the bit pattern instead of converting the number: 1.0 is stored as 0x3FF0000000000000,
  // and GetDouble turns it back.
  value_ = std::bit_cast<std::uint64_t>(value);
  index_ = 2;
}

void Object::SetDecimal(const Decimal& value) {
  Release();
  value_ = NewDecimal(heap_, value);
  index_ = 3;
}

void Object::SetDate(const Date& value) noexcept {
  Release();
  // Going through 32 unsigned bits keeps the upper half of the word zero: -1 becomes
  // 0x00000000FFFFFFFF.
  value_ = static_cast<std::uint32_t>(value.GetValue());
  index_ = 4;
}

void Object::SetTime(const Time& value) noexcept {
  Release();
  value_ = static_cast<std::uint64_t>(value.GetValue());
  index_ = 5;
}

void Object::SetTimestamp(const Timestamp& value) noexcept {
  Release();
  value_ = static_cast<std::uint64_t>(value.GetValue());
  index_ = 6;
}

void Object::SetInterval(const Interval& value) noexcept {
  Release();
  value_ = static_cast<std::uint64_t>(value.GetValue());
  index_ = 7;
}

double Object::GetDouble() const noexcept { return std::bit_cast<double>(value_); }

Interval Object::GetInterval() const { return Interval(static_cast<std::int64_t>(value_)); }

// A text or Decimal is only pointed to, so the view must not outlive the Object's current value.
ObjectRef::ObjectRef(const Object& object) noexcept {
  if (object.IsNull()) return;
  // The view of the alternative's own value; texts 8 and 9 view as 0.
  VisitValueType(object.GetIndex(),
                 [&]<class T>(std::type_identity<T>) { *this = ObjectRef(GetTypedValue<T>(object)); });
}

ObjectRef::ObjectRef(const String& value) noexcept : index_(0) { value_.text = &value; }
ObjectRef::ObjectRef(const std::int64_t& value) noexcept : index_(1) { value_.int64 = value; }
ObjectRef::ObjectRef(const double& value) noexcept : index_(2) { value_.real = value; }
ObjectRef::ObjectRef(const Decimal& value) noexcept : index_(3) { value_.decimal = &value; }
ObjectRef::ObjectRef(const Date& value) noexcept : index_(4) { value_.date = value; }
ObjectRef::ObjectRef(const Time& value) noexcept : index_(5) { value_.time = value; }
ObjectRef::ObjectRef(const Timestamp& value) noexcept : index_(6) { value_.timestamp = value; }
ObjectRef::ObjectRef(const Interval& value) noexcept : index_(7) { value_.interval = value; }

Object ObjectRef::Copy() const {
  Object copy(detail::CurrentHeap());
  // No value: the copy stays null and converts to nothing.
  if (!HasValue()) return copy;
  VisitValueType(index_, [&]<class T>(std::type_identity<T>) { SetTypedValue(copy, Viewed<T>()); });
  return copy;
}

template <class T>
const T& ObjectRef::Viewed() const noexcept {
  if constexpr (std::is_same_v<T, String>) {
    return *value_.text;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return value_.int64;
  } else if constexpr (std::is_same_v<T, double>) {
    return value_.real;
  } else if constexpr (std::is_same_v<T, Decimal>) {
    return *value_.decimal;
  } else if constexpr (std::is_same_v<T, Date>) {
    return value_.date;
  } else if constexpr (std::is_same_v<T, Time>) {
    return value_.time;
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    return value_.timestamp;
  } else {
    // A value type added without a branch above stops the build here instead of being read as an
    // Interval.
    static_assert(std::is_same_v<T, Interval>);
    return value_.interval;
  }
}

// The view conversions: the view's own value for the target type, else the
// Object conversion of a temporary copy stored in the slot.
const String& ObjectRef::ToString(String& slot, const ResultFormat& format) const {
  // The result refers either to the viewed text, with slot untouched, or to slot, so the caller
  // must keep both alive while using it.
  if (index_ == 0) return *value_.text;
  slot = Copy().ToString(format);
  return slot;
}

const std::int64_t& ObjectRef::ToInt64(std::int64_t& slot, const ResultFormat&) const {
  // This reference points into the view itself, so the view must live as long as the result is
  // used. A view of the text "42" has index 0 instead: it is copied, converted and returned
  // through slot.
  if (index_ == 1) return value_.int64;
  slot = Copy().ToInt64();
  return slot;
}

const double& ObjectRef::ToDouble(double& slot, const ResultFormat&) const {
  if (index_ == 2) return value_.real;
  slot = Copy().ToDouble();
  return slot;
}

const Decimal& ObjectRef::ToDecimal(Decimal& slot, const ResultFormat&) const {
  // Unlike the scalars, this reference leads past the view to the Decimal it points to, so it
  // depends on that Decimal's lifetime, not the view's.
  if (index_ == 3) return *value_.decimal;
  slot = Copy().ToDecimal();
  return slot;
}

const Date& ObjectRef::ToDate(Date& slot, const ResultFormat&) const {
  if (index_ == 4) return value_.date;
  slot = Copy().ToDate();
  return slot;
}

const Time& ObjectRef::ToTime(Time& slot, const ResultFormat&) const {
  if (index_ == 5) return value_.time;
  slot = Copy().ToTime();
  return slot;
}

const Timestamp& ObjectRef::ToTimestamp(Timestamp& slot, const ResultFormat&) const {
  if (index_ == 6) return value_.timestamp;
  slot = Copy().ToTimestamp();
  return slot;
}

const Interval& ObjectRef::ToInterval(Interval& slot, const ResultFormat&) const {
  if (index_ == 7) return value_.interval;
  // Each call for another type copies and converts again; slot isn't checked for an earlier
  // result.
  slot = Copy().ToInterval();
  return slot;
}

}  // namespace qor::zo::engine
