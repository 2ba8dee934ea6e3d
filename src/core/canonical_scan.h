// Recognises texts already in the writer's exact form, so that they can be
// copied instead of decoded and written again: the event stream's hot path
// and large answers.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>

namespace kavlin {

// Reads a JSON object without building it. Succeeds only when `text` is
// exactly what encodeJSON would write for its decoded value (compact, keys
// in ascending order, no escape at all, numbers in their shortest form), so
// copying the text is the same as decoding and writing it again. `names`
// lists, in strictly ascending order, top-level members whose text values are
// wanted: values[i] gets the value of names[i] when that member is a
// string, and stays nullopt otherwise. Anything else returns false and the
// caller decodes the general way.
bool scanCanonicalObject(std::string_view text,
                         std::initializer_list<std::string_view> names,
                         std::optional<std::string_view>* values);

// The two ways scanCanonicalObject judges a text, for the tests that hold
// them to each other. The flat walk takes an object whose values are plain
// ASCII strings, numbers and literals, from one classification of its
// bytes: true is the general scan's answer, values included; false means
// it cannot tell, and the general scan decides.
bool scanCanonicalFlat(std::string_view text,
                       std::initializer_list<std::string_view> names,
                       std::optional<std::string_view>* values);
bool scanCanonicalGeneral(std::string_view text,
                          std::initializer_list<std::string_view> names,
                          std::optional<std::string_view>* values);

}  // namespace kavlin
