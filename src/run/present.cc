/*
 * Shows one described file in a fixed order: tag, body, messages, then the end of the run if the
 * outcome calls for it. An unreadable or left-out file throws in present_start, so its body never
 * reaches the output; other outcomes that end the run throw in present_end, after the body is
 * written.
 */
#include "run/present.h"

#include "console/console.h"
#include "console/progress.h"
#include "console/screen_keeper.h"
#include "run/run_end.h"

namespace naro::run {

using console::Console;
using console::ProgressLine;
using console::Quote;
using console::ScreenKeeper;
using describe::Description;
using describe::ends_run;
using describe::kind_row;

void present_start(Console& console, ProgressLine* progress, const Description& description) {
  if (description.outcome == Description::Outcome::UNREADABLE ||
      description.outcome == Description::Outcome::LEFT_OUT) {
    console.err(description.messages, Quote{description.nameAt, description.nameLength});
    throw RunEnded{1, 0};
  }
  if (progress != nullptr) progress->show_tag(kind_row(description.kind).tag);
}

void present_end(Console& console, const Description& description) {
  // The keeper lives only inside this block, so it is destroyed before the throw below.
  if (!description.messages.empty()) {
    ScreenKeeper keeper(console, description.keepsScreen);
    console.err(description.messages, Quote{description.nameAt, description.nameLength});
  }
  if (ends_run(description.outcome)) throw RunEnded{1, 0};
}

void present_description(Console& console, ProgressLine* progress, const Description& description,
                         platform::ByteSink& output) {
  present_start(console, progress, description);
  output.write(description.body);
  present_end(console, description);
}

}  // namespace naro::run
