/*
 * Wraps jansson values in a counted handle and reads them with type-checked accessors.
 * Constructors and assignments take or drop references. Parse feeds json_load_callback through
 * ReadFromContext, so a read error from the context fails the whole parse. The accessors hand out
 * new wrappers that share the underlying json_t with the one they came from.
 */
#include "installer/json_object.h"

#include <jansson.h>

namespace jansson {
namespace {

// Carries the caller's context into jansson's C callback and records a read error, which jansson
// alone could not tell apart from the end of input.
struct ReadState {
  JsonObject::ParseContext* context;
  bool failed;
};

// jansson takes (size_t)-1 for the end of input, like 0; the error is
// remembered here so that Parse can fail even when the text so far parsed.
size_t ReadFromContext(void* buffer, size_t size, void* data) {
  ReadState* state = static_cast<ReadState*>(data);
  size_t n = state->context->Read(buffer, size);
  if (n == JsonObject::ParseContext::kReadError) {
    state->failed = true;
    return 0;
  }
  return n;
}

}  // namespace

void JsonObject::MemberIterator::Next() {
  // Once past the last member iter_ stays null, so Done() keeps holding and further calls do
  // nothing.
  if (iter_ != nullptr) iter_ = json_object_iter_next(object_, iter_);
}

const char* JsonObject::MemberIterator::Name() const {
  // Past the end this gives an empty name and Value a null wrapper, instead of handing a null
  // iterator to jansson.
  return iter_ != nullptr ? json_object_iter_key(iter_) : "";
}

JsonObject JsonObject::MemberIterator::Value() const {
  return JsonObject(iter_ != nullptr ? json_object_iter_value(iter_) : nullptr);
}

JsonObject::JsonObject(json_t* value) : value_(json_incref(value)) {}

JsonObject::JsonObject(const JsonObject& other) : value_(json_incref(other.value_)) {}

// The moved-from wrapper holds nothing, and json_decref on null does nothing, so its destructor is
// harmless.
JsonObject::JsonObject(JsonObject&& other) noexcept : value_(other.value_) {
  other.value_ = nullptr;
}

JsonObject& JsonObject::operator=(const JsonObject& other) {
  if (this != &other) {
    // The new reference is taken before the old one is dropped, so assigning a wrapper that shares
    // the same json_t never frees it in between.
    json_t* old = value_;
    value_ = json_incref(other.value_);
    json_decref(old);
  }
  return *this;
}

JsonObject& JsonObject::operator=(JsonObject&& other) noexcept {
  if (this != &other) {
    json_decref(value_);
    value_ = other.value_;
    other.value_ = nullptr;
  }
  return *this;
}

JsonObject::~JsonObject() { json_decref(value_); }

void JsonObject::Reset() {
  json_decref(value_);
  value_ = nullptr;
}

bool JsonObject::Parse(ParseContext& context) {
  Reset();
  json_error_t error;
  ReadState state = {&context, false};
  // The loader returns a new reference, which this wrapper now owns.
  value_ = json_load_callback(ReadFromContext, &state, 0, &error);
  // Reset drops any value jansson built from the text read before the error, so the caller sees
  // false and an empty wrapper.
  if (state.failed) Reset();
  return value_ != nullptr;
}

bool JsonObject::ParseText(const char* text) {
  Reset();
  if (text == nullptr) return false;
  json_error_t error;
  value_ = json_loads(text, 0, &error);
  return value_ != nullptr;
}

bool JsonObject::IsObject() const { return json_is_object(value_); }
bool JsonObject::IsArray() const { return json_is_array(value_); }
bool JsonObject::IsString() const { return json_is_string(value_); }
bool JsonObject::IsInteger() const { return json_is_integer(value_); }

bool JsonObject::GetMember(const char* name, JsonObject* member) const {
  if (!json_is_object(value_) || name == nullptr || name[0] == '\0') return false;
  json_t* found = json_object_get(value_, name);
  if (found == nullptr) return false;
  *member = JsonObject(found);
  return true;
}

bool JsonObject::GetString(const char* name, std::string* text) const {
  JsonObject member;
  return GetMember(name, &member) && member.GetText(text);
}

bool JsonObject::GetInteger(const char* name, int64_t* value) const {
  JsonObject member;
  if (!GetMember(name, &member) || !member.IsInteger()) return false;
  *value = static_cast<int64_t>(json_integer_value(member.value_));
  return true;
}

bool JsonObject::GetAt(size_t index, JsonObject* element) const {
  // The bounds check comes first, so an index past the end gives false and leaves `element` as it
  // was.
  if (!json_is_array(value_) || index >= json_array_size(value_)) return false;
  *element = JsonObject(json_array_get(value_, index));
  return true;
}

size_t JsonObject::ArraySize() const { return json_is_array(value_) ? json_array_size(value_) : 0; }

bool JsonObject::GetText(std::string* text) const {
  if (!json_is_string(value_)) return false;
  // Strings may hold NUL only with JSON_ALLOW_NUL, which is never passed;
  // the length is used anyway so the copy is exact.
  text->assign(json_string_value(value_), json_string_length(value_));
  return true;
}

JsonObject::MemberIterator JsonObject::Members() const {
  // A non-object yields an iterator that is already Done, so a loop over Members needs no type
  // check of its own.
  if (!json_is_object(value_)) return MemberIterator(nullptr, nullptr);
  return MemberIterator(value_, json_object_iter(value_));
}

}  // namespace jansson
