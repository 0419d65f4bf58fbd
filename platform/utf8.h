// UTF-8 as robot-sim's outputs and robot-check's lines take it: well-formed
// characters only (no overlong form, no surrogate, nothing beyond U+10FFFF).
#pragma once

#include <cstddef>
#include <string>

// Length of the well-formed character at s[i], or 0 when the byte there
// starts none (or the character is cut off by the end of `s`).
size_t utf8_length(const std::string &s, size_t i);

// Whether every byte of `s` is part of a whole character.
bool utf8_valid(const std::string &s);

// `s` with every byte that is not part of a whole character replaced by
// U+FFFD.
std::string utf8_clean(const std::string &s);
