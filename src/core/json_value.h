// The program's JSON value: sixteen bytes a node, object members kept in
// ascending byte order of their names (the order the writer writes them),
// integers told from fractions. A decoded value (json_read.h) owns the text
// it was read from and its strings point into that text, so a large answer
// is held about once; values built by the program own their parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kavlin {

struct JsonMember;
struct JsonDocument;

class Json {
 public:
  enum class Kind : uint8_t {
    kNull,
    kBoolean,
    kInteger,   // signed 64 bits
    kUnsigned,  // unsigned 64 bits
    kFloat,
    kString,
    kArray,
    kObject,
  };

  Json() = default;
  Json(std::nullptr_t) {}
  Json(bool b) : kind_(Kind::kBoolean) { p_.b = b; }
  template <class T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>,
                             int> = 0>
  Json(T n) {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::kInteger;
      p_.i = n;
    } else {
      kind_ = Kind::kUnsigned;
      p_.u = n;
    }
  }
  Json(double d) : kind_(Kind::kFloat) { p_.d = d; }
  Json(std::string_view s) { setOwnedString(s); }
  Json(const char* s) : Json(std::string_view(s)) {}
  Json(const std::string& s) : Json(std::string_view(s)) {}
  // An object of these members; a repeated name keeps the later member.
  Json(std::initializer_list<std::pair<std::string_view, Json>> members);

  Json(const Json& other);
  // Moves hand the parts over as they are: a value moved out of a decoded
  // document still points into the document's text, so copy those instead.
  Json(Json&& other) noexcept { relocate(other); }
  Json& operator=(const Json& other);
  Json& operator=(Json&& other) noexcept;
  ~Json() { release(); }

  static Json object();
  static Json array();

  Kind kind() const;
  bool isNull() const { return kind() == Kind::kNull; }
  bool isBoolean() const { return kind() == Kind::kBoolean; }
  // Integer (signed or unsigned) or fraction.
  bool isNumber() const;
  // Signed or unsigned integer.
  bool isInteger() const;
  bool isUnsigned() const { return kind() == Kind::kUnsigned; }
  bool isFloat() const { return kind() == Kind::kFloat; }
  bool isString() const { return kind() == Kind::kString; }
  bool isArray() const { return kind() == Kind::kArray; }
  bool isObject() const { return kind() == Kind::kObject; }

  // Each reads a value of another kind as false, zero or empty.
  bool boolean() const;
  // Any number, as a double.
  double number() const;
  int64_t integer() const;
  uint64_t unsignedInteger() const;
  std::string_view string() const;

  // Elements of an array or members of an object; 0 for anything else.
  size_t size() const;

  // The elements of an array (none for anything else).
  std::span<const Json> elements() const;
  std::span<Json> elements();
  const Json* begin() const { return elements().data(); }
  const Json* end() const { return begin() + elements().size(); }
  // Appends to an array; a null becomes an empty array first.
  void append(Json v);

  // The members of an object in ascending byte order of their names.
  std::span<const JsonMember> members() const;
  std::span<JsonMember> members();
  // The member's value, or nullptr (also for anything but an object).
  const Json* find(std::string_view name) const;
  // The member's value, inserted as null when absent; a value that is not
  // an object becomes an empty object first.
  Json& operator[](std::string_view name);

  // The writer's exact text of this value followed by a line end, when it
  // is known without writing: a decoded value whose text was already in
  // that form and that nothing has changed since. Empty otherwise.
  std::string_view canonicalLine() const;

  // The value itself, to change in place: for a decoded value, its root
  // inside the document that owns the text (assigning to the handle would
  // drop the document).
  Json& edit() { return mutableSelf(); }

  // Numbers compare by value whatever their kind, as JSON texts do.
  bool operator==(const Json& other) const;

 private:
  friend struct JsonDocument;
  friend class JsonTreeBuilder;
  friend class JsonDocumentEditor;

  // Kinds beyond the public ones: a decoded document's handle.
  static constexpr Kind kDocument = static_cast<Kind>(0xFF);

  const Json& self() const;
  Json& mutableSelf();
  void release();
  // Takes other's parts and leaves it null.
  void relocate(Json& other) noexcept;
  void setOwnedString(std::string_view s);
  void copyFrom(const Json& other);
  // A copy of `other` itself, with a container's parts left null.
  void copyShallow(const Json& other);
  // Moves the parts that hold nested containers (and document handles) into
  // `into`, leaving nulls in their place.
  void takeNested(std::vector<Json>& into);
  // Frees this value's own storage; its parts hold no nested containers.
  void releaseOwn();
  // Gives a container parts of its own, so it can grow.
  void ownContainer();

  Kind kind_ = Kind::kNull;
  bool owned_ = false;  // the string or container storage is this value's
  uint32_t size_ = 0;   // string bytes, elements or members
  union Payload {
    bool b;
    int64_t i;
    uint64_t u;
    double d;
    const char* s;
    Json* a;
    JsonMember* m;
    JsonDocument* doc;
  } p_{};
};

struct JsonMember {
  Json name;  // always a string
  Json value;
};

// What a decoded value owns: its text, with the strings decoded in place,
// and the storage of its arrays and objects.
struct JsonDocument {
  std::string text;
  std::vector<std::unique_ptr<std::byte[]>> blocks;
  std::byte* free = nullptr;
  size_t left = 0;
  Json root;
  // The text is exactly what the writer would write for `root` (a line end
  // follows it), and nothing has changed the value since.
  bool canonical = false;
  // Such a text is read only once its value is wanted: often it is just
  // written out again as it came. Until then `root` is not built.
  bool built = true;
  bool keepIntegers = false;
  void build();  // json_read.cc

  // Storage for n values of T that lives as long as the document.
  template <class T>
  T* allocate(size_t n) {
    return static_cast<T*>(raw(n * sizeof(T)));
  }
  void* raw(size_t bytes);
};

// The value of a member, or nullptr when `obj` is not an object or has none.
const Json* getMember(const Json& obj, const char* key);
// The text of a member; empty when absent or not a string.
std::string getString(const Json& obj, const char* key);

}  // namespace kavlin
