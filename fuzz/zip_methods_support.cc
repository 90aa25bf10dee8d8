#include "zip_methods_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <queue>

#include "fuzz_support.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/scratch.h"

namespace naro::fuzz {

namespace fuzz {

namespace {

// unzip never takes long on a member of at most 64 KiB; one that loops is
// stopped and gives no answer.
constexpr int ORACLE_MS = 3000;

// The general-purpose flags that implode reads: the window and the literal
// tree.
constexpr uint16_t METHOD_FLAGS = 0x6;

void write_all(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  check(fd >= 0, "the oracle's archive can be written");
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    check(put > 0, "the oracle's archive is written");
    done += static_cast<size_t>(put);
  }
  close(fd);
}

std::string read_all(const std::string& path) {
  std::string bytes;
  platform::InputFile::Opened opened = platform::InputFile::open_regular(path);
  if (!opened.file) return bytes;
  bytes.resize(static_cast<size_t>(opened.file->size()));
  bytes.resize(opened.file->read_at(bytes.data(), bytes.size(), 0));
  return bytes;
}

unsigned get16(const std::string& in, size_t at) {
  return static_cast<uint8_t>(in[at]) | static_cast<uint8_t>(in[at + 1]) << 8;
}

uint32_t get32(const std::string& in, size_t at) {
  return get16(in, at) | static_cast<uint32_t>(get16(in, at + 2)) << 16;
}

}  // namespace

bool first_zip_member(const std::string& zip, bool (*wanted)(uint16_t method),
                      fixtures::ZipMemberData& member) {
  constexpr size_t HEADER = 30;
  size_t at = 0;
  while (at + HEADER <= zip.size() && get32(zip, at) == 0x04034b50) {
    const size_t data = at + HEADER + get16(zip, at + 26) + get16(zip, at + 28);
    if (data > zip.size()) return false;
    const uint32_t packedSize = get32(zip, at + 18);
    member.flags = static_cast<uint16_t>(get16(zip, at + 6));
    member.method = static_cast<uint16_t>(get16(zip, at + 8));
    member.crc = get32(zip, at + 14);
    member.size = get32(zip, at + 22);
    member.packed = zip.substr(data, packedSize);
    if (wanted(member.method)) return true;
    if (packedSize > zip.size() - data) return false;
    at = data + packedSize;
  }
  return false;
}

std::vector<fixtures::LzToken> fuzz_lz_tokens(const std::string& input, size_t minMatch,
                                              size_t longest, size_t farthest) {
  std::vector<fixtures::LzToken> tokens;
  size_t at = 0;
  size_t bytes = 0;
  auto byte = [&](size_t i) { return static_cast<uint8_t>(input[i]); };
  while (at + 2 <= input.size() && bytes < FUZZ_TOKEN_BYTES) {
    if (byte(at) < 0x80) {
      ++bytes;
      tokens.push_back({0, 0, byte(at + 1)});
      at += 2;
      continue;
    }
    if (at + 4 > input.size()) break;
    const size_t lengthBits = (size_t{byte(at)} & 1) << 8 | byte(at + 1);
    const size_t distanceBits = size_t{byte(at + 2)} | size_t{byte(at + 3)} << 8;
    tokens.push_back(
        {minMatch + lengthBits % (longest - minMatch + 1), 1 + distanceBits % farthest, 0});
    bytes += tokens.back().length;
    at += 4;
  }
  return tokens;
}

// The code lengths Huffman's construction gives for `weights`, the weights
// halved until no code is longer than 16 bits.
namespace {

std::vector<uint8_t> huffman_lengths(std::vector<unsigned> weights) {
  const size_t count = weights.size();
  for (;;) {
    std::vector<int> parent(2 * count, -1);
    using Node = std::pair<unsigned long, int>;
    std::priority_queue<Node, std::vector<Node>, std::greater<Node>> queue;
    for (size_t i = 0; i < count; ++i) queue.push({weights[i], static_cast<int>(i)});
    int next = static_cast<int>(count);
    while (queue.size() > 1) {
      const Node a = queue.top();
      queue.pop();
      const Node b = queue.top();
      queue.pop();
      parent[a.second] = parent[b.second] = next;
      queue.push({a.first + b.first, next++});
    }
    std::vector<uint8_t> lengths(count);
    bool fits = true;
    for (size_t i = 0; i < count; ++i) {
      unsigned length = 0;
      for (int node = static_cast<int>(i); parent[node] >= 0; node = parent[node]) ++length;
      fits = fits && length <= 16;
      lengths[i] = static_cast<uint8_t>(length);
    }
    if (fits) return lengths;
    for (unsigned& weight : weights) weight = (weight + 1) / 2;
  }
}

}  // namespace

fixtures::ImplodeTrees weighted_implode_trees(const std::string& weights) {
  std::vector<unsigned> literal(256, 1), length(64, 1), distance(64, 1);
  // Weights far apart, so that some codes come out long.
  auto weight = [&](size_t i) {
    const uint8_t byte = i < weights.size() ? static_cast<uint8_t>(weights[i]) : 0;
    return 1u << (byte % 24);
  };
  for (size_t i = 0; i < 256; ++i) literal[i] = weight(i);
  for (size_t i = 0; i < 64; ++i) length[i] = weight(256 + i);
  for (size_t i = 0; i < 64; ++i) distance[i] = weight(320 + i);
  fixtures::ImplodeTrees trees;
  trees.literals = huffman_lengths(literal);
  trees.lengths = huffman_lengths(length);
  trees.distances = huffman_lengths(distance);
  return trees;
}

uint32_t crc_of(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

UnzipOracle::UnzipOracle() {
  program_ = platform::find_program("unzip");
  if (const char* every = std::getenv("NARO_FUZZ_ORACLE_EVERY"); every != nullptr && *every)
    every_ = static_cast<unsigned>(std::max(1L, std::strtol(every, nullptr, 10)));
  if (program_.empty()) return;
  const char* root = std::getenv("TMPDIR");
  std::string pattern =
      std::string(root != nullptr && *root ? root : "/tmp") + "/naro-unzip-XXXXXX";
  check(mkdtemp(pattern.data()) != nullptr, "the oracle's directory is made");
  dir_ = pattern;
  // The targets keep their oracle to the end of the process.
  static std::string* made = nullptr;
  made = new std::string(dir_);
  std::atexit([] { platform::remove_tree(*made); });
}

bool UnzipOracle::sample() { return available() && count_++ % every_ == 0; }

UnzipAnswer UnzipOracle::ask(const std::string& packed, uint16_t method, uint16_t flags,
                             uint32_t size, uint32_t crc) {
  const std::string archive = dir_ + "/A.ZIP";
  const std::string errors = dir_ + "/errors";
  // Only the flags the method reads: unzip skips a member whose flags say
  // it is encrypted, for one.
  write_all(archive, fixtures::one_member_zip(packed, method, flags & METHOD_FLAGS, size, crc));
  unlink(errors.c_str());
  platform::ProcessOptions options;
  options.program = program_;
  options.workingDir = dir_;
  options.unsetEnv = {"UNZIP", "UNZIPOPT"};
  options.captureLimit = 4 * (size_t{size} + packed.size()) + (1 << 16);
  options.timeLimitMs = ORACLE_MS;
  options.errorFile = errors;
  const platform::ProcessResult run = platform::run_program({program_, "-p", archive}, options);
  UnzipAnswer answer;
  answer.messages = read_all(errors);
  unlink(errors.c_str());
  unlink(archive.c_str());
  // unzip exits with 1 for warnings only and 2 for errors, a bad CRC-32
  // among them; it names each error "error" and the CRC "bad CRC".
  answer.ran =
      run.started && !run.timedOut && !run.outputCut && run.exitStatus >= 0 && run.exitStatus <= 3;
  answer.output = run.output;
  answer.crcMatched = answer.messages.find("bad CRC") == std::string::npos;
  // A member it does not read at all it reports as "skipping".
  answer.decoded = answer.ran && answer.messages.find("error") == std::string::npos &&
                   answer.messages.find("skipping") == std::string::npos && run.exitStatus <= 2;
  return answer;
}

namespace {

// Says what was asked and answered, then stops the run.
void disagree(const char* what, const std::string& ours, uint32_t size, const UnzipAnswer& answer) {
  size_t first = 0;
  while (first < ours.size() && first < answer.output.size() && ours[first] == answer.output[first])
    ++first;
  std::fprintf(stderr,
               "fuzz: size %u; naro gives %zu bytes; unzip %zu (%s), the first %zu alike; "
               "unzip says: %s\n",
               size, ours.size(), answer.output.size(), answer.decoded ? "decoded" : "failed",
               first, answer.messages.c_str());
  check(false, what);
}

}  // namespace

void compare_with_unzip(UnzipOracle& oracle, uint16_t method, uint16_t flags,
                        const std::string& packed, uint32_t size, const Decoder& decode,
                        const UnzipReadsOn& readsOn) {
  using archive::DecodeStatus;
  std::string ours;
  if (decode(packed, size, ours) == DecodeStatus::DECODED) {
    // The shortest start of the stream that still gives the member: unzip
    // is not to read on past it.
    size_t low = 0, high = packed.size();
    std::string scratch;
    while (low < high) {
      const size_t middle = low + (high - low) / 2;
      if (decode(packed.substr(0, middle), size, scratch) == DecodeStatus::DECODED)
        high = middle;
      else
        low = middle + 1;
    }
    const UnzipAnswer answer =
        oracle.ask(packed.substr(0, high), method, flags, size, crc_of(ours));
    if (!answer.ran) return;
    if (!answer.decoded || !answer.crcMatched || answer.output != ours)
      disagree("unzip decodes what naro decodes, to the same bytes", ours, size, answer);
    return;
  }
  const UnzipAnswer answer = oracle.ask(packed, method, flags, size, 0);
  if (!answer.ran || !answer.decoded || answer.output.size() > archive::DESCRIPTION_CAP) return;
  const uint32_t length = static_cast<uint32_t>(answer.output.size());
  if (decode(packed, length, ours) == DecodeStatus::DECODED && ours == answer.output) {
    check(length != size, "naro decodes the stream it called damaged");
    return;
  }
  if (readsOn(packed, size) || readsOn(packed, length)) return;
  // unzip may take a last code whose bits run past the end of the data, as
  // if zeros followed: what it then makes of that code is as above.
  const std::string padded = packed + std::string(4, '\0');
  if (readsOn(padded, length)) return;
  if (decode(padded, length, ours) == DecodeStatus::DECODED && ours == answer.output) return;
  disagree(length == size ? "naro decodes what unzip decodes"
                          : "at the length unzip ends at, naro decodes the same bytes",
           ours, length, answer);
}

}  // namespace fuzz

}  // namespace naro::fuzz
