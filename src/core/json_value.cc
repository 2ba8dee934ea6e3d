/*
 * Stores, copies, frees, searches, grows and compares JSON nodes. A node holds its value itself or
 * is a handle to a document; readers reach the value through self() and changers through
 * mutableSelf(), which step from a handle to the document's root and build it when first needed.
 * The owned_ flag tells storage to free here from storage borrowed from a document, and a borrowed
 * container moves to owned storage before it grows. Lookup and insertion both rely on names
 * staying sorted. Copying and freeing keep nested containers in heap lists instead of recursing
 * through them.
 */
#include "core/json_value.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

namespace kavlin {
namespace {

// An owned container holds room for bit_ceil(size) entries, so its
// capacity needs no field of its own.
size_t capacityFor(size_t n) { return n == 0 ? 0 : std::bit_ceil(n); }

// Returns raw storage: the caller must construct the entries it counts in size_. Zero entries give
// a null pointer, which operator delete accepts later.
template <class T>
T* allocateOwned(size_t n) {
  if (n == 0) return nullptr;
  return static_cast<T*>(::operator new(n * sizeof(T)));
}

// Ends the entries' lifetimes but keeps the memory, because borrowed storage is freed with its
// document's blocks.
template <class T>
void destroyAll(T* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i].~T();
}

constexpr size_t kBlockSize = 64 * 1024;

}  // namespace

// Hands out memory by moving a pointer through a shared block; pieces are not freed singly, only
// with the document. Sizes are rounded up to 8 so the next piece stays aligned for pointers and
// doubles: 13 bytes take 16.
void* JsonDocument::raw(size_t bytes) {
  bytes = (bytes + 7) & ~size_t{7};
  if (bytes == 0) return nullptr;
  // A request above 16 KiB gets its own block and leaves free and left alone, so smaller requests
  // go on filling the current shared block.
  if (bytes > kBlockSize / 4) {
    blocks.push_back(std::make_unique<std::byte[]>(bytes));
    return blocks.back().get();
  }
  // The tail of the old block is given up. It is under 16 KiB, since the request that did not fit
  // is at most that large.
  if (bytes > left) {
    blocks.push_back(std::make_unique<std::byte[]>(kBlockSize));
    free = blocks.back().get();
    left = kBlockSize;
  }
  void* p = free;
  free += bytes;
  left -= bytes;
  return p;
}

Json::Json(std::initializer_list<std::pair<std::string_view, Json>> members)
    : Json(object()) {
  // Entries of an initializer list are const, so the values are copied; operator[] puts the names
  // in order.
  for (const auto& [name, value] : members) (*this)[name] = value;
}

Json::Json(const Json& other) { copyFrom(other); }

Json& Json::operator=(const Json& other) {
  if (this != &other) {
    // The copy is made before release() because other may be a part of this value and would be
    // freed with it. If copying throws, this value is still unchanged.
    Json copy(other);
    release();
    relocate(copy);
  }
  return *this;
}

Json& Json::operator=(Json&& other) noexcept {
  if (this != &other) {
    release();
    relocate(other);
  }
  return *this;
}

Json Json::object() {
  Json v;
  v.kind_ = Kind::kObject;
  v.owned_ = true;
  return v;
}

Json Json::array() {
  Json v;
  v.kind_ = Kind::kArray;
  v.owned_ = true;
  return v;
}

Json::Kind Json::kind() const {
  // A text in the writer's form is always an object; knowing that needs no
  // reading.
  if (kind_ == kDocument && !p_.doc->built) return Kind::kObject;
  return self().kind_;
}

const Json& Json::self() const {
  if (kind_ != kDocument) return *this;
  if (!p_.doc->built) p_.doc->build();
  return p_.doc->root;
}

// The canonical mark is dropped on access, not on change, because the caller may write through the
// returned reference later. Calling the non-const elements() or members() therefore drops it even
// if the caller only reads.
Json& Json::mutableSelf() {
  if (kind_ != kDocument) return *this;
  if (!p_.doc->built) p_.doc->build();
  p_.doc->canonical = false;
  return p_.doc->root;
}

namespace {

// True for a value whose parts may hold more values.
bool holdsParts(const Json& v) {
  return (v.isArray() || v.isObject()) && v.size() > 0;
}

}  // namespace

void Json::release() {
  // A struct's fields are destroyed in reverse order, so the document's root goes before the
  // blocks that hold its parts and the text its strings point into.
  if (kind_ == kDocument) delete p_.doc;
  if ((kind_ == Kind::kArray || kind_ == Kind::kObject) && size_ > 0) {
    // Nested containers are taken out and freed one after another, so
    // nesting costs heap, not stack.
    std::vector<Json> waiting;
    // Must run before releaseOwn(), whose destructor calls would otherwise descend through the
    // whole depth of nesting.
    takeNested(waiting);
    releaseOwn();
    while (!waiting.empty()) {
      Json v(std::move(waiting.back()));
      waiting.pop_back();
      if (v.kind_ == kDocument) continue;  // its destructor frees it
      v.takeNested(waiting);
      v.releaseOwn();
    }
  } else {
    releaseOwn();
  }
  kind_ = Kind::kNull;
  owned_ = false;
  size_ = 0;
}

// In [[1,2],[[3]]] the part [1,2] is flat and stays, while [[3]] holds a non-empty container and
// moves to the list, leaving null behind.
void Json::takeNested(std::vector<Json>& into) {
  // A part whose own parts are all flat is freed where it is, one level
  // down; only deeper ones are taken out.
  auto deep = [](const Json& part) {
    if (part.kind_ == kDocument) return true;
    if (part.kind_ == Kind::kArray) {
      for (uint32_t i = 0; i < part.size_; ++i) {
        // The handle test comes first because holdsParts() calls size(), which would build an
        // unread document merely to free it.
        if (part.p_.a[i].kind_ == kDocument || holdsParts(part.p_.a[i])) {
          return true;
        }
      }
    } else if (part.kind_ == Kind::kObject) {
      for (uint32_t i = 0; i < part.size_; ++i) {
        const Json& v = part.p_.m[i].value;
        if (v.kind_ == kDocument || holdsParts(v)) return true;
      }
    }
    return false;
  };
  auto take = [&](Json& part) {
    if (deep(part)) {
      into.push_back(Json());
      into.back().relocate(part);
    }
  };
  if (kind_ == Kind::kArray) {
    for (uint32_t i = 0; i < size_; ++i) take(p_.a[i]);
  } else if (kind_ == Kind::kObject) {
    for (uint32_t i = 0; i < size_; ++i) take(p_.m[i].value);
  }
}

void Json::releaseOwn() {
  switch (kind_) {
    case Kind::kString:
      if (owned_) delete[] p_.s;
      break;
    case Kind::kArray:
      // Borrowed storage may still hold values that own their parts (a
      // redacted string, say); nested containers were taken out already.
      destroyAll(p_.a, size_);
      if (owned_) ::operator delete(p_.a);
      break;
    case Kind::kObject:
      destroyAll(p_.m, size_);
      if (owned_) ::operator delete(p_.m);
      break;
    default:
      break;
  }
  kind_ = Kind::kNull;
  owned_ = false;
  size_ = 0;
}

// Overwrites this value without freeing it, so the target must be fresh or already released.
// Nulling other keeps its destructor from freeing the same storage again.
void Json::relocate(Json& other) noexcept {
  kind_ = other.kind_;
  owned_ = other.owned_;
  size_ = other.size_;
  p_ = other.p_;
  other.kind_ = Kind::kNull;
  other.owned_ = false;
  other.size_ = 0;
}

// Expects a value that owns nothing yet. The bytes get no terminator, and an empty string is a
// null pointer with size 0, which string() checks for.
void Json::setOwnedString(std::string_view s) {
  kind_ = Kind::kString;
  owned_ = true;
  size_ = static_cast<uint32_t>(s.size());
  char* p = s.empty() ? nullptr : new char[s.size()];
  if (p) std::memcpy(p, s.data(), s.size());
  p_.s = p;
}

// Expects a fresh null value: the scalar branch leaves owned_ and size_ as they were. Strings and
// member names are copied into owned storage, and a handle is copied as its root, so the result
// does not depend on the source's document.
void Json::copyShallow(const Json& other) {
  const Json& o = other.self();
  switch (o.kind_) {
    case Kind::kString:
      setOwnedString(o.string());
      return;
    case Kind::kArray:
    case Kind::kObject:
      // Storage of the same size, every part null; the caller fills it.
      kind_ = o.kind_;
      owned_ = true;
      size_ = o.size_;
      if (o.kind_ == Kind::kArray) {
        p_.a = allocateOwned<Json>(capacityFor(o.size_));
        for (uint32_t i = 0; i < o.size_; ++i) new (&p_.a[i]) Json();
      } else {
        p_.m = allocateOwned<JsonMember>(capacityFor(o.size_));
        for (uint32_t i = 0; i < o.size_; ++i) {
          new (&p_.m[i]) JsonMember{o.p_.m[i].name, Json()};
        }
      }
      return;
    default:
      kind_ = o.kind_;
      p_ = o.p_;
      return;
  }
}

void Json::copyFrom(const Json& other) {
  // Level by level with a list of containers still to fill, so nesting
  // costs heap, not stack.
  struct Fill {
    Json* to;
    const Json* from;
  };
  copyShallow(other);
  if (!holdsParts(*this)) return;
  // The list can hold plain pointers to parts because copyShallow() allocates a container at its
  // final size, so its slots do not move while they wait to be filled.
  std::vector<Fill> waiting{{this, &other.self()}};
  while (!waiting.empty()) {
    Fill f = waiting.back();
    waiting.pop_back();
    for (uint32_t i = 0; i < f.to->size_; ++i) {
      Json& to =
          f.to->kind_ == Kind::kArray ? f.to->p_.a[i] : f.to->p_.m[i].value;
      const Json& from = f.from->kind_ == Kind::kArray ? f.from->p_.a[i]
                                                       : f.from->p_.m[i].value;
      to.copyShallow(from);
      // The loop reads size and payload directly, so a handle must be resolved to its root before
      // it is queued.
      if (holdsParts(to)) waiting.push_back({&to, &from.self()});
    }
  }
}

// Moves only this container's entries, leaving nulls in the borrowed storage. Strings and
// containers inside may still be borrowed, so the document must outlive them.
void Json::ownContainer() {
  if (owned_) return;
  if (kind_ == Kind::kArray) {
    Json* a = allocateOwned<Json>(capacityFor(size_));
    for (uint32_t i = 0; i < size_; ++i) new (&a[i]) Json(std::move(p_.a[i]));
    p_.a = a;
  } else {
    JsonMember* m = allocateOwned<JsonMember>(capacityFor(size_));
    for (uint32_t i = 0; i < size_; ++i) {
      new (&m[i]) JsonMember{std::move(p_.m[i])};
    }
    p_.m = m;
  }
  owned_ = true;
}

std::string_view Json::canonicalLine() const {
  if (kind_ != kDocument || !p_.doc->canonical) return {};
  return p_.doc->text;
}

bool Json::isNumber() const {
  Kind k = kind();
  return k == Kind::kInteger || k == Kind::kUnsigned || k == Kind::kFloat;
}

bool Json::isInteger() const {
  Kind k = kind();
  return k == Kind::kInteger || k == Kind::kUnsigned;
}

bool Json::boolean() const {
  const Json& v = self();
  return v.kind_ == Kind::kBoolean && v.p_.b;
}

double Json::number() const {
  const Json& v = self();
  switch (v.kind_) {
    case Kind::kInteger:
      return static_cast<double>(v.p_.i);
    case Kind::kUnsigned:
      return static_cast<double>(v.p_.u);
    case Kind::kFloat:
      return v.p_.d;
    default:
      return 0;
  }
}

int64_t Json::integer() const {
  const Json& v = self();
  switch (v.kind_) {
    case Kind::kInteger:
      return v.p_.i;
    case Kind::kUnsigned:
      // Values above the signed range wrap: the largest unsigned value, 2^64 - 1, reads as -1.
      return static_cast<int64_t>(v.p_.u);
    case Kind::kFloat:
      // Drops the fraction toward zero, so -2.7 gives -2; the result must fit in 64 signed bits.
      return static_cast<int64_t>(v.p_.d);
    default:
      return 0;
  }
}

uint64_t Json::unsignedInteger() const {
  const Json& v = self();
  switch (v.kind_) {
    case Kind::kInteger:
      return static_cast<uint64_t>(v.p_.i);
    case Kind::kUnsigned:
      return v.p_.u;
    case Kind::kFloat:
      return static_cast<uint64_t>(v.p_.d);
    default:
      return 0;
  }
}

std::string_view Json::string() const {
  const Json& v = self();
  if (v.kind_ != Kind::kString || v.size_ == 0) return {};
  return std::string_view(v.p_.s, v.size_);
}

size_t Json::size() const {
  const Json& v = self();
  return v.kind_ == Kind::kArray || v.kind_ == Kind::kObject ? v.size_ : 0;
}

std::span<const Json> Json::elements() const {
  const Json& v = self();
  if (v.kind_ != Kind::kArray) return {};
  return {v.p_.a, v.size_};
}

std::span<Json> Json::elements() {
  Json& v = mutableSelf();
  if (v.kind_ != Kind::kArray) return {};
  return {v.p_.a, v.size_};
}

// Taking e by value lets a caller append a copy of one of this array's own elements: the copy
// exists before the storage moves.
void Json::append(Json e) {
  Json& v = mutableSelf();
  if (v.kind_ == Kind::kNull) v = array();
  if (v.kind_ != Kind::kArray) return;
  v.ownContainer();
  // Size equals capacity only at 0 and at powers of two. With 4 elements the storage is full and
  // grows to 8; with 5 the capacity is already 8, so there is room.
  if (v.size_ == capacityFor(v.size_)) {
    Json* a = allocateOwned<Json>(capacityFor(v.size_ + 1));
    for (uint32_t i = 0; i < v.size_; ++i) {
      // Moving leaves nulls that own nothing, so the old storage can be freed without running
      // destructors.
      new (&a[i]) Json(std::move(v.p_.a[i]));
    }
    ::operator delete(v.p_.a);
    v.p_.a = a;
  }
  new (&v.p_.a[v.size_]) Json(std::move(e));
  ++v.size_;
}

std::span<const JsonMember> Json::members() const {
  const Json& v = self();
  if (v.kind_ != Kind::kObject) return {};
  return {v.p_.m, v.size_};
}

std::span<JsonMember> Json::members() {
  Json& v = mutableSelf();
  if (v.kind_ != Kind::kObject) return {};
  return {v.p_.m, v.size_};
}

const Json* Json::find(std::string_view name) const {
  auto m = members();
  // The binary search needs names in ascending order; string_view compares chars as unsigned
  // bytes, which matches the order the writer expects.
  auto it = std::lower_bound(m.begin(), m.end(), name,
                             [](const JsonMember& a, std::string_view n) {
                               return a.name.string() < n;
                             });
  if (it == m.end() || it->name.string() != name) return nullptr;
  return &it->value;
}

// The returned reference holds only until the next insertion, which may shift the members or move
// them to new storage.
Json& Json::operator[](std::string_view name) {
  Json& v = mutableSelf();
  if (v.kind_ != Kind::kObject) v = object();
  JsonMember* first = v.p_.m;
  JsonMember* last = first + v.size_;
  JsonMember* it = std::lower_bound(
      first, last, name, [](const JsonMember& a, std::string_view n) {
        return a.name.string() < n;
      });
  if (it != last && it->name.string() == name) return it->value;
  // Kept as an index because ownContainer() and growth may replace the storage that the iterator
  // points into.
  size_t at = static_cast<size_t>(it - first);
  v.ownContainer();
  JsonMember* m = v.p_.m;
  if (v.size_ == capacityFor(v.size_)) {
    m = allocateOwned<JsonMember>(capacityFor(v.size_ + 1));
    for (uint32_t i = 0; i < v.size_; ++i) {
      new (&m[i]) JsonMember{std::move(v.p_.m[i])};
    }
    destroyAll(v.p_.m, v.size_);
    ::operator delete(v.p_.m);
    v.p_.m = m;
  }
  new (&m[v.size_]) JsonMember{};
  // Shifts from the back so that no member is overwritten before it has moved. Inserting b into a,
  // c gives at = 1: c moves to slot 2, and slot 1 is then filled with b and null.
  for (size_t i = v.size_; i > at; --i) m[i] = std::move(m[i - 1]);
  m[at].name = Json(name);
  m[at].value = Json();
  ++v.size_;
  return m[at].value;
}

bool Json::operator==(const Json& other) const {
  const Json& a = self();
  const Json& b = other.self();
  if (a.isNumber() && b.isNumber()) {
    // With a float on either side both are compared as doubles, so 3 equals 3.0.
    if (a.kind_ == Kind::kFloat || b.kind_ == Kind::kFloat) {
      return a.number() == b.number();
    }
    if (a.kind_ == b.kind_) return a.p_.u == b.p_.u;
    // Signed and unsigned: equal only when both are the same non-negative
    // value.
    int64_t s = a.kind_ == Kind::kInteger ? a.p_.i : b.p_.i;
    uint64_t u = a.kind_ == Kind::kUnsigned ? a.p_.u : b.p_.u;
    // The sign test must come before the cast: -1 cast to unsigned would equal 2^64 - 1.
    return s >= 0 && static_cast<uint64_t>(s) == u;
  }
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::kNull:
      return true;
    case Kind::kBoolean:
      return a.p_.b == b.p_.b;
    case Kind::kString:
      return a.string() == b.string();
    case Kind::kArray:
      return std::equal(a.begin(), a.end(), b.begin(), b.end());
    case Kind::kObject: {
      // Sorted names let members be compared pair by pair, so the order of insertion does not
      // matter.
      auto x = a.members();
      auto y = b.members();
      return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                        [](const JsonMember& p, const JsonMember& q) {
                          return p.name == q.name && p.value == q.value;
                        });
    }
    default:
      return false;
  }
}

const Json* getMember(const Json& obj, const char* key) {
  return obj.find(key);
}

std::string getString(const Json& obj, const char* key) {
  const Json* m = getMember(obj, key);
  // Returns a copy, so the result stays valid after obj and its document are gone.
  return m ? std::string(m->string()) : std::string();
}

}  // namespace kavlin
