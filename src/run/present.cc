#include "run/present.h"

#include "console/console.h"
#include "console/screen_keeper.h"

Presented present_description(Console& console, const Description& description,
                              ByteSink& output, bool batchMode) {
  // A file that could not be opened was never classified: no tag.
  if (description.outcome != Description::Outcome::DESCRIBED) {
    console.err(description.messages);
    return Presented::ENDS_RUN;
  }
  if (batchMode) show_kind_tag(console, kind_tag(description.kind));
  if (!description.messages.empty()) {
    ScreenKeeper keeper(console, batchMode && kind_keeps_screen(description.kind));
    console.err(description.messages);
    if (description.endsRun) return Presented::ENDS_RUN;
  }
  output.write(description.body);
  return Presented::DONE;
}
