#include "run/waiting_tag.h"

#include "describe/kind_table.h"
#include "platform/file_system.h"

namespace naro::run {

using describe::Description;
using describe::detect_file_kind;
using describe::kind_row;

void WaitingTag::show(const std::string& path) {
  if (shown_) return;
  platform::InputFile::Opened opened = platform::InputFile::open_regular(path);
  if (opened.status != platform::InputFile::Status::OPENED) return;
  kind_ = detect_file_kind(*opened.file, settings_);
  console_.save_screen(screen_);
  attribute_ = console_.attribute();
  const int column = console_.cursor_column();
  const int row = console_.cursor_row();
  progress_.show_tag(kind_row(kind_).tag);
  console_.move_cursor(column, row);
  shown_ = true;
}

// The tag drawn at the file's turn sets the colours it needs itself, so the
// same tag drawn again leaves the screen as if it had been drawn only then.
void WaitingTag::settle(const Description& description) {
  if (!shown_) return;
  shown_ = false;
  if (description.outcome == Description::Outcome::DESCRIBED && description.kind == kind_) return;
  const int column = console_.cursor_column();
  const int row = console_.cursor_row();
  console_.restore_screen(screen_);
  console_.move_cursor(column, row);
  console_.set_foreground(attribute_ & 0x8F);
  console_.set_background((attribute_ >> 4) & 0x07);
}

}  // namespace naro::run
