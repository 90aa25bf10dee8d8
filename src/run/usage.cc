// The usage screen: the logo, the usage text on standard output, and the
// contact line. The logo is eight rows of block and shading characters drawn
// as pieces without line breaks: the console's wrap after column 80 forms the
// first seven rows, and the eighth is 30 characters long.
#include "run/usage.h"

#include <string>
#include <vector>

#include "console/console.h"

namespace naro::run {

using console::COLOUR_BLACK;
using console::COLOUR_BLUE;
using console::COLOUR_CYAN;
using console::COLOUR_LIGHT_BLUE;
using console::COLOUR_LIGHT_CYAN;
using console::COLOUR_RED;
using console::Console;
using console::SCREEN_COLUMNS;

namespace {

// The picture, one string per row, in a small notation: '#' full block,
// '^' upper half, '_' lower half, '[' left half, ']' right half, '.' light
// shade, ':' medium shade, '%' dark shade, ' ' blank.
const char* const LOGO_ROWS[8] = {
    " ______________________________________________________________________________ ",
    " #^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^# ",
    " #..........##......##......######......########........######..........%%%%%:# ",
    " #:.........####....##....##......##....##......##....##......##........%%%%::# ",
    " #::........##..##..##....##########....########......##......##........%%%:::# ",
    " #%::.......##....####....##......##....##....##......##......##........%%::::# ",
    " #%%::......##......##....##......##....##......##......######..........%:::::# ",
    " ^^^^^^^^^^^^^^^^^^^^^^.:%#___",
};

uint8_t glyph(char symbol) {
  switch (symbol) {
    case '#': return 0xDB;
    case '^': return 0xDF;
    case '_': return 0xDC;
    case '[': return 0xDD;
    case ']': return 0xDE;
    case '.': return 0xB0;
    case ':': return 0xB1;
    case '%': return 0xB2;
    default: return ' ';
  }
}

bool is_shading(char symbol) { return symbol == '.' || symbol == ':' || symbol == '%'; }

struct Piece {
  std::string text;
  bool shading;
};

// The first row and the first ten cells of the second are one piece each;
// after that, every run of block characters or of shading is a piece.
std::vector<Piece> logo_pieces() {
  std::string all;
  for (const char* row : LOGO_ROWS) all += row;
  std::vector<Piece> pieces;
  size_t firstRow = SCREEN_COLUMNS;
  pieces.push_back({all.substr(0, firstRow), false});
  pieces.push_back({all.substr(firstRow, 10), false});
  for (size_t i = firstRow + 10; i < all.size();) {
    bool shading = is_shading(all[i]);
    size_t end = i;
    while (end < all.size() && is_shading(all[end]) == shading) ++end;
    pieces.push_back({all.substr(i, end - i), shading});
    i = end;
  }
  for (Piece& piece : pieces)
    for (char& symbol : piece.text) symbol = static_cast<char>(glyph(symbol));
  return pieces;
}

}  // namespace

void draw_logo(Console& console) {
  std::vector<Piece> pieces = logo_pieces();
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    // The first two pieces keep the background the screen has.
    if (piece.shading) {
      console.set_background(COLOUR_BLUE);
      console.set_foreground(COLOUR_BLUE);
      console.high_intensity();
    } else {
      if (i >= 2) console.set_background(COLOUR_BLACK);
      console.set_foreground(COLOUR_RED);
    }
    console.write(piece.text);
  }
}

void show_usage(Console& console) {
  draw_logo(console);
  console.out_own(
      "\n \xFE Naro Workshop proudly presents \xFE\n"
      "     ZiP/ArJ/LhA/Uc2/DmS/TxT/ExE\n"
      "        FILE_ID.DIZ Extractor.\n"
      "         File Area Edition\n"
      "   Version 1.o for modern machines\n"
      "Usage:\n\n"
      "Single file mode:\n"
      "    NARO FILE_NAME [DestPath]\n"
      "Batch mode:\n"
      "    NARO -B\n\n"
      "For Contact/Bug reports call:\n");
  console.err("\n");
  static const int COLOURS[8] = {COLOUR_BLUE,       COLOUR_LIGHT_BLUE, COLOUR_CYAN,
                                 COLOUR_LIGHT_CYAN, COLOUR_LIGHT_CYAN, COLOUR_CYAN,
                                 COLOUR_LIGHT_BLUE, COLOUR_BLUE};
  static const char* const PIECES[8] = {"  --", "==<", " The Naro Board", " BBS",
                                        " +1-555-0100 ", "24h", " >==", "--\n"};
  for (int i = 0; i < 8; ++i) {
    console.set_foreground(COLOURS[i]);
    console.write(PIECES[i]);
  }
}

}  // namespace naro::run
