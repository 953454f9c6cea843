// The sPLT handler: a named palette the encoder suggests for displays with
// fewer colours. Several may appear, each before the image data and each
// with a name of its own; the names met so far are kept for that test.
// Entries are read one at a time, so nothing grows with a chunk's size.
// Owns the palette name store.
#include "checkers/SuggestedPalette.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "checkers/Keyword.h"
#include "chunks/ChunkStream.h"
#include "chunks/ChunkWalk.h"
#include "common/Text.h"
#include "driver/Diagnostics.h"
#include "platform/Platform.h"

namespace {

// The names of the sPLT chunks handled so far. Each is stored with its zero
// byte (a keyword holds no other), so a name costs at most 80 bytes, in
// blocks that are never moved; Slots is an open-addressing index of them,
// a pointer to the name or null, between a quarter and a half full, so a
// file of many sPLT chunks takes linear time. The slot count is a power of
// two.
struct NameBlock {
  NameBlock* Previous;  // the block filled before, or null
  std::size_t Used;     // bytes of Names in use
  std::uint8_t Names[65528 - 2 * sizeof(void*)];
};
static_assert(sizeof(NameBlock) <= 65528, "one platform block");

struct PaletteNameStore {
  NameBlock* Block = nullptr;  // the block being filled
  const std::uint8_t** Slots = nullptr;
  std::size_t SlotCount = 0;
  std::size_t NameCount = 0;
};
constinit thread_local PaletteNameStore PaletteNames;

constexpr std::size_t FirstSlotCount = 64;

// FNV-1a over the name's bytes from a basis chosen when the store is made,
// then a full mix so that the slot depends on all 64 bits. A file cannot
// be made to pile its names onto one run of slots, so each lookup stays of
// constant cost on any input; the report does not depend on the basis.
constinit thread_local std::uint64_t HashBasis = 0;

void ChooseHashBasis() {
  auto now =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  HashBasis = 14695981039346656037u ^ now ^ reinterpret_cast<std::uintptr_t>(&now);
}

std::uint64_t NameHash(std::string_view name) {
  std::uint64_t hash = HashBasis;
  for (char c : name) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 1099511628211u;
  }
  // The finaliser of splitmix64.
  hash = (hash ^ (hash >> 30)) * 0xBF58476D1CE4E5B9u;
  hash = (hash ^ (hash >> 27)) * 0x94D049BB133111EBu;
  return hash ^ (hash >> 31);
}

std::string_view StoredName(const std::uint8_t* name) {
  return reinterpret_cast<const char*>(name);
}

// The slot that holds name, or the empty slot where it belongs.
std::size_t FindSlot(const std::uint8_t** slots, std::size_t slotCount, std::string_view name) {
  std::size_t mask = slotCount - 1;
  std::size_t at = static_cast<std::size_t>(NameHash(name)) & mask;
  while (slots[at] != nullptr && StoredName(slots[at]) != name) at = (at + 1) & mask;
  return at;
}

// Makes room for one more name of length bytes; false when the memory
// cannot be had (the names kept stay as they were). The memory comes from
// the platform's allocator, which may refuse it.
bool ReserveName(std::size_t length) {
  PaletteNameStore& store = PaletteNames;
  NameBlock* block = store.Block;
  if (block == nullptr || block->Used + length + 1 > sizeof block->Names) {
    block = reinterpret_cast<NameBlock*>(Platform::AllocateBlock(sizeof(NameBlock)));
    if (block == nullptr) return false;
    block->Previous = store.Block;
    block->Used = 0;
    store.Block = block;
  }
  if (2 * (store.NameCount + 1) > store.SlotCount) {
    if (store.SlotCount == 0) ChooseHashBasis();
    std::size_t slotCount = store.SlotCount == 0 ? FirstSlotCount : 2 * store.SlotCount;
    auto** slots = reinterpret_cast<const std::uint8_t**>(
        Platform::AllocateBlock(slotCount * sizeof(const std::uint8_t*)));
    if (slots == nullptr) return false;
    for (std::size_t i = 0; i < slotCount; ++i) slots[i] = nullptr;
    for (std::size_t i = 0; i < store.SlotCount; ++i)
      if (store.Slots[i] != nullptr)
        slots[FindSlot(slots, slotCount, StoredName(store.Slots[i]))] = store.Slots[i];
    Platform::ReleaseBlock(reinterpret_cast<std::uint8_t*>(store.Slots));
    store.Slots = slots;
    store.SlotCount = slotCount;
  }
  return true;
}

// True when name was kept before; else keeps it. When memory runs out the
// name is not kept, and a later chunk of the same name goes unnoticed: the
// test is not worth ending the run over.
bool NameSeenBefore(std::string_view name) {
  PaletteNameStore& store = PaletteNames;
  if (store.SlotCount > 0 && store.Slots[FindSlot(store.Slots, store.SlotCount, name)] != nullptr)
    return true;
  if (!ReserveName(name.size())) return false;
  NameBlock& block = *store.Block;
  std::uint8_t* kept = block.Names + block.Used;
  std::memcpy(kept, name.data(), name.size());
  kept[name.size()] = 0;
  block.Used += name.size() + 1;
  store.Slots[FindSlot(store.Slots, store.SlotCount, name)] = kept;
  ++store.NameCount;
  return false;
}

// The data bytes of the current chunk not read yet, by the unsigned
// declared length: a length of 2^31 or more is read on, into the end of
// the file, as the image stream's reader does.
std::int64_t UnreadBytes() {
  std::int64_t bytesRead =
      static_cast<std::int32_t>(CurrentChunk.DeclaredLength) - CurrentChunk.BytesLeft;
  return static_cast<std::int64_t>(CurrentChunk.DeclaredLength) - bytesRead;
}

// Sample depth 8: red, green, blue, alpha of one byte each; 16: of two. In
// both the frequency, two bytes, ends the entry.
constexpr std::uint32_t EntrySize8 = 6;
constexpr std::uint32_t EntrySize16 = 10;

// Reads count entries up to the first that is more frequent than the one
// before it; the rest is left to FinishChunk.
void CheckEntryOrder(std::int64_t count, std::uint32_t entrySize) {
  std::uint8_t entry[EntrySize16];
  std::uint32_t previous = 0x10000;  // above every frequency
  for (std::int64_t i = 0; i < count; ++i) {
    ReadChunkData(entry, entrySize);
    std::uint16_t frequency = BigEndian16(entry + entrySize - 2);
    if (frequency > previous) {
      AskContinue("Palette entries are not in decreasing order of frequency.");
      return;
    }
    previous = frequency;
  }
}

}  // namespace

void HandleSPLT() {
  if (IsSeen("IDAT")) AskContinue("Must be before IDAT chunks.");
  KeywordRecord name;
  if (!ReadKeyword(name)) {
    FinishChunk();
    return;
  }
  if (NameSeenBefore(name.View())) AskContinue("Palette name is not unique.");
  PrintLine(Text("   Palette name: ") + Latin1Str(name.View()));

  if (CurrentChunk.BytesLeft == 0) {
    AskContinue("Missing field in sPLT chunk.");
    FinishChunk();
    return;
  }
  std::uint8_t depth = 0;
  ReadChunkData(&depth, 1);
  if (depth != 8 && depth != 16) {
    AskContinue("Illegal sample depth.");
    FinishChunk();
    return;
  }
  std::uint32_t entrySize = depth == 8 ? EntrySize8 : EntrySize16;
  std::int64_t rest = UnreadBytes();
  if (rest % entrySize != 0) AskContinue("Palette entries do not fill the chunk.");
  std::int64_t entryCount = rest / entrySize;
  PrintLine(Text("   ") + LongStr(entryCount) + " entries, sample depth " + WordStr(depth) + ".");
  CheckEntryOrder(entryCount, entrySize);
  FinishChunk();
}

void ResetSuggestedPalette() {
  while (PaletteNames.Block != nullptr) {
    NameBlock* previous = PaletteNames.Block->Previous;
    Platform::ReleaseBlock(reinterpret_cast<std::uint8_t*>(PaletteNames.Block));
    PaletteNames.Block = previous;
  }
  Platform::ReleaseBlock(reinterpret_cast<std::uint8_t*>(PaletteNames.Slots));
  PaletteNames = PaletteNameStore{};
}
