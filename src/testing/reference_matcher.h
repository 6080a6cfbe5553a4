// Test-only: a slow, plainly correct model of the page scan's image
// reference matcher, trying match candidates in exactly the order a
// backtracking engine prefers them. Used to cross-check the real matcher.
#ifndef INKBINDER_TESTING_REFERENCE_MATCHER_H_
#define INKBINDER_TESTING_REFERENCE_MATCHER_H_

#include <optional>
#include <string>
#include <string_view>

namespace inkbinder::testing {

// The reference `<img.+src=["'](.+?)["'].+?>` selects in `text`, or
// nothing. Cubic time: only for short inputs.
std::optional<std::string> ReferenceImageMatch(std::string_view text);

}  // namespace inkbinder::testing

#endif  // INKBINDER_TESTING_REFERENCE_MATCHER_H_
