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
// character (or is one of the C1 controls U+0080-U+009F), is a glyph.
ShownUnit shown_unit(std::string_view text, size_t at);

// Stream text for a terminal that does not show the model: only the bytes
// from outside change.
std::string shown_text(std::string_view text);

}  // namespace naro::console

#endif  // NARO_CONSOLE_GLYPHS_H_
