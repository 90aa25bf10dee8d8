// Code page 437 on a terminal: the Unicode character each of the PC's 256
// characters shows as, and the filter that keeps text from outside (file
// names, description text) from carrying a control sequence to a terminal.
#ifndef NARO_CONSOLE_GLYPHS_H_
#define NARO_CONSOLE_GLYPHS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace naro::console {

// The Unicode character that shows a code page 437 character on a terminal.
char16_t glyph_code_point(uint8_t character);

// Appends the glyph of a code page 437 character, in UTF-8.
void append_glyph(std::string& out, uint8_t character);

// How a stream byte from outside reaches a terminal: `length` bytes that go
// as they are (a printable character, a line break, a valid UTF-8
// character), or, when `glyph` is set, the one byte as its code page 437
// glyph.
struct ShownUnit {
  size_t length = 1;
  bool glyph = false;
};

// The unit of `text` that starts at `at`: every control character but the
// line breaks LF and CR, and every byte that is not part of a valid UTF-8
// character (or is one of the C1 controls U+0080-U+009F), is a glyph. With
// `breaksToo` (a file name, in which a line break is no line break of the
// message) LF and CR are glyphs as well.
ShownUnit shown_unit(std::string_view text, size_t at, bool breaksToo = false);

// The bytes of `text` from `at` for `length` that are a name (see
// shown_unit); none by default.
struct Quote {
  size_t at = 0;
  size_t length = 0;
  bool holds(size_t offset) const { return offset >= at && offset - at < length; }
};

// Stream text for a terminal that does not show the model: only the bytes
// from outside change.
std::string shown_text(std::string_view text, Quote quote = {});

}  // namespace naro::console

#endif  // NARO_CONSOLE_GLYPHS_H_
