// Whether a Unicode scalar has a numeric value (decimal digits, but also "²", "½", "Ⅻ" and the
// numeric ideographs), without linking ICU: the order table treats member names made only of such
// characters like array indexes.
#pragma once

namespace corvane {

bool isNumericCharacter(char32_t c);

}  // namespace corvane
