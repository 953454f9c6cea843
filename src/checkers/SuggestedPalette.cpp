// The sPLT handler: a named palette the encoder suggests for displays with
// fewer colours. Several may appear, each before the image data and each
// with a name of its own; the names met so far are kept for that test.
// Entries are read one at a time, so nothing grows with a chunk's size.
// Owns the palette name store.
#include "checkers/SuggestedPalette.h"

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

// The names of the sPLT chunks handled so far. Each is stored in Bytes with
// its zero byte (a keyword holds no other), so a name costs at most 80
// bytes there. Slots is an open-addressing index of them, at most half
// full, so a file of many sPLT chunks takes linear time: a slot holds the
// offset of its name + 1, 0 when empty. The slot count is a power of two.
struct PaletteNameStore {
  std::uint8_t* Bytes = nullptr;
  std::size_t ByteCount = 0;     // bytes in use
  std::size_t ByteCapacity = 0;  // bytes allocated
  std::size_t* Slots = nullptr;
  std::size_t SlotCount = 0;
  std::size_t NameCount = 0;
};
PaletteNameStore PaletteNames;

constexpr std::size_t FirstByteCapacity = 1024;
constexpr std::size_t FirstSlotCount = 64;

// FNV-1a over the name's bytes.
std::uint64_t NameHash(std::string_view name) {
  std::uint64_t hash = 14695981039346656037u;
  for (char c : name) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 1099511628211u;
  }
  return hash;
}

std::string_view StoredName(std::size_t slot) {
  return reinterpret_cast<const char*>(PaletteNames.Bytes + (slot - 1));
}

// The slot that holds name, or the empty slot where it belongs.
std::size_t FindSlot(std::size_t* slots, std::size_t slotCount, std::string_view name) {
  std::size_t mask = slotCount - 1;
  std::size_t at = static_cast<std::size_t>(NameHash(name)) & mask;
  while (slots[at] != 0 && StoredName(slots[at]) != name) at = (at + 1) & mask;
  return at;
}

template <typename T>
T* AllocateArray(std::size_t count) {
  // The memory comes from the platform's allocator, which may refuse it.
  return reinterpret_cast<T*>(Platform::AllocateBlock(count * sizeof(T)));
}

// Makes room for one more name of length bytes; false when the memory
// cannot be had (the store is left as it was).
bool ReserveName(std::size_t length) {
  PaletteNameStore& store = PaletteNames;
  if (store.ByteCount + length + 1 > store.ByteCapacity) {
    std::size_t capacity = store.ByteCapacity == 0 ? FirstByteCapacity : 2 * store.ByteCapacity;
    std::uint8_t* bytes = AllocateArray<std::uint8_t>(capacity);
    if (bytes == nullptr) return false;
    if (store.ByteCount > 0) std::memcpy(bytes, store.Bytes, store.ByteCount);
    Platform::ReleaseBlock(store.Bytes);
    store.Bytes = bytes;
    store.ByteCapacity = capacity;
  }
  if (2 * (store.NameCount + 1) > store.SlotCount) {
    std::size_t slotCount = store.SlotCount == 0 ? FirstSlotCount : 2 * store.SlotCount;
    std::size_t* slots = AllocateArray<std::size_t>(slotCount);
    if (slots == nullptr) return false;
    std::memset(slots, 0, slotCount * sizeof(std::size_t));
    for (std::size_t i = 0; i < store.SlotCount; ++i)
      if (store.Slots[i] != 0)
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
  if (store.SlotCount > 0 && store.Slots[FindSlot(store.Slots, store.SlotCount, name)] != 0)
    return true;
  if (!ReserveName(name.size())) return false;
  std::memcpy(store.Bytes + store.ByteCount, name.data(), name.size());
  store.Bytes[store.ByteCount + name.size()] = 0;
  store.Slots[FindSlot(store.Slots, store.SlotCount, name)] = store.ByteCount + 1;
  store.ByteCount += name.size() + 1;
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
  Platform::ReleaseBlock(PaletteNames.Bytes);
  Platform::ReleaseBlock(reinterpret_cast<std::uint8_t*>(PaletteNames.Slots));
  PaletteNames = PaletteNameStore{};
}
