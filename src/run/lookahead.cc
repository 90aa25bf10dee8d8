#include "run/lookahead.h"

#include <cstring>

#include "platform/archive.h"

namespace {

enum : uint8_t {
  FATAL = 1,
  DEFERRED = 2,
  UNREADABLE = 4,
  AT_ITS_TURN = 8,
};

// What a helper found on its way back: flags, kind, body length, body,
// messages.
std::string pack(uint8_t flags, FileKind kind, const FileDescription& description) {
  std::string bytes(6, '\0');
  bytes[0] = static_cast<char>(flags | (description.fatal ? FATAL : 0) |
                               (description.deferred ? DEFERRED : 0));
  bytes[1] = static_cast<char>(kind);
  uint32_t length = static_cast<uint32_t>(description.body.size());
  std::memcpy(&bytes[2], &length, 4);
  return bytes + description.body + description.messages;
}

// A result that does not make sense leaves the file to its turn.
void unpack(const std::string& bytes, Lookahead::Item& item) {
  FileDescription& description = item.description;
  uint32_t length = 0;
  if (bytes.size() >= 6) std::memcpy(&length, &bytes[2], 4);
  if (bytes.size() < 6 || 6 + static_cast<size_t>(length) > bytes.size()) {
    description.deferred = true;
    return;
  }
  const uint8_t flags = static_cast<uint8_t>(bytes[0]);
  item.kind = static_cast<FileKind>(bytes[1]);
  item.unreadable = (flags & UNREADABLE) != 0;
  item.atItsTurn = (flags & AT_ITS_TURN) != 0;
  description.fatal = (flags & FATAL) != 0;
  description.deferred = (flags & DEFERRED) != 0;
  description.body.assign(bytes, 6, length);
  description.messages.assign(bytes, 6 + length, std::string::npos);
}

// A helper's work on one file.
std::string examine(const char* name) {
  FileDescription description;
  FileKind kind = KIND_UNKNOWN;
  if (!classify_file(name, kind)) return pack(UNREADABLE, kind, description);
  if (kind == KIND_UC2) return pack(AT_ITS_TURN, kind, description);
  describe_file(name, kind, description);
  return pack(0, kind, description);
}

}  // namespace

Lookahead::Lookahead(platform::DirectoryScan& directory, unsigned helpers)
    : directory_(directory), slots_(WINDOW), names_(helpers == 0 ? 0 : WINDOW * NAME_ROOM) {
  if (helpers == 0 || names_.data() == nullptr) return;
  // A task is a file's number; its name is in the shared name room.
  // Each helper keeps an archivers' scratch directory, and removes it at its end.
  pool_.start(helpers, [this](uint32_t task) { return examine(name_room(task)); },
              platform::release_scratch);
}

// Takes the next files of the directory into the free slots.
void Lookahead::fetch() {
  while (!directoryDone_ && fetched_ < taken_ + WINDOW) {
    Slot& next = slot(fetched_);
    next = Slot();
    if (!directory_.next(next.item.entry)) {
      directoryDone_ = true;
      return;
    }
    if (!pool_.running()) {
      next.item.atItsTurn = true;
      next.state = State::DONE;
    }
    ++fetched_;
  }
}

void Lookahead::send_ahead() {
  std::vector<uint32_t>& tasks = tasks_;
  tasks.clear();
  const size_t end = barrier_ == NONE ? fetched_ : std::min(fetched_, barrier_ + 1);
  for (; sendFrom_ < end; ++sendFrom_) {
    Slot& next = slot(sendFrom_);
    if (next.state != State::WAITING) continue;
    const std::string& name = next.item.entry.name;
    if (name.size() >= NAME_ROOM) {
      next.item.description.deferred = true;
      next.state = State::DONE;
      continue;
    }
    std::memcpy(name_room(sendFrom_), name.c_str(), name.size() + 1);
    next.state = State::SENT;
    tasks.push_back(static_cast<uint32_t>(sendFrom_));
  }
  if (!tasks.empty()) pool_.send(tasks);
}

// Nothing after `index` may be under way at its turn: what was sent or done
// for the files after it is dropped, and they wait until it has had its turn.
void Lookahead::set_barrier(size_t index) {
  if (barrier_ != NONE && barrier_ <= index) return;
  barrier_ = index;
  for (size_t later = index + 1; later < fetched_; ++later) {
    Slot& dropped = slot(later);
    if (dropped.state == State::SENT) {
      dropped.state = State::DROPPED;
    } else if (dropped.state == State::DONE) {
      const platform::DirectoryEntry entry = std::move(dropped.item.entry);
      dropped = Slot();
      dropped.item.entry = entry;
    }
  }
  sendFrom_ = std::min(sendFrom_, index + 1);
}

// Handles one result; false when no helper is left.
bool Lookahead::receive_one() {
  platform::WorkerPool::Result result;
  if (!pool_.receive(result)) return false;
  // Tasks are file numbers cut to 32 bits; no two under way share a slot.
  const size_t index = taken_ + static_cast<uint32_t>(result.task - static_cast<uint32_t>(taken_));
  if (index >= fetched_) return true;
  Slot& done = slot(index);
  if (done.state == State::DROPPED) {
    done.state = State::WAITING;
    return true;
  }
  done.state = State::DONE;
  // A helper that died on a file leaves it to be examined at its turn.
  if (result.lost) {
    done.item.description.deferred = true;
    return true;
  }
  unpack(result.bytes, done.item);
  if (done.item.unreadable || done.item.atItsTurn) set_barrier(index);
  return true;
}

// With no helper left, what they had not done is done at its turn.
void Lookahead::give_up_helpers() {
  for (size_t index = taken_; index < fetched_; ++index) {
    Slot& left = slot(index);
    if (left.state == State::DONE) continue;
    left.state = State::DONE;
    left.item.atItsTurn = true;
  }
  pool_.stop();
}

Lookahead::Item* Lookahead::next() {
  // The file last given has had its turn.
  if (barrier_ != NONE && barrier_ < taken_) barrier_ = NONE;
  fetch();
  if (taken_ == fetched_) return nullptr;
  const size_t index = taken_;
  Slot& current = slot(index);
  while (current.state != State::DONE) {
    send_ahead();
    if (!receive_one()) give_up_helpers();
  }
  if (index == barrier_) {
    // Its archiver runs with nothing after it under way.
    for (size_t later = index + 1; later < fetched_; ++later)
      while (slot(later).state == State::DROPPED)
        if (!receive_one()) give_up_helpers();
  } else {
    send_ahead();
  }
  ++taken_;
  return &current.item;
}
