#include "run/lookahead.h"

#include <cstring>

namespace {

// A description on its way from a helper: flags, body length, body, messages.
std::string pack(const FileDescription& description) {
  std::string bytes(5, '\0');
  bytes[0] = static_cast<char>((description.fatal ? 1 : 0) | (description.deferred ? 2 : 0));
  uint32_t length = static_cast<uint32_t>(description.body.size());
  std::memcpy(&bytes[1], &length, 4);
  return bytes + description.body + description.messages;
}

void unpack(const std::string& bytes, FileDescription& description) {
  if (bytes.size() < 5) {
    description.deferred = true;
    return;
  }
  description.fatal = (bytes[0] & 1) != 0;
  description.deferred = (bytes[0] & 2) != 0;
  uint32_t length;
  std::memcpy(&length, &bytes[1], 4);
  if (5 + static_cast<size_t>(length) > bytes.size()) {
    description.deferred = true;
    return;
  }
  description.body.assign(bytes, 5, length);
  description.messages.assign(bytes, 5 + length, std::string::npos);
}

}  // namespace

Lookahead::Lookahead(const std::vector<platform::DirectoryEntry>& entries, unsigned helpers)
    : entries_(entries), items_(entries.size()), descriptions_(WINDOW) {
  if (helpers == 0 || entries.size() < 2) return;
  // A task is the file's index and its kind, which the helpers, made before
  // any file was classified, learn from it.
  pool_.start(helpers, [this](uint32_t task) {
    FileDescription description;
    describe_file(entries_[task >> 4].name, static_cast<FileKind>(task & 15), description);
    return pack(description);
  });
}

// Classification stays with the scan: it decides what may run ahead. It stops
// at a file to be examined at its turn, and at one that cannot be opened (the
// run ends there).
void Lookahead::classify_ahead(size_t current) {
  if (barrier_ && classified_ > current) return;
  barrier_ = false;
  while (classified_ < items_.size() && classified_ < current + WINDOW) {
    size_t index = classified_++;
    Item& item = items_[index];
    descriptions_[index % WINDOW] = FileDescription();
    if (!classify_file(entries_[index].name, item.kind)) {
      item.unreadable = true;
      barrier_ = true;
      return;
    }
    if (item.kind == KIND_UC2 || !pool_.running()) {
      item.atItsTurn = true;
      barrier_ = true;
      return;
    }
    pool_.send(static_cast<uint32_t>(index << 4 | item.kind));
  }
}

void Lookahead::wait_for(size_t index) {
  platform::WorkerPool::Result result;
  while (!items_[index].ready) {
    if (!pool_.receive(result)) {
      // No helper is left: what they had not done is done at its turn.
      for (size_t i = index; i < classified_; ++i) {
        Item& item = items_[i];
        if (item.ready || item.unreadable || item.atItsTurn) continue;
        description(i).deferred = true;
        item.ready = true;
      }
      return;
    }
    size_t done = result.task >> 4;
    // A helper that died on a file leaves it to be examined at its turn.
    if (result.lost)
      description(done).deferred = true;
    else
      unpack(result.bytes, description(done));
    mark_done(done);
  }
}

const Lookahead::Item& Lookahead::take(size_t index) {
  classify_ahead(index);
  const Item& item = items_[index];
  if (!item.unreadable && !item.atItsTurn) wait_for(index);
  return item;
}
