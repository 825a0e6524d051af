// A thin, counted handle on one jansson value and the read accessors the
// package-specification parser needs.
//
// JsonObject holds one reference to a json_t (or none). Copies share the
// value and take their own reference; the reference is dropped when the
// wrapper goes or is overwritten. jansson's static values (true, false,
// null; count -1) are never counted, which json_incref/json_decref handle.
//
// Every accessor fails soft: a wrong type, a missing member or an empty
// wrapper gives false and leaves the output untouched. Nothing here logs.
// Pure: no Windows headers (the parser is also built natively).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct json_t;

namespace jansson {

class JsonObject {
 public:
  // Source of the text for Parse. Read copies up to `size` bytes into
  // `buffer` and returns the count; 0 ends the input, kReadError makes the
  // whole parse fail (so a read error is never taken for the end of text).
  class ParseContext {
   public:
    static constexpr size_t kReadError = static_cast<size_t>(-1);
    virtual size_t Read(void* buffer, size_t size) = 0;

   protected:
    ~ParseContext() = default;
  };

  // Walks the members of an object in document order. Valid while the
  // object it came from is alive and unchanged.
  class MemberIterator {
   public:
    bool Done() const { return iter_ == nullptr; }
    void Next();
    // Name of the current member (UTF-8, NUL-free as jansson guarantees).
    const char* Name() const;
    JsonObject Value() const;

   private:
    friend class JsonObject;
    MemberIterator(json_t* object, void* iter) : object_(object), iter_(iter) {}
    json_t* object_;
    void* iter_;
  };

  JsonObject() = default;
  // Takes a new reference on `value` (which may be null).
  explicit JsonObject(json_t* value);
  JsonObject(const JsonObject& other);
  JsonObject(JsonObject&& other) noexcept;
  JsonObject& operator=(const JsonObject& other);
  JsonObject& operator=(JsonObject&& other) noexcept;
  ~JsonObject();

  // Replaces the held value with the document read from `context`. No
  // flags: text after the value is an error. On failure the wrapper is
  // empty. jansson pulls the text in pieces of 1024 bytes.
  bool Parse(ParseContext& context);
  // Same from a string in memory (used by tests and small documents).
  bool ParseText(const char* text);

  // Drops the held value.
  void Reset();

  bool IsEmpty() const { return value_ == nullptr; }
  bool IsObject() const;
  bool IsArray() const;
  bool IsString() const;
  bool IsInteger() const;
  json_t* get() const { return value_; }

  // Member `name` of an object; false for a non-object, an empty name or a
  // missing member.
  bool GetMember(const char* name, JsonObject* member) const;
  // Member `name` when it is a string.
  bool GetString(const char* name, std::string* text) const;
  // Member `name` when it is a JSON integer (a number with a fraction or an
  // exponent is a real and does not qualify).
  bool GetInteger(const char* name, int64_t* value) const;
  // Element `index` of an array.
  bool GetAt(size_t index, JsonObject* element) const;
  // Number of elements of an array; 0 for anything else.
  size_t ArraySize() const;
  // The wrapped string's text, when this is a string.
  bool GetText(std::string* text) const;
  // Iterator at the first member; Done() at once for an empty or non-object.
  MemberIterator Members() const;

 private:
  json_t* value_ = nullptr;
};

}  // namespace jansson
