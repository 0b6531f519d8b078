// The file that holds the key's pass phrase, as the component reads it and
// doctor checks it: exactly kPassPhraseLength characters, none of them a line
// break, then at most one line end ("\n" or "\r\n"); a regular file that is
// its reader's alone (OwnershipOf, RegularFile.h).
#pragma once

#include <cstddef>

inline constexpr std::size_t kPassPhraseLength = 32;

// The longest file of that form.
inline constexpr std::size_t kPassPhraseFileMost = kPassPhraseLength + 2;

// The length of the UTF-8 or UTF-16 byte-order mark that bytes start with,
// else 0. Such a mark is no part of a pass phrase.
std::size_t ByteOrderMarkLength(const char* bytes, std::size_t length) noexcept;

// The length of the text without its one final line end.
std::size_t PassPhraseBodyLength(const char* bytes, std::size_t length) noexcept;

// Whether the text, a whole file, is a pass phrase of that form.
bool IsPassPhraseText(const char* bytes, std::size_t length) noexcept;
